// The command line of quarix-diag's commands: one table of options per
// command, read by getopt_long, so that every command takes its options,
// "--help" and "--" alike and says what is wrong in one form.
#ifndef QUARIX_DIAG_OPTIONS_H
#define QUARIX_DIAG_OPTIONS_H

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace diag::tool {

struct OptionSpec {
    const char *longName;   // without "--"; nullptr for a short option alone
    char shortName;         // '\0' for a long option alone
    const char *value;      // the value's name ("DIR"), nullptr for a switch
    const char *help;
};

struct CommandSpec {
    const char *name;        // "wav"
    const char *synopsis;    // after "quarix-diag ": "wav FILE [-o DIR]"
    const char *summary;     // one line: what the command does
    int mostFiles;           // 1, or -1 for any number (at least one always)
    std::vector<OptionSpec> options;  // "-h, --help" comes with every command
};

// The options given, in order, by their index in CommandSpec::options, and
// the operands.
struct CommandLine {
    std::vector<std::pair<std::size_t, std::string>> options;
    std::vector<std::string> files;
    // The value of an option given (the last one), if it was.
    [[nodiscard]] std::optional<std::string> Value(std::size_t option) const;
    [[nodiscard]] bool Given(std::size_t option) const { return Value(option).has_value(); }
};

// Reads argv (argv[0] is the command's name).  Nothing when the command is to
// run; otherwise the status to exit with: 0 after "--help" (the command's
// help on standard output), 2 after a usage error (on standard error).
std::optional<int> ReadCommandLine(const CommandSpec &spec, int argc, char **argv, CommandLine &line);

// "quarix-diag: CMD: what", the command's usage line and where the help is,
// on standard error; returns kUsage.
int UsageError(const CommandSpec &spec, const std::string &what);

// An output name whose suffix (without regard to case) is none of
// `suffixes`: "WHAT must end in .a or .b: NAME", a usage error; or nothing.
std::optional<std::string> SuffixFault(const std::string &name, const std::vector<std::string> &suffixes,
                                       const std::string &what);

// The command's usage line, summary and options.
void PrintCommandHelp(const CommandSpec &spec, std::FILE *to);

// The commands' tables, for "quarix-diag help".
extern const CommandSpec kInfoSpec, kWavSpec, kCsvSpec, kPlotSpec, kReplaySpec;

}  // namespace diag::tool

#endif  // QUARIX_DIAG_OPTIONS_H
