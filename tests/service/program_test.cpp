// quarixd and quarixd-sim run as programs: the command line against the real
// program (never in daemon mode, never with "-d": its paths are the real ones),
// and console runs of the service on the simulated card.  The daemon runs are
// in daemon_test.cpp.
#include <gtest/gtest.h>
#include <openssl/opensslv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/emulator.h"

namespace {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, -1 when the program did not exit
};

// Runs program with args, standard input from /dev/null; collects standard
// output and standard error.  A program that would wait for ever gets SIGALRM
// after alarmSeconds (none when 0).
Outcome RunProgram(const std::string &program, const std::vector<std::string> &args,
                   unsigned alarmSeconds = 0) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    std::FILE *errors = std::tmpfile();
    if (errors == nullptr) return {};
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, 0);
        dup2(fileno(errors), 2);
        dup2(pipeFds[1], 1);
        if (alarmSeconds != 0) alarm(alarmSeconds);
        quarix::test::ExecProgram(program, args);
    }
    close(pipeFds[1]);
    Outcome outcome;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        outcome.out.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    std::rewind(errors);
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, errors)) > 0;) {
        outcome.err.append(buffer, got);
    }
    std::fclose(errors);
    return outcome;
}

std::string TempDir(const char *name) {
    std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

const std::string kUsage =
    "\nquarixd - Velmaro echo cancellation service for Zaptel.\n\n"
    "Usage:\n"
    "      $ quarixd [ -c NUM ] [ -f CONFIG ] [ -v ] [ -l ] [ -x ]\n\n"
    "Options:\n"
    "      -?         display this help text\n"
    "      -h         display this help text\n"
    "      -c NUM     process NUM channels, default is 8\n"
    "      -f CONFIG  read channel config from CONFIG file instead of /etc/quarixd.conf\n"
    "      -v         display the version information for this program\n"
    "      -l         display the legal information for this program\n"
    "      -x         run quarixd in debug mode, the server will not detach from the console\n\n";

const std::string kNeedValid = "ERROR:  Need valid number to 'c' option, 1 to 16 channels\n";
const std::string kTooMany = "ERROR:  Cannot open more then 16 channels\n";

struct CommandCase {
    std::vector<std::string> args;
    std::string out;
};

TEST(QuarixdCommandLine, EndingOptionsPrintExactlyAndExit1) {
    const std::vector<CommandCase> cases = {
        {{"-c", "17"}, kTooMany},
        {{"-c", "-1"}, kNeedValid},
        {{"-c", "abc"}, kNeedValid},
        {{"-c", "99", "-v"}, kTooMany},
        // Counts beyond the range of int saturate, on every build; "-h" ends
        // the program should one be taken for a small count.
        {{"-c", "4294967297", "-h"}, kTooMany},
        {{"-c", "-4294967296", "-h"}, kNeedValid},
        {{"-h"}, kUsage},
        {{"-?"}, kUsage},
        {{"-z"}, kUsage},
        {{"-c"}, kUsage},
        {{"-x", "-h", "-c", "17"}, kUsage},
        {{"-f", "/nonexistent/quarixd-test.conf"},
         "\nERROR:  Channel configuration file '/nonexistent/quarixd-test.conf' could not be "
         "opened!\n"},
        {{"-l"},
         "\nquarixd, the Velmaro echo cancellation service.\n"
         "Copyright (C) 2007 Velmaro.  All rights reserved.\n\n"
         "This product includes software developed by the OpenSSL Project\n"
         "for use in the OpenSSL Toolkit (http://www.openssl.org/).\n"
         "Copyright (c) 1998-2006 The OpenSSL Project.  All rights reserved.\n\n"},
    };
    for (const CommandCase &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = RunProgram(QUARIXD_PATH, c.args);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.status, 1);
    }
}

TEST(QuarixdCommandLine, VersionComesBeforeALaterBadCount) {
#if defined(__x86_64__)
    const std::string architecture = "x86-64";
#else
    const std::string architecture = "x86";
#endif
    const Outcome o = RunProgram(QUARIXD_PATH, {"-v", "-c", "99"});
    const std::regex version(
        "\nService version:  QUARIX8-01\\.03\\.00-PR \\(" + architecture +
        "\\), built on [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
        "QUARIX echo canceller version:  QUARIX-01\\.04\\.00-PR\n"
        "OpenSSL toolkit:  " +
        std::regex_replace(std::string(OPENSSL_VERSION_TEXT), std::regex("[.()]"), "\\$&") +
        "\n\n");
    EXPECT_TRUE(std::regex_match(o.out, version)) << o.out;
    EXPECT_EQ(o.status, 1);
}

// A configuration file with errors: the reader's messages on standard error,
// the summary on standard output, status 1, before anything starts.  (That a
// good file's values reach the card shows in ConsoleRunOfTwoChannels.)
TEST(QuarixdCommandLine, FaultyConfigurationFileIsRefused) {
    const std::string dir = TempDir("quarix-conf");
    ASSERT_FALSE(dir.empty());
    const std::string config = dir + "/faulty.conf";
    std::ofstream(config) << "# two faults\ntaillength=20\nchannel=1\nbogus=1\n";
    const Outcome o = RunProgram(QUARIXD_PATH, {"-x", "-c", "2", "-f", config});
    EXPECT_EQ(o.err, "line 2: Invalid value '20' for tail length.\nline 4: Unknown keyword 'bogus'\n");
    EXPECT_EQ(o.out, "\nERROR: configuration file '" + config + "'\n");
    EXPECT_EQ(o.status, 1);
    std::filesystem::remove_all(dir);
}

std::string CouldNotOpen(const std::string &path) {
    return "\nERROR:  Channel configuration file '" + path + "' could not be opened!\n";
}

// Only a regular file read to its end is a configuration: a directory, a FIFO
// (which must not hold up the start) and a file whose reading fails are
// refused as files that cannot be opened, also at the default path.
TEST(QuarixdCommandLine, ConfigurationThatCannotBeReadIsRefused) {
    const std::string dir = TempDir("quarix-conf-kinds");
    ASSERT_FALSE(dir.empty());
    const std::string fifo = dir + "/fifo.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A regular file whose first read fails (EIO): the process's memory.
    for (const std::string &path : {dir, fifo, std::string("/proc/self/mem")}) {
        SCOPED_TRACE(path);
        const Outcome o = RunProgram(QUARIXD_PATH, {"-x", "-c", "1", "-f", path}, 20);
        EXPECT_EQ(o.out, CouldNotOpen(path));
        EXPECT_EQ(o.status, 1);
    }
    const std::string defaultPath = dir + "/etc/quarixd.conf";
    std::filesystem::create_directories(defaultPath);
    const Outcome o = RunProgram(QUARIXD_SIM_PATH, {"--root", dir, "--fast", "--engine", "pass",
                                                    "--quiet", "--", "-x", "-c", "1"});
    EXPECT_EQ(o.out, CouldNotOpen(defaultPath));
    EXPECT_EQ(o.status, 1);
    std::filesystem::remove_all(dir);
}

// Console runs of the real program on a machine without the card: every
// channel reports that its device cannot be opened, the rest is exact.
TEST(QuarixdCommandLine, ChannelCountOnTheConsole) {
    std::ifstream listing("/proc/devices");
    const std::string devices((std::istreambuf_iterator<char>(listing)), {});
    if (std::regex_search(devices, std::regex("\\n *[0-9]+ quarix\\n")) ||
        std::filesystem::exists("/etc/quarixd.conf")) {
        GTEST_SKIP() << "this machine has a card or a configuration of its own";
    }
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"-c", "4x", "-x"}, 4}, {{"-c", "0", "-x"}, 8}, {{"-x", "-c", "16"}, 16}};
    for (const auto &[args, channels] : cases) {
        SCOPED_TRACE(args[1]);
        const Outcome o = RunProgram(QUARIXD_PATH, args);
        std::string rest;
        int failures = 0;
        std::istringstream lines(o.out);
        const std::regex openFailure(
            "ERROR:  could not open handle to device /dev/quarix([0-9]+) \\(quarix module not "
            "loaded\\?\\)");
        std::vector<bool> seen(channels, false);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_match(line, m, openFailure)) {
                const int channel = std::stoi(m[1]);
                ASSERT_LT(channel, channels);
                EXPECT_FALSE(seen[channel]);
                seen[channel] = true;
                ++failures;
            } else {
                rest += line + "\n";
            }
        }
        EXPECT_EQ(failures, channels);
        EXPECT_EQ(rest, "\nVelmaro echo canceller started (" + std::to_string(channels) +
                            " channel(s))\nHit <enter> to terminate..\nDone!\n");
        EXPECT_EQ(o.status, 0);
    }
}

// "-d" makes the diagnostic directory before "-h" ends the program: run on
// the simulated card, whose paths lie under a root of the test's own.
TEST(QuarixdSim, DiagnosticOptionMakesTheDirectoryBeforeUsage) {
    const std::string root = TempDir("quarix-sim-d");
    ASSERT_FALSE(root.empty());
    const Outcome o = RunProgram(QUARIXD_SIM_PATH, {"--root", root, "--", "-d", "-h"});
    EXPECT_EQ(o.out, kUsage);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(root + "/tmp/velmaro"));
    std::filesystem::remove_all(root);
}

TEST(QuarixdSim, StandardInputAtEndOfFileEndsAtTheFirstStep) {
    const Outcome o = RunProgram(QUARIXD_SIM_PATH, {"--fast", "--engine", "pass", "--quiet", "--", "-x",
                                             "-c", "2"});
    EXPECT_EQ(o.out,
              "\nVelmaro echo canceller started (2 channel(s))\nHit <enter> to terminate..\nDone!\n");
    EXPECT_EQ(o.status, 0);
}

// Channels that take longer than the second of the shutdown wait to leave
// (closing a device takes 10 s, far beyond the wait even on a loaded
// machine) are reported each, and the program still ends with its status
// while they are on their way out.
TEST(QuarixdSim, ChannelsThatDoNotLandAreReported) {
    const Outcome o = RunProgram(QUARIXD_SIM_PATH, {"--fast", "--engine", "pass", "--quiet", "--frames",
                                                    "20", "--enter-when-done", "--slow-close", "10000",
                                                    "--", "-x", "-c", "2"});
    EXPECT_EQ(o.out,
              "\nVelmaro echo canceller started (2 channel(s))\nHit <enter> to terminate..\nDone!\n"
              "\nERROR:  Channel thread #0 did not land...\n"
              "\nERROR:  Channel thread #1 did not land...\n");
    EXPECT_EQ(o.status, 0);
}

// A start that fails after the options ends with exit status 1, and no
// channel is started.
TEST(QuarixdSim, RefusedSchedulingEndsTheStartWithStatus1) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-r", "\nERROR:  Unable to set high priority\n"},
        {"-x", "\nERROR:  Unable to set normal priority\n"}};
    for (const auto &[option, text] : cases) {
        SCOPED_TRACE(option);
        const Outcome o = RunProgram(QUARIXD_SIM_PATH, {"--fast", "--engine", "pass",
                                                        "--refuse-scheduling", "--", "-x", option,
                                                        "-c", "2"});
        EXPECT_EQ(o.out, text);
        EXPECT_EQ(o.status, 1);
    }
}

// Device paths are never cut short: under a root where channel 1's device path
// is 255 characters long, channels 10 and 11 still open their own devices.
TEST(QuarixdSim, EveryChannelOpensItsOwnDeviceUnderALongRoot) {
    const std::string base = TempDir("quarix-long-root");
    ASSERT_FALSE(base.empty());
    const std::string root = base + "/" + std::string(255 - 13 - base.size(), 'r');
    ASSERT_EQ((root + "/dev/quarix1").size(), 255u);
    const Outcome o = RunProgram(QUARIXD_SIM_PATH,
                                 {"--root", root, "--fast", "--engine", "pass", "--frames", "20",
                                  "--enter-when-done", "--", "-x", "-c", "12"},
                                 60);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.find("could not open handle"), std::string::npos) << o.out;
    for (int channel = 0; channel < 12; ++channel) {
        const std::string head = "channel " + std::to_string(channel) + " (";
        const size_t at = o.out.find("\n" + head);
        ASSERT_NE(at, std::string::npos) << head;
        EXPECT_EQ(o.out.find("  frames read          ", at),
                  o.out.find("  frames read          20\n", at))
            << head;
    }
    std::filesystem::remove_all(base);
}

// Every value of the simulator's own options is checked, also before "--":
// one out of its range, or a root that is no directory, gets the usage on
// standard error and status 2, before anything runs.
TEST(QuarixdSim, BadOptionValuesGetTheUsage) {
    const std::string dir = TempDir("quarix-sim-options");
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/file";
    std::ofstream(file) << "keep me";
    const std::vector<std::vector<std::string>> cases = {
        {"--frame-samples", "0"},
        {"--frame-samples", "-5"},
        {"--frame-samples", "161"},
        {"--frame-samples", "16x"},
        {"--frames", "0"},
        {"--frames", "-3"},
        {"--frames", "20000000"},  // 3.2e9 samples a channel
        {"--frame-samples", "100", "--frames", "21474837"},
        {"--frames", "99999999999999999999"},
        {"--seconds", "0"},
        {"--seconds", "nan"},
        {"--seconds", "1e9"},
        {"--seconds", "1e-9"},                          // not one frame
        {"--frame-samples", "160", "--seconds", "0.006"},  // 48 samples: no frame either
        {"--frames", "10", "--seconds", "1e-9"},            // refused also where --frames decides
        {"--seconds", "1e-9", "--frames", "10"},
        {"--reinit-every", "0"},
        {"--reinit-every", "-1"},
        {"--reinit-every", "4294967296"},
        {"--reinit-every", "4294967297"},
        {"--reinit-every", "18446744073709551617"},
        {"--reinit-every", "4x"},
        {"--priority", "0:-1"},
        {"--priority", "0:0"},
        {"--priority", "0:4294967296"},
        {"--priority", "16:5"},
        {"--priority", "-1:5"},
        {"--priority", "0:5:junk"},
        {"--priority", "0:5x"},
        {"--priority", "0"},
        {"--priority", ":5"},
        {"--missing-node", "x"},
        {"--missing-node", "16"},
        {"--slow-close", "-1"},
        {"--root", file},
        {"--root", file + "/sub"},
    };
    for (std::vector<std::string> args : cases) {
        std::string shown;
        for (const std::string &a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        args.insert(args.end(), {"--fast", "--engine", "pass", "--", "-x", "-c", "1"});
        const Outcome o = RunProgram(QUARIXD_SIM_PATH, args, 20);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        const std::string usage = "usage: quarixd-sim [--root DIR]";
        EXPECT_EQ(o.err.compare(0, usage.size(), usage) == 0 ||
                      o.err.find("\n" + usage) != std::string::npos,
                  true)
            << o.err;
    }
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me");
    std::filesystem::remove_all(dir);
}

// With --seconds and --frames both in range (here a second's length of one
// frame), --frames decides the run's length, whichever came first.
TEST(QuarixdSim, FramesDecideTheLengthOverSeconds) {
    const std::vector<std::vector<std::string>> cases = {{"--seconds", "0.02", "--frames", "12"},
                                                         {"--frames", "12", "--seconds", "0.02"}};
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(args[0]);
        args.insert(args.end(), {"--fast", "--engine", "pass", "--enter-when-done", "--", "-x", "-c", "1"});
        const Outcome o = RunProgram(QUARIXD_SIM_PATH, args);
        EXPECT_EQ(o.status, 0);
        EXPECT_NE(o.out.find("  frames read          12\n"), std::string::npos) << o.out;
    }
}

std::vector<int16_t> ReadSamples(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), 2 * samples.size());
    return samples;
}

std::vector<std::string> ReadLines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Two channels on the pass-through engine, 150 frames of 160 samples, a
// priority event before frame 120 on channel 1; Enter once all is played.
TEST(QuarixdSim, ConsoleRunOfTwoChannels) {
    const std::string root = TempDir("quarix-sim-run");
    ASSERT_FALSE(root.empty());
    const std::string config = root + "/run.conf";
    std::ofstream(config) << "taillength=128\ndefaulterl=-3\nchannel=2\n";
    const std::string dump = root + "/dump";
    const Outcome o = RunProgram(QUARIXD_SIM_PATH,
                          {"--root", root + "/card", "--fast", "--engine", "pass", "--frames", "150",
                           "--frame-samples", "160", "--priority", "1:120", "--near-end",
                           "--enter-when-done", "--dump", dump, "--", "-x", "-c", "2", "-f", config});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("\nVelmaro echo canceller started (2 channel(s))\n"
                          "Hit <enter> to terminate..\nDone!\n",
                          0),
              0u)
        << o.out;

    const std::vector<std::vector<std::pair<unsigned, int>>> settings = {
        {{0, 64}, {1, 0}, {2, 9}, {3, 0}, {4, 0}}, {{0, 128}, {1, 0}, {2, -3}, {3, 0}, {4, 0}}};
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const std::string base = dump + "/chan" + std::to_string(channel);
        const std::vector<std::string> events = ReadLines(base + ".events");
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "open");
        EXPECT_EQ(events.back(), "close");
        std::vector<std::pair<unsigned, int>> requests;
        int reads = 0;
        int priorities = 0;
        int statistics = 0;
        for (size_t i = 0; i < events.size(); ++i) {
            const std::string &e = events[i];
            unsigned k = 0;
            int value = 0;
            if (std::sscanf(e.c_str(), "ioctl %u %d", &k, &value) == 2) {
                if (k <= 4) {
                    requests.emplace_back(k, value);
                } else {
                    // Statistics: 5 to 10 in order, right after the answer of
                    // every 50th frame.
                    ASSERT_GE(i, 1u + (k - 5));
                    EXPECT_EQ(events[i - 1 - (k - 5)], "write 320") << e;
                    EXPECT_EQ(reads % 50, 0) << e;
                    ++statistics;
                }
            }
            if (e == "read 640") {
                ++reads;
                ASSERT_LT(i + 1, events.size());
                EXPECT_EQ(events[i + 1], "write 320");
            }
            if (e.rfind("poll PRI", 0) == 0) {
                ++priorities;
                EXPECT_EQ(reads, 119);  // before frame 120
                ASSERT_LT(i + 1, events.size());
                EXPECT_EQ(events[i + 1].rfind("poll", 0), 0u);  // no read in that pass
            }
            if (i > 0) {
                EXPECT_NE(e.rfind("open", 0), 0u);
            }
        }
        EXPECT_EQ(reads, 150);
        EXPECT_EQ(priorities, channel == 1 ? 1 : 0);
        EXPECT_EQ(requests, settings[channel]);
        EXPECT_EQ(statistics, 3 * 6);

        const std::vector<int16_t> sin = ReadSamples(base + ".sin");
        const std::vector<int16_t> sout = ReadSamples(base + ".sout");
        ASSERT_EQ(sin.size(), 24000u);
        ASSERT_EQ(sout.size(), 24000u);
        // Sin 64 samples late, the first 64 zero; the new instance of
        // channel 1 starts at sample 119 * 160 with the engine's held block
        // empty, so 32 samples one block later are zero.
        const size_t restart = 119 * 160;
        size_t wrong = 0;
        for (size_t t = 0; t < sout.size(); ++t) {
            int16_t want = t < 64 ? 0 : sin[t - 64];
            if (channel == 1 && t >= restart + 32 && t < restart + 64) want = 0;
            if (sout[t] != want) ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_NE(o.out.find("  frames read          150\n  Sout samples         24000\n"),
              std::string::npos);
    EXPECT_NE(o.out.find("\n  channel 0: latency  64 samples, echo reduction   0.0 dB over the run,   0.0 dB "
                         "after 2 s, near end kept   0.0 dB\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("  statistics reports   3\n"), std::string::npos);
    EXPECT_EQ(o.out.find("CPU time"), std::string::npos);  // only in real time
    std::filesystem::remove_all(root);
}

// "--reinit-every 4" on two channels of 10 frames: channel 0 before frames 4
// and 8, channel 1 half a period later, before frames 2, 6 and 10.  In real
// time the summary ends with the process's cost per channel-second.
TEST(QuarixdSim, ReinitScheduleIsStaggeredAndRealTimeShowsTheCost) {
    const Outcome o = RunProgram(QUARIXD_SIM_PATH, {"--engine", "pass", "--frames", "10", "--frame-samples",
                                                    "40", "--reinit-every", "4", "--enter-when-done", "--",
                                                    "-x", "-c", "2"});
    EXPECT_EQ(o.status, 0);
    const std::regex perChannel(
        "channel 0 [^\n]*\n  frames read          10\n  Sout samples         400\n"
        "  priority events      2\n(.|\n)*channel 1 [^\n]*\n  frames read          10\n"
        "  Sout samples         400\n  priority events      3\n");
    EXPECT_TRUE(std::regex_search(o.out, perChannel)) << o.out;
    const std::regex cost(R"re(\nWhole process: [0-9]+ us of CPU time \(user \+ system\) per )re"
                          R"re(channel-second of signal \([0-9.]+ s for 0\.1 channel-seconds\)\n$)re");
    EXPECT_TRUE(std::regex_search(o.out, cost)) << o.out;
    for (const char *bad : {"0", "-4", "4x", ""}) {
        EXPECT_EQ(RunProgram(QUARIXD_SIM_PATH, {"--reinit-every", bad, "--", "-x"}).status, 2) << bad;
    }
}

}  // namespace
