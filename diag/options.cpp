/*
 * Turns a CommandSpec's option table into getopt_long's short-option string and long-option array,
 * runs one scan of argv, and fills a CommandLine with each option given (by its index in the spec)
 * and the operands. Each option's getopt value is its short character, or kLongOnly plus its index
 * when it has none, so a value returned by getopt_long maps back to one spec entry by searching.
 * Every fault goes through UsageError and every "-h"/"--help" through PrintCommandHelp, so all
 * commands report in one form.
 */
#include "diag/options.h"

#include <getopt.h>

#include <cctype>
#include <cstring>

#include "diag/tool.h"

namespace diag::tool {
namespace {

// getopt_long's value for an option without a short name: past every char.
constexpr int kLongOnly = 0x100;
// Just below every long-only value, so "--help" never collides with an option's index-based value;
// "-h" comes back as 'h' instead.
constexpr int kHelpValue = kLongOnly - 1;

// Prefers the long name, so an option with both is named in messages as "--long".
std::string OptionName(const OptionSpec &o) {
    return o.longName != nullptr ? std::string("--") + o.longName : std::string("-") + o.shortName;
}

// For example, the option at index 2 with no short name gets 0x102, while one with short name 'o'
// gets 'o'; the cast keeps a char with its high bit set from turning negative.
int ValueOf(const OptionSpec &o, std::size_t index) {
    return o.shortName != '\0' ? static_cast<unsigned char>(o.shortName) : kLongOnly + static_cast<int>(index);
}

// The option getopt_long stopped at, as the user wrote it (without "=value").
std::string Offending(int argc, char **argv, int at, int shortOption) {
    // A short option is named from optopt; a long one from the argv element just before `at`, the
    // index getopt_long left after the failure.
    if (shortOption != 0) return std::string("-") + static_cast<char>(shortOption);
    // An index outside argv gives "?" rather than reading past the array.
    if (at < 1 || at > argc) return "?";
    std::string text = argv[at - 1];
    if (const std::size_t equals = text.find('='); equals != std::string::npos) text.resize(equals);
    return text;
}

}  // namespace

// Scans every entry so that the last occurrence wins; a switch stores "", so it still counts as
// given.
std::optional<std::string> CommandLine::Value(std::size_t option) const {
    std::optional<std::string> value;
    for (const auto &[index, text] : options)
        if (index == option) value = text;
    return value;
}

// Only the name is lowered, so the suffixes must be given in lowercase; the name must be longer
// than the suffix, so ".wav" alone fails. Example: "Out.WAV" against {".wav"} matches and gives
// nothing; on failure the list joins all suffixes with " or ".
std::optional<std::string> SuffixFault(const std::string &name, const std::vector<std::string> &suffixes,
                                       const std::string &what) {
    std::string lower = name;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string list;
    for (const std::string &suffix : suffixes) {
        if (lower.size() > suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0)
            return std::nullopt;
        list += (list.empty() ? "" : " or ") + suffix;
    }
    return what + " must end in " + list + ": " + Printable(name);
}

int UsageError(const CommandSpec &spec, const std::string &what) {
    std::fprintf(stderr, "quarix-diag: %s: %s\nusage: quarix-diag %s\n(quarix-diag help %s for its options)\n",
                 spec.name, what.c_str(), spec.synopsis, spec.name);
    return kUsage;
}

void PrintCommandHelp(const CommandSpec &spec, std::FILE *to) {
    // Options column padded to 22 characters; the help rows for "-h" and "--" follow the spec's
    // own options.
    std::fprintf(to, "usage: quarix-diag %s\n%s\n\noptions:\n", spec.synopsis, spec.summary);
    auto row = [to](const std::string &names, const char *help) {
        std::fprintf(to, "  %-22s %s\n", names.c_str(), help);
    };
    for (const OptionSpec &o : spec.options) {
        std::string names;
        if (o.shortName != '\0') names = std::string("-") + o.shortName;
        if (o.longName != nullptr) names += (names.empty() ? "--" : ", --") + std::string(o.longName);
        if (o.value != nullptr) names += std::string(" ") + o.value;
        row(names, o.help);
    }
    row("-h, --help", "this help");
    row("--", "what follows is a FILE, even when it begins with '-'");
}

std::optional<int> ReadCommandLine(const CommandSpec &spec, int argc, char **argv, CommandLine &line) {
    std::vector<option> longs;
    // ':' first: a missing value is told apart from an unknown option.
    std::string shorts = ":h";
    for (std::size_t i = 0; i < spec.options.size(); ++i) {
        const OptionSpec &o = spec.options[i];
        // An option with a value name takes a required argument, in both the long table and the
        // short string (the trailing ':').
        const int has = o.value != nullptr ? required_argument : no_argument;
        if (o.longName != nullptr) longs.push_back({o.longName, has, nullptr, ValueOf(o, i)});
        if (o.shortName != '\0') {
            shorts += o.shortName;
            if (o.value != nullptr) shorts += ':';
        }
    }
    // The zero entry after "--help" ends getopt_long's table.
    longs.push_back({"help", no_argument, nullptr, kHelpValue});
    longs.push_back({nullptr, 0, nullptr, 0});

    // getopt's own messages are off; every fault is reported here through UsageError.
    opterr = 0;
    // Resetting optind makes the scan start over, so the same process can read several command
    // lines.
    optind = 0;  // a fresh scan (glibc)
    for (;;) {
        const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
        if (c == -1) break;
        // Help ends the scan at once: options after it are not read, but a fault met before it is
        // still reported.
        if (c == 'h' || c == kHelpValue) {
            PrintCommandHelp(spec, stdout);
            return CheckedOutput(spec.name, kDone);
        }
        if (c == '?') return UsageError(spec, "unknown option '" + Offending(argc, argv, optind, optopt) + "'");
        std::size_t index = spec.options.size();
        // After ':' (missing value) the option is in optopt; otherwise c itself is the option's
        // value.
        const int asked = c == ':' ? optopt : c;
        for (std::size_t i = 0; i < spec.options.size(); ++i)
            if (ValueOf(spec.options[i], i) == asked) index = i;
        if (index == spec.options.size())
            return UsageError(spec, "unknown option '" + Offending(argc, argv, optind, 0) + "'");
        const OptionSpec &o = spec.options[index];
        if (c == ':') return UsageError(spec, "option '" + OptionName(o) + "' needs " + o.value);
        // Only options with values are refused twice; a switch may repeat.
        if (o.value != nullptr && line.Given(index))
            return UsageError(spec, "option '" + OptionName(o) + "' given twice");
        line.options.emplace_back(index, o.value != nullptr ? optarg : "");
    }
    // The operands left after the scan, including whatever follows "--".
    for (int i = optind; i < argc; ++i) line.files.emplace_back(argv[i]);
    if (line.files.empty()) return UsageError(spec, "no FILE given");
    // A mostFiles of -1 (or 0) sets no upper limit; at least one FILE is always required.
    if (spec.mostFiles > 0 && line.files.size() > static_cast<std::size_t>(spec.mostFiles))
        return UsageError(spec, "one FILE at a time");
    return std::nullopt;
}

}  // namespace diag::tool
