/*
 * Sets the process's descriptor limit and its threads' capabilities, and works out how many
 * sockets may be open at once. DropEffectiveCapabilities leaves the permitted set alone, so
 * ScopedNetCapabilities can raise from it later; after DropNetCapabilitiesForGood the scope finds
 * nothing permitted and does nothing. KnockRoom reads the soft limit as it stands, so it gives
 * more once RaiseDescriptorLimit has run.
 */
#include "net/Privileges.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The capability calls without libcap: the kernel's own structures, version 3
// (two 32-bit words per set).
struct CapabilitySets {
    __user_cap_data_struct data[2]{};
};

bool GetCapabilities(CapabilitySets* sets) {
    // Pid 0 means the calling thread; other threads keep their own sets.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, sets->data) == 0;
}

bool SetCapabilities(CapabilitySets* sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, sets->data) == 0;
}

constexpr std::uint32_t Bit(int capability) { return 1u << (capability % 32); }
static_assert(CAP_NET_RAW < 32 && CAP_NET_ADMIN < 32, "both live in the first word");

}  // namespace

bool RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur == limit.rlim_max) return true;
    // Raising the soft limit up to the hard one needs no privilege.
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool DropEffectiveCapabilities() {
    // Ambient capabilities would come back as effective in a program we
    // start; none is needed there.
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    CapabilitySets sets;
    if (!GetCapabilities(&sets)) return false;
    if (sets.data[0].effective == 0 && sets.data[1].effective == 0) return true;
    sets.data[0].effective = 0;
    sets.data[1].effective = 0;
    return SetCapabilities(&sets);
}

bool DropNetCapabilitiesForGood() {
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    CapabilitySets sets;
    if (!GetCapabilities(&sets)) return false;
    const std::uint32_t net = Bit(CAP_NET_RAW) | Bit(CAP_NET_ADMIN);
    sets.data[0].effective &= ~net;
    // Cleared together with the effective bits, since the kernel refuses an effective capability
    // that is not permitted.
    sets.data[0].permitted &= ~net;
    sets.data[0].inheritable &= ~net;
    // The sets are read back so that the result rests on what the kernel now holds.
    if (!SetCapabilities(&sets) || !GetCapabilities(&sets)) return false;
    return (sets.data[0].permitted & net) == 0;
}

ScopedNetCapabilities::ScopedNetCapabilities() {
    CapabilitySets sets;
    if (!GetCapabilities(&sets)) return;
    // With neither capability permitted this is 0, the test below holds, and the destructor has
    // nothing to undo.
    const std::uint32_t wanted = (Bit(CAP_NET_RAW) | Bit(CAP_NET_ADMIN)) & sets.data[0].permitted;
    if ((sets.data[0].effective & wanted) == wanted) return;  // nothing to raise
    saved_[0] = sets.data[0].effective;
    saved_[1] = sets.data[1].effective;
    sets.data[0].effective |= wanted;
    raised_ = SetCapabilities(&sets);
}

ScopedNetCapabilities::~ScopedNetCapabilities() {
    if (!raised_) return;
    CapabilitySets sets;
    if (!GetCapabilities(&sets)) return;
    // The permitted set may have shrunk during the scope; a saved bit no longer in it would make
    // the kernel refuse the whole call.
    sets.data[0].effective = saved_[0] & sets.data[0].permitted;
    sets.data[1].effective = saved_[1] & sets.data[1].permitted;
    SetCapabilities(&sets);
}

bool NetRawPermitted() {
    CapabilitySets sets;
    return GetCapabilities(&sets) && (sets.data[0].permitted & Bit(CAP_NET_RAW)) != 0;
}

std::size_t OpenDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    // With descriptors 0, 1 and 2 open, the listing shows four entries and the result is 3.
    return count > 0 ? count - 1 : 0;  // the directory's own descriptor
}

std::size_t KnockRoom() {
    constexpr std::size_t kFewest = 4;
    constexpr std::size_t kMost = 4096;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
    const std::size_t soft = static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1u << 30));
    std::size_t open = OpenDescriptorCount();
    if (open == 0) open = 64;  // no /proc: a guess on the safe side
    const std::size_t free = soft > open ? soft - open : 0;
    // A soft limit of 1,024 with 24 open leaves 1,000 free and gives 500. With 20 and 18 the half
    // is 1, raised to 4, so the result is never 0 even when nothing is free.
    return std::clamp(free / 2, kFewest, kMost);
}
