/*
 * Parses a configuration stream of keyword=value lines into per-channel records. SvcConfigOpen
 * opens a regular file as a stdio stream, and SvcConfigParse reads it line by line. Each line
 * loses its '#' comment and trailing blanks, is split at the first '=' and goes to the handler
 * that the keyword table names, with keywords matched without regard to case. Value keywords only
 * set the pending tail length and default ERL, and a channel line copies that pending pair into
 * each listed record, so value lines must come before the channel lines they are meant for. Errors
 * are printed with the line number and counted instead of ending the parse, and SvcConfigReset
 * clears the pending values, the counts and the line number and picks the error stream.
 */
#include "service/config_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// The next channel line copies these. They persist across lines until reset, so a channel line
// before any value line copies 0.
int svcPendingTailLength = 0;
int svcPendingDefaultErl = 0;
// Both saturate at INT_MAX; the line number counts every physical line read, blank and too-long
// ones included.
int svcConfigErrorCount = 0;
int svcConfigLineNumber = 0;

namespace {

// Tail lengths 32, 48, ..., 128 and ERLs -21, -18, ..., 21 pass; a tail length of 40 fails the
// step check.
constexpr int kMinTailLength = 32;    // ms
constexpr int kMaxTailLength = 128;   // ms
constexpr int kTailLengthStep = 16;   // ms
constexpr int kMinDefaultErl = -21;   // dB
constexpr int kMaxDefaultErl = 21;    // dB
constexpr int kDefaultErlStep = 3;    // dB

std::FILE *configErrorStream = nullptr;  // null: standard error

// Blanks, control characters and bytes 0x80 to 0xFF: every byte whose value as
// a signed 8-bit number is at most 32, whatever the signedness of char.
constexpr bool IsBlank(char c) {
    // Space and '\r' are blank and 'A' (65) is not; 0xC3 reads as -61, so bytes of multi-byte
    // UTF-8 text count as blanks too.
    return static_cast<int8_t>(static_cast<uint8_t>(c)) <= 32;
}

char *SkipBlanks(char *text) {
    while (*text != '\0' && IsBlank(*text)) {
        ++text;
    }
    return text;
}

// Adds 1 to a count that stops at INT_MAX rather than wrap.
void CountOne(int *count) {
    if (*count < INT_MAX) {
        ++*count;
    }
}

enum class LineRead { kLine, kTooLong, kEnd, kFailed };

// One physical line without its line break, kept when it holds at most
// kSvcConfigLineCap characters; the rest of a longer line is read past and
// dropped.  A read error is told apart from the end of the stream.
LineRead ReadLine(std::FILE *stream, std::string *line) {
    line->clear();
    bool readAny = false;
    bool tooLong = false;
    // A last line without a line break still counts as a line; the next call then returns kEnd.
    for (int c; (c = std::getc(stream)) != EOF;) {
        readAny = true;
        if (c == '\n') {
            return tooLong ? LineRead::kTooLong : LineRead::kLine;
        }
        if (line->size() < static_cast<std::size_t>(kSvcConfigLineCap)) {
            line->push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
    // The error is checked first, so characters read before a failure are dropped.
    if (std::ferror(stream)) {
        return LineRead::kFailed;
    }
    if (!readAny) {
        return LineRead::kEnd;
    }
    return tooLong ? LineRead::kTooLong : LineRead::kLine;
}

// Reads a number as strtol does in `base` (leading white space skipped, trailing
// characters ignored), saturated to the range of int.  False when the text does
// not begin with a number.
bool ReadNumber(const char *text, int base, int *number) {
    // Overflowing values land on INT_MAX or INT_MIN; base 10 reads '12abc' as 12.
    char *end = nullptr;
    const long value = std::strtol(text, &end, base);
    if (end == text) {
        return false;
    }
    *number = static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
    return true;
}

// Base 0 reads both '0x0A' and '012' as 10.
bool ReadChannelNumber(const char *text, int *number) { return ReadNumber(text, 0, number); }

constexpr SvcConfigKeyword kKeywords[] = {
    {"taillength", SvcConfigValue},
    {"defaulterl", SvcConfigValue},
    {"channel", SvcConfigChannels},
    {"channels", SvcConfigChannels},
};

// Parses the list and, when it is accepted, calls apply(record) for every
// listed channel.  Shared by the handlers that take a channel list.
template <typename Apply>
int ForListedChannels(SvcChannelRec *records, char *value, Apply apply) {
    // The whole list is parsed before any record changes, so one bad item leaves every record as
    // it was.
    int flags[kSvcMaxChannels + 1] = {};
    if (SvcChannelListParse(flags, value) < 0) {
        return -1;
    }
    for (int channel = 1; channel <= kSvcMaxChannels; ++channel) {
        if (flags[channel] != 0) {
            apply(records[channel - 1]);
        }
    }
    return 0;
}

// One item "a-b" of a channel list.  Messages name the whole item.
bool ParseRange(int flags[kSvcMaxChannels + 1], const char *item) {
    // The split writes NULs, so it works on a copy and messages can still quote the whole item.
    // '3-' yields one part and '3-5-7' is refused, and both are reported as syntax errors.
    std::string copy(item);
    char *ends[2];
    if (SvcSplitArgs(copy.data(), ends, 2, '-') != 2) {
        SvcConfigError("Syntax error in range '%s'.  Should be <val1>-<val2>.\n", item);
        return false;
    }
    int start;
    if (!ReadChannelNumber(ends[0], &start)) {
        SvcConfigError("Syntax error.  Start of range '%s' should be a number from 1 to %d\n", item,
                       kSvcMaxChannels);
        return false;
    }
    if (start < 1 || start > kSvcMaxChannels) {
        SvcConfigError("Start of range '%s' must be between 1 and %d (not '%d')\n", item,
                       kSvcMaxChannels, start);
        return false;
    }
    int end;
    if (!ReadChannelNumber(ends[1], &end)) {
        SvcConfigError("Syntax error.  End of range '%s' should be a number from 1 to %d\n", item,
                       kSvcMaxChannels);
        return false;
    }
    if (end < 1 || end > kSvcMaxChannels) {
        SvcConfigError("end of range '%s' must be between 1 and %d (not '%d')\n", item,
                       kSvcMaxChannels, end);
        return false;
    }
    // Equal ends are allowed: '4-4' marks channel 4 alone.
    if (end < start) {
        SvcConfigError("Range '%s' should start before it ends\n", item);
        return false;
    }
    for (int channel = start; channel <= end; ++channel) {
        flags[channel] = 1;
    }
    return true;
}

bool ParseChannel(int flags[kSvcMaxChannels + 1], const char *item) {
    int channel;
    if (!ReadChannelNumber(item, &channel)) {
        SvcConfigError("Syntax error.  Channel should be a number from 1 to %d, not '%s'\n",
                       kSvcMaxChannels, item);
        return false;
    }
    if (channel < 1 || channel > kSvcMaxChannels) {
        SvcConfigError("Channel must be between 1 and %d (not '%d')\n", kSvcMaxChannels, channel);
        return false;
    }
    flags[channel] = 1;
    return true;
}

}  // namespace

// Call before each parse, or pending values and counts carry over; a null stream sends messages to
// standard error.
void SvcConfigReset(std::FILE *errors) {
    svcPendingTailLength = 0;
    svcPendingDefaultErl = 0;
    svcConfigErrorCount = 0;
    svcConfigLineNumber = 0;
    configErrorStream = errors;
}

void SvcConfigError(const char *format, ...) {
    std::FILE *stream = configErrorStream != nullptr ? configErrorStream : stderr;
    std::fprintf(stream, "line %d: ", svcConfigLineNumber);
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    CountOne(&svcConfigErrorCount);
}

void SvcTrimRight(char *text) {
    std::size_t length = std::strlen(text);
    while (length > 0 && IsBlank(text[length - 1])) {
        --length;
    }
    text[length] = '\0';
}

// Returns the item count, at least 1 even for empty text, or -1 past maxItems, with the items
// stored so far still usable. Blanks after a separator are skipped but blanks before it stay: '1 ,
// 2' gives '1 ' and '2'.
int SvcSplitArgs(char *text, char **items, int maxItems, char separator) {
    items[0] = text;
    int count = 1;
    char *p = text;
    while (*p != '\0') {
        if (*p != separator) {
            ++p;
            continue;
        }
        *p = '\0';
        p = SkipBlanks(p + 1);
        if (*p == '\0') {
            return count;  // a separator at the end adds no item
        }
        if (count >= maxItems) {
            return -1;
        }
        items[count++] = p;
        SvcTrimRight(p);
    }
    return count;
}

// flags must arrive zeroed. Items set them as they parse, stopping at the first bad one, and the
// item count is returned: '1,3-5' marks 1, 3, 4 and 5 and returns 2.
int SvcChannelListParse(int flags[kSvcMaxChannels + 1], char *value) {
    char *items[kSvcMaxChannels];
    const int count = SvcSplitArgs(value, items, kSvcMaxChannels, ',');
    if (count < 0) {
        SvcConfigError("Too many arguments...  Max is %d\n", kSvcMaxChannels);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const bool ok = std::strchr(items[i], '-') != nullptr ? ParseRange(flags, items[i])
                                                             : ParseChannel(flags, items[i]);
        if (!ok) {
            return -1;
        }
    }
    return count;
}

// A keyword other than the two leaves both pending values unchanged.
int SvcConfigValue(SvcChannelRec *, const char *keyword, char *value) {
    int result = 0;
    char *items[1];
    if (SvcSplitArgs(value, items, 1, ',') < 0) {
        // The first item stands on its own all the same: the split ended it.
        SvcConfigError("Incorrect number of arguments to 'txgain' (should be <value>)\n");
        result = -1;
    }
    int number;
    if (!ReadNumber(items[0], 10, &number)) {
        SvcConfigError("Invalid value '%s', should be a number > 0.\n", items[0]);
        return -1;
    }
    // An invalid value is reported and still becomes pending; the reported
    // error refuses the whole file, so it never reaches a channel.
    if (strcasecmp(keyword, "taillength") == 0) {
        if (number % kTailLengthStep != 0 || number < kMinTailLength || number > kMaxTailLength) {
            SvcConfigError("Invalid value '%s' for tail length.\n", items[0]);
            result = -1;
        }
        svcPendingTailLength = number;
    } else if (strcasecmp(keyword, "defaulterl") == 0) {
        if (number % kDefaultErlStep != 0 || number < kMinDefaultErl || number > kMaxDefaultErl) {
            SvcConfigError("Invalid value '%s' for Default ERL.\n", items[0]);
            result = -1;
        }
        svcPendingDefaultErl = number;
    }
    return result;
}

// Copies the pair as it stands at this line; later value lines do not reach channels already
// listed.
int SvcConfigChannels(SvcChannelRec *records, const char *, char *value) {
    return ForListedChannels(records, value, [](SvcChannelRec &record) {
        record.defaultErl = svcPendingDefaultErl;
        record.tailLength = svcPendingTailLength;
    });
}

// Any other keyword still has its list checked but changes nothing.
int SvcConfigAnrOff(SvcChannelRec *records, const char *keyword, char *value) {
    const bool rin = strcasecmp(keyword, "rinanroff") == 0;
    const bool sout = !rin && strcasecmp(keyword, "soutanroff") == 0;
    return ForListedChannels(records, value, [rin, sout](SvcChannelRec &record) {
        if (rin) {
            record.rinAnr = 0;
        } else if (sout) {
            record.soutAnr = 0;
        }
    });
}

// Opening non-blocking keeps a FIFO or device from stalling before the type check. Anything but a
// regular file fails with EINVAL, and O_NONBLOCK is then cleared so reads block normally.
std::FILE *SvcConfigOpen(const char *path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status{};
    int error = 0;
    if (fstat(fd, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
    } else if (const int flags = fcntl(fd, F_GETFL); flags < 0 ||
               fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
    }
    std::FILE *stream = error == 0 ? fdopen(fd, "r") : nullptr;
    // The descriptor is closed and errno is restored to the first error, which close could
    // overwrite; the caller gets null.
    if (stream == nullptr) {
        if (error == 0) {
            error = errno;
        }
        close(fd);
        errno = error;
    }
    return stream;
}

// Returns false only on a read error; configuration errors never stop the loop, they only add to
// svcConfigErrorCount.
bool SvcConfigParse(SvcContext *context) {
    std::string line;
    line.reserve(kSvcConfigLineCap);
    for (;;) {
        const LineRead read = ReadLine(context->configFile, &line);
        if (read == LineRead::kEnd) {
            return true;
        }
        if (read == LineRead::kFailed) {
            return false;
        }
        CountOne(&svcConfigLineNumber);
        if (read == LineRead::kTooLong) {
            SvcConfigError("line too long\n");
            continue;
        }
        char *text = line.data();
        // '#' starts a comment anywhere, inside a value too.
        if (char *comment = std::strchr(text, '#')) {
            *comment = '\0';
        }
        SvcTrimRight(text);
        if (*text == '\0') {
            continue;
        }

        // Leading blanks are not skipped, so an indented keyword matches no row.
        char *keyword = text;
        // Writable, because handlers split the value in place.
        char noValue[1] = {'\0'};
        char *value = noValue;
        char *equals = std::strchr(text, '=');
        char *valueStart = equals != nullptr ? SkipBlanks(equals + 1) : nullptr;
        // The line is still looked up with an empty value, so a second error follows, from the
        // handler or from the lookup.
        if (equals == nullptr || *valueStart == '\0') {
            SvcConfigError("Syntax error.  Should be <keyword>=<value>\n");
            if (equals != nullptr) {
                *equals = '\0';  // the keyword as it stands, the value empty
            }
        } else {
            *equals = '\0';
            value = valueStart;
            SvcTrimRight(keyword);
        }

        const SvcConfigKeyword *row = std::find_if(
            std::begin(kKeywords), std::end(kKeywords),
            [keyword](const SvcConfigKeyword &k) { return strcasecmp(keyword, k.keyword) == 0; });
        if (row == std::end(kKeywords)) {
            SvcConfigError("Unknown keyword '%s'\n", keyword);
            continue;
        }
        (void)row->handler(context->channelRecords, keyword, value);
    }
}
