/* Runs an i386 program under qemu-i386 as a child subreaper.  The emulator
 * refuses prctl(PR_SET_CHILD_SUBREAPER) to the programs it runs, and the daemon
 * tests need it to wait for the daemons they start; the setting survives
 * execve, so it is made here, natively, before the emulator starts.
 * Usage: i386-emulator PROGRAM [ARG...] */
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        perror("i386-emulator: prctl");
        return 127;
    }
    argv[0] = (char *)"qemu-i386";
    execvp(argv[0], argv);
    perror("i386-emulator: qemu-i386");
    return 127;
}
