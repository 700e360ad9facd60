// Runs a program as on a file system without unnamed files (vfat, exfat): every open with
// O_TMPFILE fails with EOPNOTSUPP. Usage: otp_without_unnamed_files PROGRAM [ARG...]
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

constexpr unsigned TMPFILE_BIT = __O_TMPFILE & ~O_DIRECTORY;

sock_filter load(std::size_t offset) {
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offset));
}

// Refuses the syscall `number` when its flags, argument flags_arg, hold O_TMPFILE.
void refuse_tmpfile(std::vector<sock_filter>& program, unsigned number, int flags_arg) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 3));
    program.push_back(load(offsetof(seccomp_data, args) + 8 * flags_arg));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, TMPFILE_BIT, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP));
    program.push_back(load(offsetof(seccomp_data, nr)));
}

bool install_filter() {
    std::vector<sock_filter> program = {
        load(offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        load(offsetof(seccomp_data, nr)),
    };
    refuse_tmpfile(program, __NR_open, 1);
    refuse_tmpfile(program, __NR_openat, 2);
    // Its flags sit in memory a filter cannot read: callers fall back to openat.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    if (!install_filter()) {
        std::perror("seccomp");
        return 125;
    }
    ::execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
