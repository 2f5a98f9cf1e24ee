// The i386 test programs run under a user-mode emulator on machines whose
// kernel cannot execute 32-bit programs (the build names it in
// QUARIX_TEST_EMULATOR, empty otherwise).  Programs that a test starts run
// under the same emulator, and the few hardware details an emulator does not
// model are skipped there, visibly.
#ifndef QUARIX_TESTS_EMULATOR_H
#define QUARIX_TESTS_EMULATOR_H

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef QUARIX_TEST_EMULATOR
#define QUARIX_TEST_EMULATOR ""
#endif

namespace quarix::test {

inline constexpr const char kEmulator[] = QUARIX_TEST_EMULATOR;

inline bool UnderEmulator() { return kEmulator[0] != '\0'; }

// Replaces the process with program and args (argv[0] is the program), through
// the emulator when the build has one; exits with 127 when that fails.
[[noreturn]] inline void ExecProgram(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    if (UnderEmulator()) argv.push_back(const_cast<char *>(kEmulator));
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Runs program with args to its end, standard input from /dev/null, standard
// output and error into the file output; its exit status, or -1 when it did not
// start or ended by a signal.
inline int RunProgramInto(const std::string &program, const std::vector<std::string> &args,
                          const std::string &output) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
        dup2(out, 1);
        dup2(out, 2);
        ExecProgram(program, args);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quarix::test

#endif  // QUARIX_TESTS_EMULATOR_H
