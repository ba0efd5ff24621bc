#include "net/Confinement.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#else
#error "the probe helper's seccomp filter knows no system calls for this architecture"
#endif

// Calls let through whatever their arguments: the probe's loop (sockets it
// has, epoll, the clock, the timer slack is asked below), the C library's
// memory and signal handling, and ending.
constexpr int kAllowed[] = {
    SYS_read, SYS_write, SYS_readv, SYS_writev, SYS_close, SYS_lseek, SYS_fstat, SYS_newfstatat,
#ifdef SYS_statx
    SYS_statx,
#endif
    SYS_getdents64, SYS_fcntl, SYS_dup, SYS_dup3,
    SYS_connect, SYS_bind, SYS_getsockname, SYS_getpeername, SYS_getsockopt, SYS_setsockopt, SYS_shutdown,
    SYS_sendto, SYS_sendmsg, SYS_sendmmsg, SYS_recvfrom, SYS_recvmsg, SYS_recvmmsg,
    SYS_epoll_create1, SYS_epoll_ctl, SYS_epoll_pwait, SYS_ppoll, SYS_pselect6,
#ifdef SYS_epoll_wait
    SYS_epoll_wait,
#endif
#ifdef SYS_poll
    SYS_poll,
#endif
#ifdef SYS_select
    SYS_select,
#endif
    SYS_clock_gettime, SYS_clock_getres, SYS_clock_nanosleep, SYS_nanosleep, SYS_gettimeofday,
    SYS_brk, SYS_mmap, SYS_munmap, SYS_mremap, SYS_mprotect, SYS_madvise, SYS_futex,
    SYS_rt_sigaction, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_sigaltstack, SYS_restart_syscall,
    SYS_getpid, SYS_gettid, SYS_getppid, SYS_getuid, SYS_geteuid, SYS_getgid, SYS_getegid,
    SYS_getrlimit, SYS_prlimit64, SYS_getrandom, SYS_sched_yield, SYS_capget, SYS_uname,
    SYS_exit, SYS_exit_group,
    // The sanitizers' runtime: a pipe to test whether memory can be read,
    // the program's own path for its reports. Neither gives any right.
    SYS_pipe2, SYS_readlinkat,
#ifdef SYS_pipe
    SYS_pipe,
#endif
#ifdef SYS_readlink
    SYS_readlink,
#endif
};

using Program = std::vector<sock_filter>;

void Statement(Program& p, std::uint16_t code, std::uint32_t k) { p.push_back(BPF_STMT(code, k)); }
void Jump(Program& p, std::uint16_t code, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
    p.push_back(BPF_JUMP(code, k, yes, no));
}

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr std::uint32_t kArgLow(int n) { return offsetof(seccomp_data, args) + 8 * n; }  // little-endian

// When the call is `nr`, let it through only when the low half of argument
// `arg` masked with `mask` equals one of `values`; other calls go on to the
// next test.
void AllowWhenArgument(Program& p, int nr, int arg, std::uint32_t mask, std::initializer_list<std::uint32_t> values) {
    const auto count = static_cast<std::uint8_t>(values.size());
    // nr? then load, mask, compare each; no match refuses; not nr: skip it all
    const std::uint8_t block = static_cast<std::uint8_t>(2 + count + 1 + 1);
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, block);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, kArgLow(arg));
    Statement(p, BPF_ALU | BPF_AND | BPF_K, mask);
    std::uint8_t left = count;
    for (const std::uint32_t value : values) {
        --left;
        Jump(p, BPF_JMP | BPF_JEQ | BPF_K, value, static_cast<std::uint8_t>(left + 1), 0);
    }
    Statement(p, BPF_RET | BPF_K, kRefuse);
    Statement(p, BPF_RET | BPF_K, kAllow);
    // The call number is in the accumulator again for the next test.
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
}

Program Filter() {
    Program p;
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    Jump(p, BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0);
    Statement(p, BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    Statement(p, BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    // The x32 calls share the architecture's number with another meaning.
    Jump(p, BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
    Statement(p, BPF_RET | BPF_K, kRefuse);
#endif
    // New sockets: IPv4 and IPv6 (knocks, ping sockets) and the kernel's
    // routing socket (the neighbour table, routes) only.
    AllowWhenArgument(p, SYS_socket, 0, 0xFFFFFFFFu, {AF_INET, AF_INET6, AF_NETLINK});
    // Files for reading only (/proc: the neighbour table's size, our descriptors).
    AllowWhenArgument(p, SYS_openat, 2, O_ACCMODE | O_CREAT | O_TRUNC, {O_RDONLY});
#ifdef SYS_open
    AllowWhenArgument(p, SYS_open, 1, O_ACCMODE | O_CREAT | O_TRUNC, {O_RDONLY});
#endif
    // Questions about the cards (a wake frame's card, a name's index),
    // asked on a socket. No other request: the helper stays in the session
    // of the terminal it was started from, and one of them (TIOCSTI) would
    // type into that terminal's input.
    AllowWhenArgument(p, SYS_ioctl, 1, 0xFFFFFFFFu, {SIOCGIFNAME, SIOCGIFINDEX, SIOCGIFFLAGS, SIOCGIFHWADDR});
    // The probe sets its own timer slack, nothing else of the process.
    AllowWhenArgument(p, SYS_prctl, 0, 0xFFFFFFFFu, {PR_SET_TIMERSLACK, PR_GET_TIMERSLACK});
    for (const int nr : kAllowed) {
        Jump(p, BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1);
        Statement(p, BPF_RET | BPF_K, kAllow);
    }
    Statement(p, BPF_RET | BPF_K, kRefuse);
    return p;
}

bool DropEveryCapability() {
    // The bounding set needs CAP_SETPCAP to change (root has it; a program
    // given only CAP_NET_RAW has nothing more in it to lose).
    for (int cap = 0; cap < 64; ++cap)
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (::syscall(SYS_capset, &header, none) != 0) return false;
    __user_cap_data_struct now[2]{};
    if (::syscall(SYS_capget, &header, now) != 0) return false;
    for (const auto& word : now)
        if (word.effective || word.permitted || word.inheritable) return false;
    return true;
}

}  // namespace

bool ConfineProbeHelper() {
    if (!DropEveryCapability()) return false;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    Program filter = Filter();
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}
