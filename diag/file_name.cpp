/*
 * Recognises a diagnostic file name in a path and takes it apart. The last path component must
 * begin with the prefix and end with the suffix. What lies between is read left to right by
 * Digits, Number and Char, each advancing a shared position only while it matches. Any mismatch,
 * leftover text or out-of-range field gives nothing; otherwise the date and time are joined into
 * one text.
 */
#include "diag/file_name.h"

#include <cctype>
#include <cstdio>

namespace diag {
namespace {

// Reads exactly `digits` decimal digits at text[at], advancing.
bool Digits(const std::string &text, std::size_t &at, std::size_t digits, unsigned &value) {
    value = 0;
    for (std::size_t i = 0; i < digits; ++i, ++at) {
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
    }
    return true;
}

// Reads a number of 1 to `most` decimal digits at text[at] as printf's %d
// writes it (no leading zero), advancing.
bool Number(const std::string &text, std::size_t &at, std::size_t most, unsigned &value) {
    const std::size_t from = at;
    value = 0;
    while (at < text.size() && at - from < most && std::isdigit(static_cast<unsigned char>(text[at])))
        value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    return at > from && (at - from == 1 || text[from] != '0');
}

bool Char(const std::string &text, std::size_t &at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

std::optional<FileName> ParseFileName(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static const std::string kPrefix = "quarix_diag_chan";
    static const std::string kSuffix = ".sec";
    if (name.size() < kPrefix.size() + kSuffix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return std::nullopt;
    // The suffix is cut off, so reaching the end of this text means the whole name was used.
    const std::string text = name.substr(0, name.size() - kSuffix.size());
    std::size_t at = kPrefix.size();
    unsigned channel = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, suffix = 0;
    if (!Number(text, at, 3, channel) || !Char(text, at, '_') || !Digits(text, at, 4, year) ||
        !Digits(text, at, 2, month) || !Digits(text, at, 2, day) || !Char(text, at, '_') ||
        !Digits(text, at, 2, hour) || !Char(text, at, 'h') || !Digits(text, at, 2, minute) ||
        !Char(text, at, 'm') || !Digits(text, at, 2, second) || !Char(text, at, 's'))
        return std::nullopt;
    // A zero suffix is refused, so 0 in FileName means the name had no _<n> part.
    if (at < text.size() && (!Char(text, at, '_') || !Number(text, at, 4, suffix) || suffix == 0))
        return std::nullopt;
    // Each field is checked only against its own range, and a second of 60 passes.
    if (at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    char start[32];
    std::snprintf(start, sizeof start, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
    return FileName{static_cast<int>(channel), start, static_cast<int>(suffix)};
}

}  // namespace diag
