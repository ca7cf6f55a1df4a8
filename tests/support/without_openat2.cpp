// Runs a program as a container whose system call filter does not know openat2 runs it: the
// filter answers ENOSYS to openat2 and lets every other call through, for the program and all it
// starts. Tests run the opening-beneath table and the confined stage through it, so that they
// take the stepwise walk the stage falls back to there.
//
//   without_openat2 PROGRAM [ARGUMENT...]

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "name this machine's AUDIT_ARCH_ value"
#endif

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: without_openat2 PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    sock_filter program[] = {
        // Calls of another architecture's numbering pass: their numbers mean other calls.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without privileges a filter may only be installed by a process that gains none by exec.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
        std::fprintf(stderr, "without_openat2: installing the filter failed: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // The filter must be what the program meets: openat2 now answers ENOSYS.
    open_how how{};
    how.flags = O_RDONLY;
    if (syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) >= 0 || errno != ENOSYS) {
        std::fprintf(stderr, "without_openat2: openat2 still answers\n");
        return 1;
    }
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "without_openat2: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
