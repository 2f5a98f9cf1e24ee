/*
 * Exercises the configuration reader. A table of file texts is written to a temporary file and
 * parsed over channel records set to the start-up defaults. Each case checks the exact error text,
 * the error count, and the tail length and ERL left in all sixteen records. Errors go to an
 * in-memory stream that SvcConfigReset(errors) installs before each parse. The error count and
 * line number are process-wide globals, so they are read after the parse and before SvcConfigReset
 * is called again. Separate tests cover item splitting, right trimming, the ANR-off lists, a read
 * error in mid-file and the saturation of both counters.
 */
#include "service/config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Setting {
    int channel;  // 1 to 16, as in the file
    int tailLength;
    int defaultErl;
};

struct ConfigCase {
    const char *name;
    std::string text;
    std::vector<Setting> settings;  // channels the file sets; the others keep 64 ms and 9 dB
    std::string errors;             // everything written to standard error
    // How many errors the reader counted; one line can count twice, as LinesWithoutValue shows.
    int errorCount;
};

void PrintTo(const ConfigCase &c, std::ostream *os) { *os << c.name; }

// Runs the reader on the open file over the channel records of context as
// they are; returns what it wrote as errors and sets *whole to its result.
std::string Parse(std::FILE *file, SvcContext *context, bool *whole) {
    // The reader takes its input from the context, not from an argument.
    context->configFile = file;
    char *errorText = nullptr;
    std::size_t errorBytes = 0;
    // Errors land in a growing memory buffer; errorText and errorBytes are only final once the
    // stream is closed below.
    std::FILE *errors = open_memstream(&errorText, &errorBytes);
    EXPECT_NE(errors, nullptr);
    SvcConfigReset(errors);
    *whole = SvcConfigParse(context);
    std::fclose(errors);
    // Parse closes the file itself, so callers hand it over and must not close it again.
    std::fclose(context->configFile);
    context->configFile = nullptr;
    std::string written(errorText, errorBytes);
    // Once the stream is closed, the buffer belongs to the caller of open_memstream.
    std::free(errorText);
    return written;
}

// Runs the reader on `text` over records with the start-up defaults; returns
// what it wrote as errors and sets *errorCount to the errors it counted.
std::string ReadConfig(const std::string &text, SvcContext *context, int *errorCount) {
    // Reset to the start-up defaults, so each case's expectations are relative to them whatever
    // the context held before.
    for (SvcChannelRec &record : context->channelRecords) {
        record.tailLength = kSvcDefaultTailLength;
        record.defaultErl = kSvcDefaultErl;
    }
    std::FILE *file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    bool whole = false;
    const std::string written = Parse(file, context, &whole);
    // Every table case must be read to its end; false here would mean a failed read, not bad
    // content.
    EXPECT_TRUE(whole);
    *errorCount = svcConfigErrorCount;
    SvcConfigReset();
    return written;
}

// A 300-character comment whose part beyond the first 255 characters reads
// like a channel line, then lines whose numbers must stay right.
std::string LongLines() {
    std::string text = "taillength=64\n";
    // One '#' and 254 x's are 255 characters before "channel=2", so that text lies past the first
    // 255 characters and channel 2 must stay unset.
    text += "#" + std::string(254, 'x') + "channel=2" + std::string(36, 'y') + "\n";
    text += "channel=1\n";
    text += "taillength=" + std::string(300, ' ') + "96\n";
    text += "channel=3\n";
    text += "bad\n";
    return text;
}

// Lines of exactly the cap are whole lines: a channel line with a comment
// that fills it, and a value behind a run of blanks.
std::string LinesAtTheCap() {
    std::string text = "taillength=48\n";
    const std::string channel = "channel=2 #";
    // The 11 characters of "channel=2 #" plus kSvcConfigLineCap - 11 x's make a line of exactly
    // the cap, the line break not counted.
    text += channel + std::string(kSvcConfigLineCap - channel.size(), 'x') + "\n";
    // 11 + (cap - 13) + 2 characters: again exactly the cap.
    text += "taillength=" + std::string(kSvcConfigLineCap - 13, ' ') + "96\n";
    return text + "channel=5\n";
}

// Longer lines are one error each and are skipped to their end, whatever
// their tail reads like; the lines after them keep their numbers.
std::string OverLongLines() {
    std::string text = "taillength=32\n";
    // Three caps of '#' followed by "channel=3": one error, and channel 3 stays unset.
    text += std::string(3 * kSvcConfigLineCap, '#') + "channel=3\n";
    text += "channel=1\n";
    text += "bogus\n";
    // Even an all-blank line one past the cap is an error.
    text += std::string(kSvcConfigLineCap + 1, ' ') + "\n";
    // The last line, with no line break, has 8 + cap characters: too long as well.
    return text + "channel=" + std::string(kSvcConfigLineCap, '4');
}

std::string SeventeenItems() {
    std::string text = "taillength=64\nchannel=1";
    for (int channel = 2; channel <= 17; ++channel) {
        text += "," + std::to_string(channel);
    }
    return text + "\nchannel=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n";
}

std::vector<Setting> AllChannels(int tailLength, int defaultErl) {
    std::vector<Setting> all;
    // Channels are numbered from 1 as in the file, while records are indexed from 0.
    for (int channel = 1; channel <= kSvcMaxChannels; ++channel) {
        all.push_back({channel, tailLength, defaultErl});
    }
    return all;
}

// The reader keeps a pending tail length and ERL that each channel line copies into the listed
// records. ChannelBeforeAnyTailLength shows both start at 0 rather than at the record defaults,
// and PendingValuesPersistAndInvalidOnesStayPending shows that an invalid value leaves the
// previous one pending. A faulty channel line sets none of its channels. Error lines name the
// physical line, so blank and comment lines count too, and one line can give two messages, each
// counted.
const ConfigCase kCases[] = {
    {"KeywordCaseAndBlanksAroundEquals",
     "TailLength=48\nDefaultERL=3\nCHANNEL=1\ntaillength = 96\nChannels\t=\t2\n",
     {{1, 48, 3}, {2, 96, 3}},
     "",
     0},
    {"LeadingBlankMakesKeywordUnknown",
     " taillength=64\n\tchannel=1\n",
     {},
     "line 1: Unknown keyword ' taillength'\n"
     "line 2: Unknown keyword '\tchannel'\n",
     2},
    {"CommentsAndBlankLinesCounted",
     "# header\n\n   \ntaillength=64 # comment\n\t\r\nchannel=1#2\nbad\n",
     {{1, 64, 0}},
     "line 7: Syntax error.  Should be <keyword>=<value>\n"
     "line 7: Unknown keyword 'bad'\n",
     2},
    {"TailLengths",
     "taillength=48\nchannel=1\ntaillength=32\nchannel=2\ntaillength=128\nchannel=3\n"
     "taillength=40\ntaillength=16\ntaillength=144\ntaillength=-32\n",
     {{1, 48, 0}, {2, 32, 0}, {3, 128, 0}},
     "line 7: Invalid value '40' for tail length.\n"
     "line 8: Invalid value '16' for tail length.\n"
     "line 9: Invalid value '144' for tail length.\n"
     "line 10: Invalid value '-32' for tail length.\n",
     4},
    {"DefaultErls",
     "taillength=64\ndefaulterl=-21\nchannel=1\ndefaulterl=0\nchannel=2\n"
     "defaulterl=+3\nchannel=3\ndefaulterl=21\nchannel=4\n"
     "defaulterl=-22\ndefaulterl=22\ndefaulterl=4\n",
     {{1, 64, -21}, {2, 64, 0}, {3, 64, 3}, {4, 64, 21}},
     "line 10: Invalid value '-22' for Default ERL.\n"
     "line 11: Invalid value '22' for Default ERL.\n"
     "line 12: Invalid value '4' for Default ERL.\n",
     3},
    {"NotANumber",
     "taillength=48\ndefaulterl=6\ntaillength=abc\ndefaulterl=x3\nchannel=1\n",
     {{1, 48, 6}},
     "line 3: Invalid value 'abc', should be a number > 0.\n"
     "line 4: Invalid value 'x3', should be a number > 0.\n",
     2},
    {"PendingValuesPersistAndInvalidOnesStayPending",
     "taillength=48\ndefaulterl=-6\nchannel=1\nchannel=2\ntaillength=96\nchannel=3,1\n"
     "defaulterl=4\nchannel=4\n",
     {{1, 96, -6}, {2, 48, -6}, {3, 96, -6}, {4, 96, 4}},
     "line 7: Invalid value '4' for Default ERL.\n",
     1},
    {"ValueWithMoreThanOneArgument",
     "taillength=96,32\nchannel=1\ntaillength=48 32\nchannel=2\ntaillength=112,\nchannel=3\n",
     {{1, 96, 0}, {2, 48, 0}, {3, 112, 0}},
     "line 1: Incorrect number of arguments to 'txgain' (should be <value>)\n",
     1},
    {"ChannelLists",
     "taillength=32\ndefaulterl=-6\nchannels=1,3,5-8\ntaillength=48\nchannel=10-10\n"
     "taillength=64\nchannel=11,12,\ntaillength=80\nchannel= 13 - 14\n"
     "taillength=96\nchannel=15 , 16\n",
     {{1, 32, -6}, {3, 32, -6}, {5, 32, -6}, {6, 32, -6}, {7, 32, -6}, {8, 32, -6},
      {10, 48, -6}, {11, 64, -6}, {12, 64, -6}, {13, 80, -6}, {14, 80, -6}, {15, 96, -6},
      {16, 96, -6}},
     "",
     0},
    {"OctalAndHexadecimalChannels",
     "taillength=64\nchannel=010\nchannel=0x10\nchannel=0x2-003\n",
     {{8, 64, 0}, {16, 64, 0}, {2, 64, 0}, {3, 64, 0}},
     "",
     0},
    {"RefusedChannelItems",
     "taillength=64\n"
     "channel=1,,2\n"
     "channel=8-5\n"
     "channel=0\n"
     "channel=17\n"
     "channel=-3\n"
     "channel=3-\n"
     "channel=1-2-3\n"
     "channel=0-3\n"
     "channel=3-17\n"
     "channel=3-x\n"
     "channel=08\n",
     {},
     "line 2: Syntax error.  Channel should be a number from 1 to 16, not ''\n"
     "line 3: Range '8-5' should start before it ends\n"
     "line 4: Channel must be between 1 and 16 (not '0')\n"
     "line 5: Channel must be between 1 and 16 (not '17')\n"
     "line 6: Syntax error.  Start of range '-3' should be a number from 1 to 16\n"
     "line 7: Syntax error in range '3-'.  Should be <val1>-<val2>.\n"
     "line 8: Syntax error in range '1-2-3'.  Should be <val1>-<val2>.\n"
     "line 9: Start of range '0-3' must be between 1 and 16 (not '0')\n"
     "line 10: end of range '3-17' must be between 1 and 16 (not '17')\n"
     "line 11: Syntax error.  End of range '3-x' should be a number from 1 to 16\n"
     "line 12: Channel must be between 1 and 16 (not '0')\n",
     11},
    {"AnyFaultyItemRefusesTheWholeLine",
     "taillength=64\nchannel=1,2,x\nchannel=4-6,20\n",
     {},
     "line 2: Syntax error.  Channel should be a number from 1 to 16, not 'x'\n"
     "line 3: Channel must be between 1 and 16 (not '20')\n",
     2},
    {"SeventeenItemsRefusedSixteenAccepted",
     SeventeenItems(),
     AllChannels(64, 0),
     "line 2: Too many arguments...  Max is 16\n",
     1},
    {"ChannelBeforeAnyTailLength",
     "channel=3\ndefaulterl=6\nchannels=4\n",
     {{3, 0, 0}, {4, 0, 6}},
     "",
     0},
    {"LinesWithoutValue",
     "taillength\ntaillength=\nchannel\n=\nfoo\ntaillength   =\n",
     {},
     "line 1: Syntax error.  Should be <keyword>=<value>\n"
     "line 1: Invalid value '', should be a number > 0.\n"
     "line 2: Syntax error.  Should be <keyword>=<value>\n"
     "line 2: Invalid value '', should be a number > 0.\n"
     "line 3: Syntax error.  Should be <keyword>=<value>\n"
     "line 3: Syntax error.  Channel should be a number from 1 to 16, not ''\n"
     "line 4: Syntax error.  Should be <keyword>=<value>\n"
     "line 4: Unknown keyword ''\n"
     "line 5: Syntax error.  Should be <keyword>=<value>\n"
     "line 5: Unknown keyword 'foo'\n"
     "line 6: Syntax error.  Should be <keyword>=<value>\n"
     "line 6: Unknown keyword 'taillength   '\n",
     12},
    {"ThreeFaultyLines",
     "taillength=64\nfoo=1\n\nchannel=99\n# x\ndefaulterl=abc\nchannel=2\n",
     {{2, 64, 0}},
     "line 2: Unknown keyword 'foo'\n"
     "line 4: Channel must be between 1 and 16 (not '99')\n"
     "line 6: Invalid value 'abc', should be a number > 0.\n",
     3},
    {"AnrKeywordsAreUnknown",
     "rinanroff=1\nSoutAnrOff=2\n",
     {},
     "line 1: Unknown keyword 'rinanroff'\n"
     "line 2: Unknown keyword 'SoutAnrOff'\n",
     2},
    // Whole physical lines of any length, one line number each.
    {"LongLinesAreOneLineEach",
     LongLines(),
     {{1, 64, 0}, {3, 96, 0}},
     "line 6: Syntax error.  Should be <keyword>=<value>\n"
     "line 6: Unknown keyword 'bad'\n",
     2},
    // Numbers beyond the range of int saturate and get the range messages.
    {"NumbersSaturate",
     "taillength=99999999999999999999\ndefaulterl=-99999999999999999999\n"
     "channel=4294967297\nchannel=1-4294967298\nchannel=-4294967297\n",
     {},
     "line 1: Invalid value '99999999999999999999' for tail length.\n"
     "line 2: Invalid value '-99999999999999999999' for Default ERL.\n"
     "line 3: Channel must be between 1 and 16 (not '2147483647')\n"
     "line 4: end of range '1-4294967298' must be between 1 and 16 (not '2147483647')\n"
     "line 5: Syntax error.  Start of range '-4294967297' should be a number from 1 to 16\n",
     5},
    // Values are decimal; only channel numbers take octal and hexadecimal.
    {"ValuesAreDecimal",
     "taillength=064\ndefaulterl=-06\nchannel=1\ntaillength=0x40\n",
     {{1, 64, -6}},
     "line 4: Invalid value '0x40' for tail length.\n",
     1},
    // Bytes 0x80 to 0xFF count as blanks at the end of a line and before a value.
    {"HighBytesAreBlanks",
     "taillength=48\x80\xff\n\x85\xfe\nchannel=\xa0 4\xa0\nbad\n",
     {{4, 48, 0}},
     "line 4: Syntax error.  Should be <keyword>=<value>\n"
     "line 4: Unknown keyword 'bad'\n",
     2},
    {"LinesUpToTheCapAreWhole", LinesAtTheCap(), {{2, 48, 0}, {5, 96, 0}}, "", 0},
    {"LongerLinesAreOneErrorEach",
     OverLongLines(),
     {{1, 32, 0}},
     "line 2: line too long\n"
     "line 4: Syntax error.  Should be <keyword>=<value>\n"
     "line 4: Unknown keyword 'bogus'\n"
     "line 5: line too long\n"
     "line 6: line too long\n",
     5},
    {"LastLineWithoutLineBreak",
     "taillength=112\nchannel=9",
     {{9, 112, 0}},
     "",
     0},
};

class ConfigFileTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFileTest, RecordsErrorsAndCount) {
    const ConfigCase &c = GetParam();
    // Value-initialised; ReadConfig then sets every record to the defaults.
    SvcContext context{};
    // Starts at -1, so a run that never stores the count fails the comparison.
    int errorCount = -1;
    const std::string errors = ReadConfig(c.text, &context, &errorCount);

    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(errorCount, c.errorCount);
    for (int channel = 1; channel <= kSvcMaxChannels; ++channel) {
        Setting expected{channel, kSvcDefaultTailLength, kSvcDefaultErl};
        // The last matching setting wins when a channel is listed twice: in
        // PendingValuesPersistAndInvalidOnesStayPending, channel 1 is expected with its second
        // setting, 96 and -6.
        for (const Setting &s : c.settings) {
            if (s.channel == channel) {
                expected = s;
            }
        }
        const SvcChannelRec &record = context.channelRecords[channel - 1];
        EXPECT_EQ(record.tailLength, expected.tailLength) << "channel " << channel;
        EXPECT_EQ(record.defaultErl, expected.defaultErl) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigFileTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConfigCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ConfigFile, SplitArgs) {
    struct SplitCase {
        const char *text;
        int maxItems;
        int count;
        std::vector<std::string> items;
    };
    // From the cases: an empty text is one empty item, and a trailing separator adds no item even
    // when blanks follow it. Blanks before an item are dropped, while blanks after it are kept
    // except at the end of the text. An empty item between two separators counts. More items than
    // maxItems return -1, with the items before the limit already filled in.
    const SplitCase cases[] = {
        {"", 4, 1, {""}},
        {"a", 1, 1, {"a"}},
        {"a,", 1, 1, {"a"}},
        {"a, \t", 1, 1, {"a"}},
        {"a ,  b,, c  ", 4, 4, {"a ", "b", "", "c"}},
        {"a ,  b,, c  ", 3, -1, {"a "}},
        {"1,2", 1, -1, {"1"}},
    };
    for (const SplitCase &c : cases) {
        // A writable copy, since the items returned are C strings pointing into this text.
        std::string text = c.text;
        // Four slots, as many as the largest maxItems in the table, zeroed so that a missing item
        // shows as null.
        char *items[4] = {};
        EXPECT_EQ(SvcSplitArgs(text.data(), items, c.maxItems, ','), c.count) << c.text;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            ASSERT_NE(items[i], nullptr) << c.text;
            EXPECT_EQ(std::string(items[i]), c.items[i]) << c.text << " item " << i;
        }
    }
}

TEST(ConfigFile, TrimRightBySigned8BitValue) {
    // Bytes 0x80 to 0xFF are negative as signed 8-bit values, so they fall with the control bytes
    // at or below the blank and are trimmed.
    std::string text = "a b \t\r\n\x01\x80\xff ";
    SvcTrimRight(text.data());
    EXPECT_STREQ(text.c_str(), "a b");
    text = "ab!\x7f";  // 33 and 127 stay
    SvcTrimRight(text.data());
    EXPECT_STREQ(text.c_str(), "ab!\x7f");
    // A two-byte UTF-8 character is two high bytes, so the whole text is trimmed away.
    text = " \xc3\xa9";
    SvcTrimRight(text.data());
    EXPECT_STREQ(text.c_str(), "");
}

TEST(ConfigFile, AnrOffClearsTheListedChannels) {
    SvcContext context{};
    // Every record starts with both ANR flags on, so the calls below can only show up by clearing
    // them.
    for (SvcChannelRec &record : context.channelRecords) {
        record.rinAnr = 1;
        record.soutAnr = 1;
    }
    char *errorText = nullptr;
    std::size_t errorBytes = 0;
    std::FILE *errors = open_memstream(&errorText, &errorBytes);
    ASSERT_NE(errors, nullptr);
    SvcConfigReset(errors);

    char rinList[] = "1,3-4";
    // The keyword is matched without regard to case, and ranges are accepted as in channel lines.
    EXPECT_EQ(SvcConfigAnrOff(context.channelRecords, "RinAnrOff", rinList), 0);
    char soutList[] = "16";
    EXPECT_EQ(SvcConfigAnrOff(context.channelRecords, "soutanroff", soutList), 0);
    // A list with a faulty item returns -1 and clears nothing: channel 2 keeps soutAnr 1.
    char badList[] = "2,x";
    EXPECT_EQ(SvcConfigAnrOff(context.channelRecords, "soutanroff", badList), -1);
    std::fclose(errors);
    SvcConfigReset();

    for (int channel = 1; channel <= kSvcMaxChannels; ++channel) {
        const SvcChannelRec &record = context.channelRecords[channel - 1];
        const bool rinOff = channel == 1 || channel == 3 || channel == 4;
        EXPECT_EQ(record.rinAnr, rinOff ? 0 : 1) << "channel " << channel;
        EXPECT_EQ(record.soutAnr, channel == 16 ? 0 : 1) << "channel " << channel;
    }
    EXPECT_EQ(std::string(errorText, errorBytes),
              "line 0: Syntax error.  Channel should be a number from 1 to 16, not 'x'\n");
    std::free(errorText);
}

// Gives its text, then fails as a disk would: with EIO, or ends there.
struct BrokenSource {
    std::string text;
    bool fails;
    // Read position in text.
    std::size_t at = 0;
};

// Read function for fopencookie: it hands out the rest of the text, then at its end returns 0 for
// end of file, or -1 with errno EIO when the source fails.
ssize_t BrokenRead(void *cookie, char *buffer, std::size_t bytes) {
    auto *source = static_cast<BrokenSource *>(cookie);
    if (source->at == source->text.size()) {
        if (!source->fails) return 0;
        errno = EIO;
        return -1;
    }
    const std::size_t count = std::min(bytes, source->text.size() - source->at);
    std::memcpy(buffer, source->text.data() + source->at, count);
    source->at += count;
    return static_cast<ssize_t>(count);
}

// A read error in the middle of the file is not its end: the reader says so.
TEST(ConfigFile, AReadErrorIsToldFromTheEnd) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "fails after two lines" : "ends after two lines");
        BrokenSource source{"taillength=32\nchannel=1\n", fails};
        // Only reading is needed, so the other cookie functions are null.
        std::FILE *file = fopencookie(&source, "r", {BrokenRead, nullptr, nullptr, nullptr});
        ASSERT_NE(file, nullptr);
        SvcContext context{};
        bool whole = false;
        // Both sources give the same two lines, so the records and the empty error text match;
        // only the result tells whether the end was reached.
        EXPECT_EQ(Parse(file, &context, &whole), "");
        EXPECT_EQ(whole, !fails);
        EXPECT_EQ(svcConfigErrorCount, 0);
        // Channel 1's record got the tail length read before the failure.
        EXPECT_EQ(context.channelRecords[0].tailLength, 32);
        SvcConfigReset();
    }
}

// Neither count wraps: at the largest int they stay there, so that a file of
// more faulty lines than that is still refused.
TEST(ConfigFile, CountsStopAtTheLargestInt) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("bogus=1\nbogus=2\nbogus=3\n", file);
    std::rewind(file);
    SvcContext context{};
    context.configFile = file;
    char *errorText = nullptr;
    std::size_t errorBytes = 0;
    std::FILE *errors = open_memstream(&errorText, &errorBytes);
    ASSERT_NE(errors, nullptr);
    SvcConfigReset(errors);
    svcConfigLineNumber = INT_MAX - 1;
    svcConfigErrorCount = INT_MAX - 1;
    // The parse still returns true: its result tells whether the file was read whole, not whether
    // it was free of errors.
    EXPECT_TRUE(SvcConfigParse(&context));
    EXPECT_EQ(svcConfigLineNumber, INT_MAX);
    EXPECT_EQ(svcConfigErrorCount, INT_MAX);
    SvcConfigReset();
    std::fclose(errors);
    std::fclose(file);
    const std::string message = "Unknown keyword 'bogus'\n";
    // All three messages carry the saturated line number.
    EXPECT_EQ(std::string(errorText, errorBytes), "line 2147483647: " + message +
                                                      "line 2147483647: " + message +
                                                      "line 2147483647: " + message);
    std::free(errorText);
}

}  // namespace
