// quarix-diag's command line: every command takes "--help", refuses an
// unknown option and a missing value alike, and names a missing file; the
// program's own "help" and "--version".
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/quarix_ec.h"
#include "service/svc_main.h"
#include "tests/diag/run_diag.h"
#include "tests/diag/sim_files.h"

namespace {

namespace fs = std::filesystem;
using diagtest::HaveGnuplot;
using diagtest::Outcome;
using diagtest::RunDiag;

// plot looks for gnuplot before anything else: without it, its cases are
// left out and the test ends skipped, saying so.
bool Untried(const std::string &command) { return command == "plot" && !HaveGnuplot(); }
const std::string kPlotUntried = std::string(diagtest::kNoGnuplot) + ": plot's case not tried";

class DiagCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quarix-diag-cli.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        if (!scratch_.empty()) fs::remove_all(scratch_);
    }
    Outcome Run(const std::vector<std::string> &args) { return RunDiag(args, scratch_); }
    fs::path scratch_;
};

// Every "--name" and "-x" an option list or a synopsis shows.
std::set<std::string> OptionsIn(const std::string &text) {
    std::set<std::string> found;
    static const std::regex option(R"((^|[\s\[,])(--?[a-z][a-z-]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        found.insert((*it)[2]);
    return found;
}

struct CommandCase {
    const char *name;
    std::vector<std::string> options;  // every option of the command
    std::vector<std::string> valueless;  // an option given without its value (last on the line), if any
    std::vector<std::string> missingFile;  // the rest of a line whose FILE is missing
};

const CommandCase kCommands[] = {
    {"info", {"--json"}, {}, {"info", "--json"}},
    {"wav", {"-o"}, {"wav", "FILE", "-o"}, {"wav"}},
    {"csv", {}, {}, {"csv"}},
    {"plot", {"-o", "--size"}, {"plot", "FILE", "-o", "x.png", "--size"}, {"plot", "-o", "x.png"}},
    {"replay", {"--tail", "--config", "-o"}, {"replay", "FILE", "--config"}, {"replay"}},
};

TEST_F(DiagCliTest, EveryCommandAlike) {
    const std::string missing = (scratch_ / "no such file.sec").string();
    for (const CommandCase &c : kCommands) {
        SCOPED_TRACE(c.name);
        const std::string usage = std::string("usage: quarix-diag ") + c.name + " ";

        // --help and -h: the usage first, every option, on standard output.
        for (const char *help : {"--help", "-h"}) {
            const Outcome r = Run({c.name, help});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
            std::set<std::string> wanted(c.options.begin(), c.options.end());
            wanted.insert({"-h", "--help"});
            EXPECT_EQ(OptionsIn(r.out.substr(r.out.find("options:"))), wanted) << r.out;
            EXPECT_EQ(Run({"help", c.name}).out, r.out);
        }
        // Usage errors: one form, on standard error, status 2.
        const std::vector<std::string> unknown = {c.name, "--bogus", "FILE"};
        const std::vector<std::string> &noValue = c.valueless;
        for (const auto &args : {unknown, noValue, c.missingFile}) {
            if (args.empty()) continue;
            const Outcome r = Run(args);
            EXPECT_EQ(r.status, 2) << args.back();
            EXPECT_EQ(r.out, "");
            const std::string first = r.err.substr(0, r.err.find('\n') + 1);
            EXPECT_EQ(first.rfind(std::string("quarix-diag: ") + c.name + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("\n" + usage), std::string::npos) << r.err;
        }
        EXPECT_NE(Run(unknown).err.find("unknown option '--bogus'"), std::string::npos);
        if (!noValue.empty()) {
            const Outcome valueless = Run(noValue);
            EXPECT_NE(valueless.err.find("option '" + noValue.back() + "' needs "), std::string::npos) << valueless.err;
        }
        EXPECT_NE(Run(c.missingFile).err.find(": no FILE given\n"), std::string::npos);

        // A FILE that is not there: status 1, the path named.
        std::vector<std::string> args = c.missingFile;
        args.push_back(missing);
        const Outcome gone = Run(args);
        EXPECT_EQ(gone.status, 1) << gone.err;
        if (Untried(c.name)) continue;
        EXPECT_NE(gone.err.find("quarix-diag: " + missing + ": No such file or directory"), std::string::npos)
            << gone.err;
    }
    if (Untried("plot")) GTEST_SKIP() << kPlotUntried;
}

TEST_F(DiagCliTest, HelpAndVersion) {
    const Outcome help = Run({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(Run({"--help"}).out, help.out);
    // The overview shows every option of every command.
    std::set<std::string> all = {"--help", "--version"};
    for (const CommandCase &c : kCommands) {
        EXPECT_NE(help.out.find(std::string("\n  ") + c.name + " "), std::string::npos) << c.name;
        all.insert(c.options.begin(), c.options.end());
    }
    std::string synopses;  // the lines that show a command, not those that say what it does
    for (std::size_t at = 0; (at = help.out.find("\n  ", at)) != std::string::npos; ++at)
        if (help.out[at + 3] != ' ') synopses += help.out.substr(at, help.out.find('\n', at + 1) - at);
    EXPECT_EQ(OptionsIn(synopses), all) << help.out;

    const Outcome version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    char engine[QUARIX_EC_VERSION_BYTES + 1] = {};
    ASSERT_EQ(QuarixEcVersionGet(engine), 0);
    EXPECT_EQ(version.out, std::string("quarix-diag ") + QUARIX_PACKAGE_VERSION + "\nService version:  " +
                               kSvcServiceVersion + "\nQUARIX echo canceller version:  " + engine + "\n");

    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{}, {"bogus"}, {"help", "bogus"}, {"--version", "x"}}) {
        const Outcome r = Run(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args.back());
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("quarix-diag: ", 0), 0u) << r.err;
    }
    // A command name with an escape sequence is shown without it.
    EXPECT_NE(Run({"\x1b[2J"}).err.find("unknown command '?[2J'"), std::string::npos);
}

// ---- On files the service made ----

// The run of tests/diag/output_test.cpp (the files are shared).
constexpr int kChannels = 2, kFrames = 300, kPriorityFrame = 150;

class DiagCliOnFiles : public DiagCliTest {
protected:
    static void SetUpTestSuite() {
        sim_ = new diagtest::SimFiles(
            diagtest::MakeSimFiles(QUARIXD_SIM_PATH, kChannels, kFrames, {{1, kPriorityFrame}}));
    }
    static void TearDownTestSuite() {
        if (sim_ != nullptr && !sim_->root.empty()) fs::remove_all(sim_->root);
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        DiagCliTest::SetUp();
        ASSERT_EQ(sim_->status, 0);
        ASSERT_EQ(sim_->files.size(), 3u);
    }
    // The shortest file: channel 1's, ended by the priority event.
    static std::string Short() { return sim_->files[1].path.string(); }
    static diagtest::SimFiles *sim_;
};

diagtest::SimFiles *DiagCliOnFiles::sim_ = nullptr;

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A file that is not a diagnostic file says so before the byte detail, in
// every command.
TEST_F(DiagCliOnFiles, NotADiagnosticFile) {
    const fs::path text = scratch_ / "notes.txt";
    std::ofstream(text) << "root:x:0:0:root:/root:/bin/bash\n";
    const std::string png = (scratch_ / "p.png").string();
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"info", text.string()},
             {"csv", text.string()},
             {"wav", text.string(), "-o", scratch_.string()},
             {"replay", text.string()},
             {"plot", text.string(), "-o", png}}) {
        if (Untried(args[0])) continue;
        const Outcome r = Run(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_TRUE(Has(r.err, "quarix-diag: " + text.string() + ": not a diagnostic file: bad record 0 at byte 0: "))
            << args[0] << ": " << r.err;
    }
    if (Untried("plot")) GTEST_SKIP() << kPlotUntried;
}

// Where an output cannot go, each command says so in the same words, before
// it reads a record; a wrong suffix is a usage error alike.
TEST_F(DiagCliOnFiles, OutputNames) {
    const std::string gone = (scratch_ / "gone").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"wav", Short(), "-o", gone}, 1, "quarix-diag: " + gone + ": no such directory"},
        {{"replay", Short(), "-o", gone + "/r.wav"}, 1, "quarix-diag: " + gone + "/r.wav: no such directory: " + gone},
        {{"plot", Short(), "-o", gone + "/p.png"}, 1, "quarix-diag: " + gone + "/p.png: no such directory: " + gone},
        {{"replay", Short(), "-o", (scratch_ / "r.mp3").string()}, 2, "the WAV file must end in .wav: "},
        {{"plot", Short(), "-o", (scratch_ / "p.jpg").string()}, 2, "the picture must end in .png or .svg: "},
        {{"wav", Short(), "-o", (scratch_ / "w.wav").string()}, 2, "-o takes the directory to write in"},
        {{"replay", Short(), "-o", scratch_.string()}, 2, "the WAV file must end in .wav: "},
    };
    for (const Case &c : cases) {
        const Outcome r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_TRUE(Has(r.err, c.says)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // No refused output was written: only the runs' own stdout and stderr.
    for (const fs::directory_entry &e : fs::directory_iterator(scratch_)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "stdout" || name == "stderr") << "written: " << name;
    }
}

// replay reads its input once: from a pipe or a FIFO it replays as from the
// file itself.
TEST_F(DiagCliOnFiles, ReplayReadsAPipeAndAFifo) {
    const Outcome direct = Run({"replay", Short()});
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_TRUE(Has(direct.out, "replayed Sout equals the recorded Sout")) << direct.out;
    // Past the name and the channel, which a name not the daemon's leaves unknown.
    const std::string report = direct.out.substr(direct.out.find('\n', direct.out.find('\n') + 1));
    const std::string unknown = "\n  channel unknown: not a name the daemon gives its files";

    const Outcome piped = RunDiag({"replay", "/dev/stdin"}, scratch_, nullptr, Short());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "/dev/stdin" + unknown + report);

    const fs::path fifo = scratch_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&fifo] {
        std::ofstream(fifo, std::ios::binary) << std::ifstream(Short(), std::ios::binary).rdbuf();
    });
    const Outcome fromFifo = Run({"replay", fifo.string()});
    writer.join();
    EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
    EXPECT_EQ(fromFifo.out, fifo.string() + unknown + report);
}

// Output that cannot be written is status 1 in every command, said once.
TEST_F(DiagCliOnFiles, AFullStandardOutputFails) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string png = (scratch_ / "p.png").string();
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"info", Short()},
             {"info", "--json", Short()},
             {"csv", Short()},
             {"wav", Short(), "-o", scratch_.string()},
             {"replay", Short()},
             {"plot", Short(), "-o", png},
             {"replay", "--help"},
             {"help"},
             {"--version"}}) {
        if (Untried(args[0])) continue;
        const Outcome r = RunDiag(args, scratch_, nullptr, "/dev/null", "/dev/full");
        EXPECT_EQ(r.status, 1) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_TRUE(Has(r.err, "could not write the standard output")) << r.err;
    }
    if (Untried("plot")) GTEST_SKIP() << kPlotUntried;
}

// Control characters of a file name never reach a terminal: every output and
// message shows them as '?'.
TEST_F(DiagCliOnFiles, FileNamesPrintedSafely) {
    const fs::path odd = scratch_ / "a\x1b[2Jb\tc.sec";
    fs::copy_file(Short(), odd);
    const fs::path dir = scratch_ / "out\x1b]0;x\x07";
    fs::create_directory(dir);
    const std::string shown = (scratch_ / "a?[2Jb?c.sec").string();
    const fs::path gone = scratch_ / "gone\x1b[1m.sec";
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"info", odd.string()},
             {"wav", odd.string(), "-o", dir.string()},
             {"replay", odd.string(), "-o", (dir / "r\x1b.wav").string()},
             {"plot", odd.string(), "-o", (dir / "p\x1b.png").string()},
             {"csv", gone.string()},
             {"info", gone.string()},
             {"replay", odd.string(), "--config", gone.string()}}) {
        if (Untried(args[0])) continue;
        const Outcome r = Run(args);
        for (const std::string *text : {&r.out, &r.err})
            for (char c : *text)
                EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
                    << args[0] << ": " << *text;
        EXPECT_TRUE(Has(r.out + r.err, "?")) << r.out << r.err;
    }
    EXPECT_EQ(Run({"info", odd.string()}).out.rfind(shown + "\n", 0), 0u);
    if (Untried("plot")) GTEST_SKIP() << kPlotUntried;
}

}  // namespace
