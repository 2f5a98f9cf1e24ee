// The channel configuration file: per channel, the tail length and the default
// ERL that the channel thread hands to the engine.
//
//   # comment
//   taillength=64        pending tail length (ms): a multiple of 16, 32 to 128
//   defaulterl=-6        pending default ERL (dB): a multiple of 3, -21 to 21
//   channel=1,3,5-8      give the listed channels (1 to 16) both pending values
//
// Keywords compare without regard to case; "channels" is the same as "channel".
// A line holds at most kSvcConfigLineCap characters before its line break; a
// longer one is one error, "line too long", and is skipped whole.
// The reader reports every error of the file, "line %d: " first, on standard
// error (or the stream given to SvcConfigReset) and counts them in
// svcConfigErrorCount; the caller refuses the file when the count is not 0.
#ifndef QUARIX_SERVICE_CONFIG_FILE_H
#define QUARIX_SERVICE_CONFIG_FILE_H

#include <cstdio>

#include "service/svc_context.h"

inline constexpr int kSvcConfigLineCap = 4096;

// Reader state, 0 at program start.  The pending values carry over from line to
// line and are never reset by the reader itself.  The two counts stop at
// INT_MAX: a file of more faulty lines is still refused.
extern int svcPendingTailLength;   // applied by the next "channel" line
extern int svcPendingDefaultErl;   // applied by the next "channel" line
extern int svcConfigErrorCount;    // errors reported so far
extern int svcConfigLineNumber;    // number of the line last read, from 1

// Clears the reader state and sends later messages to `errors` (standard error
// when null).  The program never needs it; tests run the reader many times.
void SvcConfigReset(std::FILE *errors = nullptr);

// Opens the configuration file at path for reading: only a regular file, and
// without waiting for a writer should the path name a FIFO.  Null with errno
// set otherwise (ENOENT when there is nothing at path, EINVAL when it is not a
// regular file).
[[nodiscard]] std::FILE *SvcConfigOpen(const char *path);

// Reads the whole of context->configFile into context->channelRecords.  False
// when reading failed before the end of the file: the lines read until then
// have been applied, and the caller refuses the file as one it cannot open.
[[nodiscard]] bool SvcConfigParse(SvcContext *context);

// Writes "line %d: " and the formatted message, and counts one error.
void SvcConfigError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A keyword's handler: the channel records (16), the keyword as it stands in
// the line and its value text (split in place).  The reader ignores the result.
using SvcConfigHandler = int (*)(SvcChannelRec *records, const char *keyword, char *value);

struct SvcConfigKeyword {
    const char *keyword;
    SvcConfigHandler handler;
};

// "taillength" and "defaulterl": set the pending value (also an invalid one,
// which has been reported).  Returns 0, or -1 when a message was reported.
int SvcConfigValue(SvcChannelRec *records, const char *keyword, char *value);

// "channel" and "channels": give every listed channel the pending values.
// Returns 0, or -1 when the list was refused (then no channel changes).
int SvcConfigChannels(SvcChannelRec *records, const char *keyword, char *value);

// "rinanroff" and "soutanroff": clear the noise-reduction setting of the listed
// channels.  Not in the keyword table, so the reader calls it for no line.
int SvcConfigAnrOff(SvcChannelRec *records, const char *keyword, char *value);

// Sets flags[n] for every channel n (1 to 16) that the list names; flags[0] is
// unused.  Returns the number of items, or -1 after reporting an error.
[[nodiscard]] int SvcChannelListParse(int flags[kSvcMaxChannels + 1], char *value);

// Splits text in place at every separator into at most maxItems items: each
// item after the first starts past the blanks and control characters behind
// its separator; a separator at the very end adds no item.  Returns the number
// of items, or -1 when there are more than maxItems.
[[nodiscard]] int SvcSplitArgs(char *text, char **items, int maxItems, char separator);

// Removes trailing characters whose value, as a signed 8-bit number, is at most
// 32: blanks, control characters and bytes 0x80 to 0xFF.
void SvcTrimRight(char *text);

#endif
