// quarix-diag: a channel's diagnostic files (quarixd -d) as sound, tables,
// pictures and a replay through the engine.
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/options.h"
#include "diag/tool.h"
#include "engine/quarix_ec.h"
#include "service/svc_main.h"

#ifndef QUARIX_PACKAGE_VERSION
#error "QUARIX_PACKAGE_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// A command's help text, and the function that runs it with its own argc and argv.
struct Command {
    const diag::tool::CommandSpec *spec;
    int (*run)(int, char **);
};

// Find searches these entries and PrintUsage prints them in this order.
constexpr Command kCommands[] = {
    {&diag::tool::kInfoSpec, diag::tool::Info}, {&diag::tool::kWavSpec, diag::tool::Wav},
    {&diag::tool::kCsvSpec, diag::tool::Csv},   {&diag::tool::kPlotSpec, diag::tool::Plot},
    {&diag::tool::kReplaySpec, diag::tool::Replay},
};

// Exact, case-sensitive match of the name; nullptr for an unknown command.
const Command *Find(const char *name) {
    for (const Command &c : kCommands)
        if (std::strcmp(name, c.spec->name) == 0) return &c;
    return nullptr;
}

void PrintUsage(std::FILE *to) {
    std::fputs("usage: quarix-diag COMMAND [options] FILE...\ncommands:\n", to);
    for (const Command &c : kCommands) std::fprintf(to, "  %s\n      %s\n", c.spec->synopsis, c.spec->summary);
    std::fputs("also:\n"
               "  quarix-diag help [COMMAND]   this text, or a command's options (also: COMMAND --help)\n"
               "  quarix-diag --version        the versions of the package, the service and the engine\n"
               "FILE is a diagnostic file of quarixd -d: /tmp/velmaro/quarix_diag_chan<N>_<date>_<time>.sec\n",
               to);
}

// Flushes and checks stdout so that a failed write, for instance to a closed pipe or a full disk,
// ends in kFailed rather than success.
int Printed() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        diag::tool::Error("could not write the standard output");
        return diag::tool::kFailed;
    }
    return diag::tool::kDone;
}

int Version() {
    // Zero-filled and one byte longer than QUARIX_EC_VERSION_BYTES, so the printed text ends
    // inside the buffer.
    char engine[QUARIX_EC_VERSION_BYTES + 1] = {};
    (void)QuarixEcVersionGet(engine);
    std::printf("quarix-diag %s\nService version:  %s\nQUARIX echo canceller version:  %s\n", QUARIX_PACKAGE_VERSION,
                kSvcServiceVersion, engine);
    return Printed();
}

int UsageError(const std::string &what) {
    diag::tool::Error(what);
    PrintUsage(stderr);
    return diag::tool::kUsage;
}

}  // namespace

// Checks in order: no command, help alone or --help, --version, help COMMAND, then a command by
// name. A command gets argc - 1 and argv + 1, so quarix-diag wav f.sec calls Wav with 2 and
// {"wav", "f.sec"}.
int main(int argc, char **argv) {
    if (argc < 2) return UsageError("no command given");
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || (first == "help" && argc == 2)) {
        PrintUsage(stdout);
        return Printed();
    }
    if (first == "--version") {
        if (argc > 2) return UsageError("--version takes nothing after it");
        return Version();
    }
    if (first == "help") {
        if (argc > 3) return UsageError("help takes one COMMAND");
        // argc is 3 here: help alone was handled above, and more arguments were rejected.
        const Command *c = Find(argv[2]);
        if (c == nullptr) return UsageError(std::string("unknown command '") + diag::tool::Printable(argv[2]) + "'");
        diag::tool::PrintCommandHelp(*c->spec, stdout);
        return Printed();
    }
    if (const Command *c = Find(argv[1])) return c->run(argc - 1, argv + 1);
    return UsageError("unknown command '" + diag::tool::Printable(first) + "'");
}
