// The i386 test programs run under a user-mode emulator on machines whose
// kernel cannot execute 32-bit programs (the build names it in
// QUARIX_TEST_EMULATOR, empty otherwise).  Programs that a test starts run
// under the same emulator, and the few hardware details an emulator does not
// model are skipped there, visibly.
#ifndef QUARIX_TESTS_EMULATOR_H
#define QUARIX_TESTS_EMULATOR_H

#include <string>
#include <vector>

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

}  // namespace quarix::test

#endif  // QUARIX_TESTS_EMULATOR_H
