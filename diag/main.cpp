// quarix-diag: a channel's diagnostic files (quarixd -d) as sound, tables,
// pictures and a replay through the engine.
#include "diag/tool.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsageText[] =
    "usage: quarix-diag COMMAND [options] FILE...\n"
    "  info [--json] FILE...                  what each file holds: settings, the filter's life, echo reduction\n"
    "  wav FILE [-o DIR]                      one 8 kHz WAV file per stream\n"
    "  csv FILE                               one row per block: levels and events\n"
    "  plot FILE -o PICTURE                   a picture of the call (.png or .svg; needs gnuplot)\n"
    "  replay FILE [--tail MS] [--config FILE] [-o WAV]\n"
    "                                         the engine run again on the file's Rin and Sin\n"
    "FILE is a diagnostic file of quarixd -d: /tmp/velmaro/quarix_diag_chan<N>_<date>_<time>.sec\n";

struct Command {
    const char *name;
    int (*run)(int, char **);
};

constexpr Command kCommands[] = {
    {"info", diag::tool::Info}, {"wav", diag::tool::Wav},       {"csv", diag::tool::Csv},
    {"plot", diag::tool::Plot}, {"replay", diag::tool::Replay},
};

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsageText, stdout);
        return diag::tool::kDone;
    }
    if (argc >= 2) {
        for (const Command &c : kCommands)
            if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
        diag::tool::Error(std::string("unknown command '") + argv[1] + "'");
    }
    std::fputs(kUsageText, stderr);
    return diag::tool::kUsage;
}
