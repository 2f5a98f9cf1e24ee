// What `cmake --install` makes of the service: the sample configuration read
// with the daemon's own reader, the tree installed, the systemd unit (checked
// by systemd-analyze, and the daemon's behaviour that the unit relies on) and
// the manual pages (rendered by groff, and held against the programs' own
// usage texts).
#include "service/config_file.h"
#include "service/svc_channel.h"
#include "service/svc_context.h"
#include "tests/emulator.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kPackaging = QUARIX_PACKAGING_DIR;
const std::string kBuild = QUARIX_BUILD_DIR;
const std::string kQuarixdPage = kBuild + "/packaging/quarixd.8";
const std::string kDiagPage = kBuild + "/packaging/quarix-diag.1";

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A directory of its own under the temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quarix-install-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

struct Outcome {
    int status = -1;     // exit status; -1 when it did not start or was killed
    std::string output;  // standard output and error together
};

// Runs a program of this machine (not one of the build's: no emulator) with
// environment variables set (or removed, with an empty value), standard input
// from /dev/null.  Status 127: the program was not found.
Outcome RunHost(const std::vector<std::string> &argv, const std::vector<std::pair<std::string, std::string>> &env,
                const std::string &scratch) {
    const std::string outputPath = scratch + "/run-output.txt";
    Outcome run;
    const pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
        dup2(out, 1);
        dup2(out, 2);
        for (const auto &[name, value] : env) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.output = ReadFile(outputPath);
    return run;
}

// One of the build's programs (under the build's emulator, if any).
Outcome RunBuilt(const std::string &program, const std::vector<std::string> &args, const std::string &scratch) {
    const std::string outputPath = scratch + "/built-output.txt";
    Outcome run;
    run.status = quarix::test::RunProgramInto(program, args, outputPath);
    run.output = ReadFile(outputPath);
    return run;
}

// `cmake --install` of this build into prefix (under destdir when not empty).
// Installs of the test's processes go one at a time: they share the build's
// install manifest.
Outcome Install(const std::string &prefix, const std::string &destdir, const std::string &scratch) {
    const std::string lockPath = kBuild + "/packaging/install-test.lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) flock(lock, LOCK_EX);
    const std::vector<std::pair<std::string, std::string>> env = {{"DESTDIR", destdir}};
    Outcome run = RunHost({QUARIX_CMAKE_COMMAND, "--install", kBuild, "--prefix", prefix}, env, scratch);
    if (lock >= 0) close(lock);
    return run;
}

// Every file under root, as paths relative to it, in order.
std::vector<std::string> FilesUnder(const std::string &root) {
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The value of the unit's first line "key=...", or "(none)".
std::string UnitValue(const std::string &unit, const std::string &key) {
    for (const std::string &line : Lines(unit)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "(none)";
}

// ---------------------------------------------------------------------------
// The sample configuration

// Reads text with the daemon's reader over records; the errors it wrote.
std::string ReadConfig(const std::string &text, SvcContext *context, int *errorCount) {
    std::FILE *file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    char *errorText = nullptr;
    std::size_t errorBytes = 0;
    std::FILE *errors = open_memstream(&errorText, &errorBytes);
    SvcConfigReset(errors);
    context->configFile = file;
    EXPECT_TRUE(SvcConfigParse(context));
    std::fclose(file);
    context->configFile = nullptr;
    std::fclose(errors);
    *errorCount = svcConfigErrorCount;
    SvcConfigReset();
    std::string written(errorText, errorBytes);
    std::free(errorText);
    return written;
}

void ExpectStartDefaults(const SvcChannelRec &record, int channel) {
    SvcChannelRec expected{};
    SvcChannelDefaults(expected);
    EXPECT_EQ(record.tailLength, expected.tailLength) << "channel " << channel;
    EXPECT_EQ(record.defaultErl, expected.defaultErl) << "channel " << channel;
    EXPECT_EQ(record.rinAnr, expected.rinAnr) << "channel " << channel;
    EXPECT_EQ(record.soutAnr, expected.soutAnr) << "channel " << channel;
}

// The file as installed: the daemon runs every channel as with no file.  It
// states those values itself for all 16 channels, so that editing its
// numbers acts on every channel: records that did not hold the defaults
// before the file get them from it.
TEST(SampleConfiguration, RunsEveryChannelAsWithoutAFile) {
    const std::string text = ReadFile(kPackaging + "/quarixd.conf");
    ASSERT_FALSE(text.empty());
    for (const bool startFromDefaults : {true, false}) {
        SCOPED_TRACE(startFromDefaults ? "records with the start-up defaults" : "records of zeros");
        auto context = std::make_unique<SvcContext>();
        if (startFromDefaults) {
            for (SvcChannelRec &record : context->channelRecords) SvcChannelDefaults(record);
        }
        int errorCount = -1;
        EXPECT_EQ(ReadConfig(text, context.get(), &errorCount), "");
        EXPECT_EQ(errorCount, 0);
        for (int j = 0; j < kSvcMaxChannels; ++j) ExpectStartDefaults(context->channelRecords[j], j);
    }
}

// The examples that the file gives as comments ("#keyword=value") are
// accepted once their "#" is removed.
TEST(SampleConfiguration, ExamplesAreAcceptedUncommented) {
    const std::regex example(R"(^#([A-Za-z]+\s*=.*)$)");
    std::string text;
    int examples = 0;
    for (const std::string &line : Lines(ReadFile(kPackaging + "/quarixd.conf"))) {
        std::smatch m;
        if (std::regex_match(line, m, example)) {
            text += m[1].str() + "\n";
            ++examples;
        } else {
            text += line + "\n";
        }
    }
    ASSERT_GT(examples, 0) << "the file shows no example";
    auto context = std::make_unique<SvcContext>();
    int errorCount = -1;
    EXPECT_EQ(ReadConfig(text, context.get(), &errorCount), "");
    EXPECT_EQ(errorCount, 0);
}

// ---------------------------------------------------------------------------
// The install

// The Debian layout: prefix /usr, into a throwaway root.  Exactly these
// files: the two programs and no test program, the configuration in /etc,
// the unit in /lib/systemd/system naming the installed paths.
TEST(Install, PrefixUsrPutsTheConfigurationInEtcAndTheUnitInLib) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string root = scratch.path() + "/root";
    const Outcome install = Install("/usr", root, scratch.path());
    ASSERT_EQ(install.status, 0) << install.output;

    const std::vector<std::string> expected = {
        "etc/default/quarixd",
        "etc/quarixd.conf",
        "lib/systemd/system/quarixd.service",
        "usr/bin/quarix-diag",
        "usr/lib/sysusers.d/quarixd.conf",
        "usr/lib/tmpfiles.d/quarixd.conf",
        "usr/sbin/quarixd",
        "usr/share/doc/quarixd/README.md",
        "usr/share/doc/quarixd/docs/diag-call.png",
        "usr/share/man/man1/quarix-diag.1",
        "usr/share/man/man8/quarixd.8",
    };
    EXPECT_EQ(FilesUnder(root), expected);

    for (const char *program : {"usr/sbin/quarixd", "usr/bin/quarix-diag"}) {
        EXPECT_EQ(access((root + "/" + program).c_str(), X_OK), 0) << program;
    }
    EXPECT_EQ(ReadFile(root + "/etc/quarixd.conf"), ReadFile(kPackaging + "/quarixd.conf"));
    EXPECT_EQ(ReadFile(root + "/etc/default/quarixd"), ReadFile(kPackaging + "/quarixd.default"));
    const std::string unit = ReadFile(root + "/lib/systemd/system/quarixd.service");
    EXPECT_EQ(UnitValue(unit, "ExecStart"), "/bin/sh -c '/usr/sbin/quarixd $$QUARIXD_OPTIONS; exit $$?'");
    EXPECT_EQ(UnitValue(unit, "PIDFile"), "/run/quarixd.pid");
    EXPECT_EQ(ReadFile(root + "/usr/lib/sysusers.d/quarixd.conf"), ReadFile(kPackaging + "/quarixd.sysusers"));
    EXPECT_EQ(ReadFile(root + "/usr/lib/tmpfiles.d/quarixd.conf"), ReadFile(kPackaging + "/quarixd.tmpfiles"));
    EXPECT_EQ(UnitValue(unit, "EnvironmentFile"), "-/etc/default/quarixd");
    EXPECT_EQ(unit.find('@'), std::string::npos) << "a placeholder left in the unit";
}

// systemd-analyze verify on the unit as installed under a prefix of its own
// (so that the program its ExecStart names exists), with the installed
// manual pages on the MANPATH (so that its Documentation= is checked too).
TEST(Install, UnitPassesSystemdAnalyzeVerify) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    // Whether systemd-analyze runs here at all, on a unit with nothing to find.
    const std::string probe = scratch.path() + "/quarix-probe.service";
    std::ofstream(probe) << "[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/sh -c :\n";
    const Outcome probed = RunHost({"systemd-analyze", "verify", probe}, {}, scratch.path());
    if (probed.status == 127) GTEST_SKIP() << "systemd-analyze not found (Debian's package systemd)";
    if (probed.status != 0 || !probed.output.empty()) {
        GTEST_SKIP() << "systemd-analyze verify does not work here (status " << probed.status
                     << ") even on a plain unit: " << probed.output;
    }

    const std::string prefix = scratch.path() + "/prefix";
    const Outcome install = Install(prefix, "", scratch.path());
    ASSERT_EQ(install.status, 0) << install.output;
    const std::string unit = prefix + "/lib/systemd/system/quarixd.service";
    EXPECT_EQ(UnitValue(ReadFile(unit), "ExecStart"),
              "/bin/sh -c '" + prefix + "/sbin/quarixd $$QUARIXD_OPTIONS; exit $$?'");
    const Outcome verify =
        RunHost({"systemd-analyze", "verify", unit}, {{"MANPATH", prefix + "/share/man"}}, scratch.path());
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
}

// ---------------------------------------------------------------------------
// Why the unit starts the daemon through a shell: a child of process 1 (as
// systemd would start it directly) stays the process that was started and
// takes no pid file, so that nothing would stop a second daemon; SIGUSR1
// (the unit's KillSignal) ends it with status 0, SIGTERM with 1.  The daemon
// runs on the simulated card, as the child of a shell that is process 1 of a
// process namespace of its own.  scripts/service-check.sh runs the unit
// itself under systemd.

// The shell of process 1: starts the daemon ("$@" after the root and the
// signal), waits for its first log line, gives a daemon that forks time to
// leave, and reports what it sees.
constexpr char kProcessOneScript[] = R"(
root=$1; sig=$2; shift 2
"$@" >"$root/output.txt" 2>&1 &
pid=$!
tries=0
until grep -q starting "$root/var/log/quarixd.log" 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ]; then echo "no start"; kill -KILL $pid; exit 3; fi
  sleep 0.1
done
sleep 1
if [ -e "$root/var/run/quarixd.pid" ]; then echo "pid file"; fi
if kill -0 $pid 2>/dev/null; then echo "still the started process"; fi
kill -$sig $pid 2>/dev/null
wait $pid
echo "status $?"
)";

TEST(DaemonUnderProcessOne, StaysTheStartedProcessAndStopsOnTheUnitsSignal) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    // A process namespace: as root, or in a user namespace of its own.
    std::vector<std::string> unshare;
    std::string refused;
    for (const std::vector<std::string> &tried :
         {std::vector<std::string>{"unshare", "--pid", "--fork", "--kill-child"},
          std::vector<std::string>{"unshare", "--user", "--map-root-user", "--pid", "--fork", "--kill-child"}}) {
        std::vector<std::string> argv = tried;
        argv.insert(argv.end(), {"/bin/sh", "-c", "exit 0"});
        const Outcome probe = RunHost(argv, {}, scratch.path());
        if (probe.status == 0) {
            unshare = tried;
            break;
        }
        refused += " status " + std::to_string(probe.status) + ": " + probe.output;
    }
    if (unshare.empty()) GTEST_SKIP() << "no process namespace to be had here (unshare --pid)" << refused;
    const struct {
        const char *signal;
        int status;
    } kCases[] = {{"USR1", 0}, {"TERM", 1}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string("SIG") + c.signal);
        const std::string root = scratch.path() + "/" + c.signal;
        ASSERT_TRUE(fs::create_directory(root));
        std::vector<std::string> argv = unshare;
        argv.insert(argv.end(), {"/bin/sh", "-c", kProcessOneScript, "sh", root, c.signal});
        if (quarix::test::UnderEmulator()) argv.push_back(quarix::test::kEmulator);
        for (const char *a : {QUARIXD_SIM_PATH, "--root", root.c_str(), "--seconds", "60", "--quiet", "--", "-c",
                              "1"}) {
            argv.push_back(a);
        }
        const Outcome run = RunHost(argv, {}, scratch.path());
        const std::string log = ReadFile(root + "/var/log/quarixd.log");
        EXPECT_EQ(run.output, "still the started process\nstatus " + std::to_string(c.status) + "\n")
            << "log:\n" << log << "output:\n" << ReadFile(root + "/output.txt");
        EXPECT_NE(log.find(std::string("caught SIG") + c.signal), std::string::npos) << log;
    }
}

// ---------------------------------------------------------------------------
// The manual pages

// groff's warnings, all of them (-ww), fail the page.
TEST(ManualPages, RenderWithoutWarnings) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (const std::string &page : {kQuarixdPage, kDiagPage}) {
        const Outcome run = RunHost({"groff", "-man", "-Tutf8", "-ww", "-z", page}, {}, scratch.path());
        if (run.status == 127) GTEST_SKIP() << "groff not found (Debian's package groff-base)";
        EXPECT_EQ(run.status, 0) << page << ": " << run.output;
        EXPECT_EQ(run.output, "") << page;
    }
}

// A page's source, section by section (.SH and .SS headings), with the
// options of each tagged paragraph (.TP) in it, as the reader sees them
// ("\-\-json" read as "--json", a "=VALUE" dropped).
std::map<std::string, std::set<std::string>> TaggedOptions(const std::string &page) {
    const std::regex escapes(R"(\\f[BIRP]|\\c|\\&|")");
    const std::regex option(R"(^--?[A-Za-z?][A-Za-z0-9-]*)");
    std::map<std::string, std::set<std::string>> sections;
    std::string section;
    bool tagNext = false;
    for (std::string line : Lines(ReadFile(page))) {
        for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
        if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
            section = std::regex_replace(line.substr(4), escapes, "");
            sections[section];
            tagNext = false;
            continue;
        }
        if (line == ".TP") {
            tagNext = true;
            continue;
        }
        if (!tagNext) continue;
        tagNext = false;
        std::istringstream words(std::regex_replace(line, escapes, " "));
        for (std::string word; words >> word;) {
            std::smatch m;
            if (std::regex_search(word, m, option)) sections[section].insert(m.str());
        }
    }
    return sections;
}

// The options a usage text names: every "-x" or "--word" in it.
std::set<std::string> UsageOptions(const std::string &text) {
    const std::regex option(R"((^|[\s\[|])(--?[A-Za-z?][A-Za-z0-9-]*))");
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
        options.insert((*it)[2].str());
    }
    return options;
}

// quarixd(8) documents every option that quarixd's usage text lists (the
// page's own -d and -r, which the usage does not name, besides).
TEST(ManualPages, QuarixdPageDocumentsEveryOptionOfItsUsage) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const Outcome usage = RunBuilt(QUARIXD_PATH, {"-h"}, scratch.path());
    ASSERT_EQ(usage.status, 1) << usage.output;
    std::set<std::string> listed;  // the lines "      -c NUM     process ..."
    const std::regex optionLine(R"(^\s+(-\S)\s)");
    for (const std::string &line : Lines(usage.output)) {
        std::smatch m;
        if (std::regex_search(line, m, optionLine)) listed.insert(m[1].str());
    }
    ASSERT_GE(listed.size(), 5u) << "the usage text reads otherwise than expected:\n" << usage.output;

    const auto sections = TaggedOptions(kQuarixdPage);
    ASSERT_TRUE(sections.count("OPTIONS")) << "no OPTIONS section";
    const std::set<std::string> &documented = sections.at("OPTIONS");
    for (const std::string &o : listed) EXPECT_TRUE(documented.count(o)) << o << " is not in the page's OPTIONS";
    for (const char *o : {"-d", "-r"}) EXPECT_TRUE(documented.count(o)) << o << " is not in the page's OPTIONS";
}

// quarix-diag(1) has a section for every command of `quarix-diag --help` and
// none more, and in each exactly the options of the command's own usage line.
TEST(ManualPages, QuarixDiagPageDocumentsEveryCommandAndItsOptions) {
    TempDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const Outcome help = RunBuilt(QUARIX_DIAG_PATH, {"--help"}, scratch.path());
    ASSERT_EQ(help.status, 0) << help.output;
    std::set<std::string> commands;  // the lines "  info [--json] FILE..."
    const std::regex commandLine(R"(^  ([a-z]+)( |$))");
    for (const std::string &line : Lines(help.output)) {
        std::smatch m;
        if (std::regex_search(line, m, commandLine)) commands.insert(m[1].str());
    }
    ASSERT_GE(commands.size(), 4u) << "the help text reads otherwise than expected:\n" << help.output;

    auto sections = TaggedOptions(kDiagPage);
    for (const std::string &c : commands) {
        EXPECT_TRUE(sections.count(c)) << "no section for the command " << c;
    }
    for (const auto &[name, options] : sections) {
        const bool isCommand = std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
        if (isCommand) {
            EXPECT_TRUE(commands.count(name)) << "a section for " << name << ", not a command";
        }
    }
    for (const std::string &c : commands) {
        SCOPED_TRACE("command " + c);
        // An unknown option: the command's usage line, status 2.
        const Outcome usage = RunBuilt(QUARIX_DIAG_PATH, {c, "--no-such-option"}, scratch.path());
        ASSERT_EQ(usage.status, 2) << usage.output;
        const std::string head = "usage: quarix-diag " + c;
        const std::size_t at = usage.output.find(head);
        ASSERT_NE(at, std::string::npos) << usage.output;
        const std::string usageLine = usage.output.substr(at, usage.output.find('\n', at) - at);
        EXPECT_EQ(sections[c], UsageOptions(usageLine)) << usageLine;
    }
}

}  // namespace
