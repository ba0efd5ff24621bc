/*
 * Builds a private network of namespaces joined by veth links and answers echo requests in one of
 * them from user space. Lab enters a fresh namespace, configures it by spawning `ip` and `sysctl`
 * through Run, and checks Confined before those setup steps so that they cannot touch the
 * machine's real network. EchoResponder needs a ready lab: it opens its two sockets through
 * SocketIn, then one thread turns incoming requests into timed replies and sends them when due.
 * `mutex_` guards the counts, the log and the reply queue, which tests read or reset from their
 * own thread.
 */
#include "TestNet.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

extern char** environ;

namespace testnet {
namespace {

using Clock = std::chrono::steady_clock;

// stat follows the /proc link to the namespace itself, so equal inodes mean the same namespace. 0
// means the path could not be read and must not be taken for a match.
ino_t NamespaceInode(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

std::uint32_t Address(const std::string& text) { return ::inet_addr(text.c_str()); }

// One's complement sum over big-endian words. The checksum field must be zero on entry, and the
// caller stores the high byte first. Example: FF FF 00 02 adds up to 0x10001, folds to 0x0002 and
// gives 0xFFFD.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t len) {
    // Written out again here rather than borrowed from net/, so that a fault
    // there cannot hide in the responder as well.
    std::uint32_t sum = 0;
    // Comparing i + 1 with len, rather than i with len - 1, keeps an empty buffer from wrapping
    // the unsigned length.
    for (std::size_t i = 0; i + 1 < len; i += 2) sum += (data[i] << 8) | data[i + 1];
    // An odd last byte counts as the high half of a word padded with zero.
    if (len % 2) sum += data[len - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

std::string ScriptHost(int n) { return "10.213.8." + std::to_string(n); }

// n runs on into the third octet: 1018 = 3 * 256 + 250 gives 10.214.3.250.
std::string SubnetHost(int n) { return "10.214." + std::to_string(n / 256) + "." + std::to_string(n % 256); }

// Same split as SubnetHost: 4088 = 15 * 256 + 248 gives 10.220.15.248.
std::string WideHost(int n) { return "10.220." + std::to_string(n / 256) + "." + std::to_string(n % 256); }

std::string SilentRoutedHost(int n) { return "10.221." + std::to_string(n / 256) + "." + std::to_string(n % 256); }

// Blocks until the program ends. Standard input is a pipe even when `input` is empty, so the
// program then reads end of file at once instead of waiting on the test's own input.
int Run(const std::vector<std::string>& argv, bool quiet, const std::string& input) {
    // The pointers lead into argv's strings, which must stay unchanged until the spawn returns;
    // the null entry ends the list.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    // Close-on-exec matters for the write end: a child that inherited it would hold its own input
    // open and never see end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so descriptor 0 survives the exec while the original
    // is closed.
    posix_spawn_file_actions_adddup2(&actions, readEnd.Get(), 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    readEnd.Reset();
    if (rc != 0) return -1;
    // Small texts only: they fit in the pipe, so the write never waits.
    if (!input.empty()) {
        [[maybe_unused]] ssize_t n = ::write(writeEnd.Get(), input.data(), input.size());
    }
    // Must come before the wait: `ip -batch -` reads to end of file, so with this end open parent
    // and child would wait for each other.
    writeEnd.Reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A program ended by a signal gives -1, the same as one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns without waiting for the program. When the spawn fails pid_ keeps its -1, which is what
// Started and Running test.
Background::Background(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

// Running collects a child that has already ended, so the signal goes only to a pid not yet waited
// for, which the system cannot have given to another process. The wait after SIGTERM has no time
// limit, so the program must be one that ends on that signal.
Background::~Background() {
    if (!Running()) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

// WNOHANG gives 0 while the child lives and its pid once it has ended. That second result also
// reaps it and can be had only once, so exited_ remembers it. An error other than EINTR, such as
// no such child, counts as exited too.
bool Background::Running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) exited_ = true;
    return !exited_;
}

// Only the presence of the variable counts: an empty value or "false" also forbids skipping.
bool MustNotSkip() { return std::getenv("CI") != nullptr; }

// Counts the entries of /proc/self/fd, or gives -1 when it cannot be opened. Example: with 0, 1
// and 2 open, the listing also shows the stream's own descriptor, so 4 entries give 3.
int OpenFdCount() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1;  // the directory stream's own descriptor
}

// Capturing `fd` by reference works because join returns only after the thread has written it. An
// invalid descriptor comes back when either the switch or the socket call fails.
UniqueFd SocketIn(int namespaceFd, int domain, int type, int protocol) {
    int fd = -1;
    // setns changes only the calling thread's namespace; a short-lived
    // thread keeps the rest of the process where it is.
    std::thread([&] {
        // The socket belongs to the namespace its creating thread is in, so none is made when
        // setns fails: it would otherwise land in the caller's namespace.
        if (::setns(namespaceFd, CLONE_NEWNET) == 0) fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    }).join();
    return UniqueFd(fd);
}

// ---- Lab ----

Lab& Lab::Get() {
    // Constructed once, even when several threads arrive together. A failed build is kept as well:
    // later callers get the same not-ready lab and the same reason, with no second attempt.
    static Lab lab;
    return lab;
}

// Failure is not thrown: ready_ stays false and why_ tells the reason, which LabTest prints when
// it skips or fails.
Lab::Lab() {
    if (::geteuid() != 0) {
        why_ = "needs root: it builds network namespaces and veth links";
        return;
    }
    ready_ = Build();
}

// The order matters: take what belongs to the first namespace, leave it, create the two others,
// then configure all three. A false return has why_ set, and the process is not moved back.
bool Lab::Build() {
    originalNs_ = NamespaceInode("/proc/self/ns/net");
    // A sysctl file belongs to the namespace it was opened in.
    tableSize_.Reset(::open("/proc/sys/net/ipv4/neigh/default/gc_thresh3", O_RDWR | O_CLOEXEC));
    // A failed open of either table file does not stop the build; the matching size functions then
    // give nothing or false.
    tableSize6_.Reset(::open("/proc/sys/net/ipv6/neigh/default/gc_thresh3", O_RDWR | O_CLOEXEC));
    // Everything below runs in a namespace of our own; without it nothing may
    // be touched, so a failure here stops the lab before any command runs.
    if (::unshare(CLONE_NEWNET) != 0) {
        why_ = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
        return false;
    }
    // unshare moves only the calling thread, while /proc/self describes the process's first one.
    // Called from another thread, the inode would not change and the check below would refuse to
    // go on.
    labNs_ = NamespaceInode("/proc/self/ns/net");
    if (labNs_ == 0 || labNs_ == originalNs_) {
        why_ = "the new network namespace did not take effect";
        return false;
    }

    // The pid keeps labs of test processes running at the same time from colliding over names.
    const std::string tag = std::to_string(::getpid());
    peerName_ = "rf-net-peer-" + tag;
    scriptName_ = "rf-net-script-" + tag;
    for (const std::string* name : {&peerName_, &scriptName_}) {
        if (::access(("/run/netns/" + *name).c_str(), F_OK) == 0)
            Run({"ip", "netns", "del", *name}, true);  // left by a crash under a reused pid
        if (Run({"ip", "netns", "add", *name}) != 0) {
            why_ = "ip netns add " + *name + " failed";
            return false;
        }
    }
    peerNs_.Reset(::open(("/run/netns/" + peerName_).c_str(), O_RDONLY | O_CLOEXEC));
    scriptNs_.Reset(::open(("/run/netns/" + scriptName_).c_str(), O_RDONLY | O_CLOEXEC));
    // From here on the open descriptors keep the namespaces alive; their names
    // go at the end of this function, so that nothing is left behind even if
    // the process dies later.
    struct DropNames {
        // The destructor runs on each return below, failures included. It must not run sooner,
        // since the `ip -n` and `ip netns exec` steps still find the namespaces by name.
        const Lab* lab;
        ~DropNames() {
            Run({"ip", "netns", "del", lab->peerName_}, true);
            Run({"ip", "netns", "del", lab->scriptName_}, true);
        }
    } dropNames{this};
    if (!peerNs_.Valid() || !scriptNs_.Valid()) {
        why_ = "cannot open the peer namespaces";
        return false;
    }

    // One `ip -batch` per namespace: spawning ip for every line made the
    // lab slow to build, and each test process builds its own.
    std::string own =
        "link set lo up\n"
        "link add rfA type veth peer name rfB netns " + peerName_ + "\n"
        "addr add 10.213.7.1/24 brd + dev rfA\n"
        "link set rfA up\n"
        "neigh add " + std::string(kSilentAddress) + " lladdr 02:00:00:00:00:50 dev rfA nud permanent\n"
        "link add rfC type veth peer name rfD netns " + scriptName_ + "\n"
        "addr add 10.213.8.1/24 brd + dev rfC\n"
        "link set rfC up\n"
        "link add rfE type veth peer name rfF netns " + peerName_ + "\n"
        "addr add 10.214.0.1/22 brd + dev rfE\n"
        "addr add 10.220.0.1/20 brd + dev rfE\n"
        "link set rfE up\n"
        "route add 10.221.0.0/16 via " + std::string(kSilentAddress) + "\n"
        // IPv6: addresses of our own choosing only, none left tentative.
        "link set rfA addrgenmode none\n"
        "link set rfC addrgenmode none\n"
        "link set rfE addrgenmode none\n"
        "addr add fd00:213:7::1/64 dev rfA nodad\n"
        "addr add fe80::a/64 dev rfA nodad\n"
        "neigh add fd00:213:7::50 lladdr 02:00:00:00:00:50 dev rfA nud permanent\n"
        "route add fd00:99::/64 via fd00:213:7::2\n"
        "route add fd00:221::/64 via fd00:213:7::50\n"
        "addr add fd00:213:8::1/64 dev rfC nodad\n"
        "addr add fd00:214::1/64 dev rfE nodad\n";
    // This batch assumes that rfB and rfF exist: `own` creates each pair with its far end already
    // in the other namespace, so `own` has to run first. The address on lo is the target of the
    // fd00:99::/64 route there.
    std::string peer =
        "link set lo up\n"
        "addr add 10.213.7.2/24 brd + dev rfB\n"
        "link set rfB addrgenmode none\n"
        "link set rfF addrgenmode none\n"
        "link set rfB up\n"
        "link set rfF up\n"
        "addr add fd00:213:7::2/64 dev rfB nodad\n"
        "addr add fe80::b/64 dev rfB nodad\n"
        "addr add fd00:99::2/128 dev lo\n";
    // Four addresses of the /64 answer, ff00 to ff03 in hex; the longest line takes 41 characters
    // of the 64.
    for (int n = 0xff00; n <= 0xff03; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "addr add fd00:214::%x/64 dev rfF nodad\n", n);
        peer += line;
    }
    for (int n = kFirstAwakeInSubnet; n <= kLastInSubnet; ++n) peer += "addr add " + SubnetHost(n) + "/22 dev rfF\n";
    for (int n = kFirstAwakeInWide; n <= kLastAwakeInWide; ++n) peer += "addr add " + WideHost(n) + "/20 dev rfF\n";
    std::string script =
        "link set lo up\n"
        "addr add 10.213.8.2/24 brd + dev rfD\n"
        "link set rfD addrgenmode none\n"
        "link set rfD up\n";
    // The namespace must own these addresses so that its kernel resolves them and takes the
    // packets in; only the echo reply is left to the responder.
    for (int n = 3; n <= 29; ++n) script += "addr add 10.213.8." + std::to_string(n) + "/24 dev rfD\n";
    // n is written in decimal but read as hex, so 10 gives the address ::10, whose last group is
    // sixteen.
    for (int n = 2; n <= 29; ++n) script += "addr add fd00:213:8::" + std::to_string(n) + "/64 dev rfD nodad\n";

    // A link set down keeps its IPv6 addresses as it keeps its IPv4 ones
    // (the kernel drops them otherwise), so a test that sets one down and
    // up again leaves the lab as it found it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> steps = {
        {{"sysctl", "-qw", "net.ipv6.conf.all.keep_addr_on_down=1"}, ""},
        {{"ip", "netns", "exec", peerName_, "sysctl", "-qw", "net.ipv6.conf.all.keep_addr_on_down=1"}, ""},
        {{"ip", "netns", "exec", scriptName_, "sysctl", "-qw", "net.ipv6.conf.all.keep_addr_on_down=1"}, ""},
        {{"ip", "-batch", "-"}, own},
        {{"ip", "-n", peerName_, "-batch", "-"}, peer},
        {{"ip", "-n", scriptName_, "-batch", "-"}, script},
        {{"ip", "netns", "exec", scriptName_, "sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1",
          "net.ipv6.icmp.echo_ignore_all=1"}, ""},
    };
    // Checked before each command, not once, because a child works on whatever namespace this
    // thread is in. The address-keeping settings come before the links, and the links before the
    // batches that use their far ends.
    for (const auto& [argv, input] : steps) {
        if (!Confined(&why_)) return false;
        if (Run(argv, false, input) != 0) {
            why_ = "setup step failed:";
            for (const std::string& word : argv) why_ += " " + word;
            // The batch text is kept in the reason because the command line alone ends in "-" and
            // tells nothing of what was asked.
            why_ += "\n" + input;
            return false;
        }
    }
    // Nobody here answers late: a sleeper is given up on in half a second,
    // not the kernel's three, and its entry makes room sooner.
    if (!SetNeighbourGiveUp(2, 250)) {
        why_ = "cannot set the neighbour give-up of the lab's links";
        return false;
    }
    return Confined(&why_);
}

// The files appear only once the links exist, so this works after the setup steps. It stops at the
// first failure and leaves the values already written. With 2 and 250 a silent machine is given up
// on after about 500 ms.
bool Lab::SetNeighbourGiveUp(int solicitations, int apartMs) const {
    std::string why;
    if (!Confined(&why)) return false;
    // This namespace's own links: written through this thread's namespace.
    for (const std::string link : {"ipv4/neigh/rfA", "ipv4/neigh/rfC", "ipv4/neigh/rfE", "ipv6/neigh/rfA",
                                   "ipv6/neigh/rfC", "ipv6/neigh/rfE"}) {
        const std::string dir = "/proc/sys/net/" + link + "/";
        const std::pair<const char*, int> settings[] = {{"mcast_solicit", solicitations},
                                                        {"retrans_time_ms", apartMs}};
        for (const auto& [name, value] : settings) {
            UniqueFd file(::open((dir + name).c_str(), O_WRONLY | O_CLOEXEC));
            const std::string text = std::to_string(value) + "\n";
            if (!file.Valid() || ::write(file.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                return false;
        }
    }
    return true;
}

// Two independent checks: the namespace inode, and then the interfaces the calling thread can see.
// Until the lab has entered its namespace labNs_ is 0, so the answer is false.
bool Lab::Confined(std::string* why) const {
    const ino_t now = NamespaceInode("/proc/self/ns/net");
    if (now == 0 || now == originalNs_ || now != labNs_) {
        *why = "not inside the test network namespace";
        return false;
    }
    // The far ends rfB, rfD and rfF are missing because they live in the other namespaces. A link
    // added to this side must be listed here too, or the setup itself stops at the next check.
    static const std::set<std::string> kOurs = {"lo", "rfA", "rfC", "rfE"};
    struct if_nameindex* names = ::if_nameindex();
    if (!names) {
        *why = "cannot list interfaces";
        return false;
    }
    bool onlyOurs = true;
    // The array ends with an entry of index 0. The loop runs on after a foreign name so that the
    // list is freed below; `why` then names the last one found.
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
        if (!kOurs.count(n->if_name)) {
            *why = std::string("a foreign interface is visible: ") + n->if_name;
            onlyOurs = false;
        }
    }
    ::if_freenameindex(names);
    return onlyOurs;
}

bool Lab::SetPingSockets(bool allowed) const {
    std::string why;
    if (!Confined(&why)) return false;
    // Written through this thread's namespace: the range is per namespace.
    UniqueFd file(::open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY | O_CLOEXEC));
    if (!file.Valid()) return false;
    // "1 0" is an empty range, its low end above its high end, so no group may open a ping socket.
    // The other text admits groups 0 to 2147483647.
    const std::string text = allowed ? "0 2147483647\n" : "1 0\n";
    return ::write(file.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The result is that of the IPv4 flush alone; a failed IPv6 flush goes unreported.
bool Lab::ForgetSubnetNeighbours() const {
    std::string why;
    // Every link's: entries resolved by earlier tests also take room.
    if (!Confined(&why)) return false;
    Run({"ip", "-6", "neigh", "flush", "to", "::/0"}, true);  // IPv6's table is another; its fill is its own
    return Run({"ip", "neigh", "flush", "to", "0.0.0.0/0"}, true) == 0;
}

// pread from offset 0 lets the one descriptor be read again and again with the current value each
// time. Reading one byte less than the zeroed buffer holds keeps the text terminated.
std::optional<std::size_t> Lab::NeighbourTableSize() const {
    char text[32] = {};
    if (!tableSize_.Valid() || ::pread(tableSize_.Get(), text, sizeof text - 1, 0) <= 0) return std::nullopt;
    return static_cast<std::size_t>(std::strtoul(text, nullptr, 10));
}

// Nothing here puts the former value back, and the setting outlives the lab's namespaces: read
// NeighbourTableSize first and restore it afterwards.
bool Lab::SetNeighbourTableSize(std::size_t size) const {
    const std::string text = std::to_string(size) + "\n";
    return tableSize_.Valid() &&
           ::pwrite(tableSize_.Get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// Works as NeighbourTableSize does, on the IPv6 descriptor; the two limits are independent, so
// filling or resizing one table says nothing about the other.
std::optional<std::size_t> Lab::NeighbourTableSize6() const {
    char text[32] = {};
    if (!tableSize6_.Valid() || ::pread(tableSize6_.Get(), text, sizeof text - 1, 0) <= 0) return std::nullopt;
    return static_cast<std::size_t>(std::strtoul(text, nullptr, 10));
}

bool Lab::SetNeighbourTableSize6(std::size_t size) const {
    const std::string text = std::to_string(size) + "\n";
    return tableSize6_.Valid() &&
           ::pwrite(tableSize6_.Get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// `ip netns exec` cannot serve here, because Build has dropped the namespace's name by the time it
// returns. The command is not started when the confinement check fails.
bool Lab::RunInPeer(const std::vector<std::string>& args, const std::string& input) const {
    // The descriptor is close-on-exec, so name it through our own pid.
    std::vector<std::string> argv = {"nsenter", "--net=/proc/" + std::to_string(::getpid()) +
                                                    "/fd/" + std::to_string(peerNs_.Get())};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string why;
    return Confined(&why) && Run(argv, false, input) == 0;
}

// ---- EchoResponder ----

EchoResponder::EchoResponder(std::map<std::string, Script> scripts) {
    // The keys are in network order, as Respond copies them from the packet, so the lookup needs
    // no conversion. Two texts for one address leave the later script.
    for (auto& [address, script] : scripts) scripts_[Address(address)] = std::move(script);
    Lab& lab = Lab::Get();
    if (!lab.Ready()) return;
    // A raw ICMP socket delivers each message with its IP header in front, which is where Respond
    // finds both addresses.
    listen_ = SocketIn(lab.ScriptNamespace(), AF_INET, SOCK_RAW, IPPROTO_ICMP);
    // IPPROTO_RAW: we write the IP header ourselves, so any sender can be named.
    send_ = SocketIn(lab.ScriptNamespace(), AF_INET, SOCK_RAW, IPPROTO_RAW);
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listen_.Valid() || !send_.Valid() || !wake_.Valid()) return;
    // The thread starts last, since it uses all three descriptors at once; on the earlier returns
    // none runs and Ok stays false.
    ok_ = true;
    thread_ = std::thread([this] { Loop(); });
}

EchoResponder::~EchoResponder() {
    if (thread_.joinable()) {
        // The eventfd ends the poll at once instead of after up to a second. The join has to
        // finish before the sockets and the mutex are destroyed; replies not yet due are dropped.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_.Get(), &one, sizeof one);
        thread_.join();
    }
}

// Clearing the queue also keeps delayed replies of the previous run from arriving in the next. The
// scripts stay, and their ordinals start again at 1.
void EchoResponder::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_.clear();
    seen_.clear();
    pending_.clear();
}

std::vector<SeenRequest> EchoResponder::Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

// Checks one packet, logs it and queues the scripted replies; Loop sends them. It locks mutex_
// itself, so the caller must not hold it.
void EchoResponder::Respond(const std::uint8_t* data, std::size_t len) {
    if (len < 20) return;
    // The length field counts 32-bit words: 5 means 20 bytes, 6 means 24 with options. The 8 bytes
    // asked for after it are the ICMP header, read below up to byte 7.
    const std::size_t ihl = (data[0] & 0x0F) * 4;
    if (ihl < 20 || len < ihl + 8) return;
    const std::uint8_t* icmp = data + ihl;
    const std::size_t icmpLen = len - ihl;
    if (icmp[0] != 8 || icmp[1] != 0) return;  // echo requests only
    std::uint32_t src = 0;
    std::uint32_t dst = 0;
    std::memcpy(&src, data + 12, 4);
    std::memcpy(&dst, data + 16, 4);

    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before the script is looked up, so requests to silent addresses show in Seen as well.
    seen_.push_back({dst, static_cast<std::uint16_t>((icmp[4] << 8) | icmp[5]),
                     static_cast<std::uint16_t>((icmp[6] << 8) | icmp[7]),
                     std::vector<std::uint8_t>(icmp, icmp + icmpLen)});
    const auto script = scripts_.find(dst);
    if (script == scripts_.end()) return;
    const int ordinal = ++counts_[dst];
    const Clock::time_point now = Clock::now();
    // The script runs with mutex_ held, so it must not call Seen or Reset of this responder, which
    // would deadlock. An empty list, or an answer with 0 copies, means silence.
    for (const Answer& answer : script->second(ordinal)) {
        for (int copy = 0; copy < answer.copies; ++copy) {
            // The reply has a plain 20-byte header even if the request carried options. The bytes
            // start at zero, which leaves the fields not set below for the kernel or at their
            // defaults.
            std::vector<std::uint8_t> packet(20 + icmpLen);
            std::uint8_t* ip = packet.data();
            ip[0] = 0x45;
            ip[8] = 64;  // TTL
            ip[9] = IPPROTO_ICMP;
            std::uint32_t from = dst;
            if (answer.fault == Answer::Fault::WrongSource) from = Address(kScriptOther);
            std::memcpy(ip + 12, &from, 4);
            std::memcpy(ip + 16, &src, 4);
            // Length, IP checksum and id are filled in by the kernel for IPPROTO_RAW.
            std::uint8_t* reply = ip + 20;
            std::memcpy(reply, icmp, icmpLen);
            reply[0] = 0;
            reply[2] = reply[3] = 0;
            // These changes come before the checksum is computed, so the reply is wrong in just
            // one respect and a receiver cannot reject it for its sum instead. An identifier of
            // 0x1234 comes back as 0x1235.
            switch (answer.fault) {
            case Answer::Fault::WrongIdentifier: reply[5] ^= 0x01; break;
            case Answer::Fault::WrongSequence: reply[7] ^= 0x01; break;
            case Answer::Fault::WrongType: reply[0] = 3; break;  // destination unreachable
            case Answer::Fault::WrongCode: reply[1] = 1; break;
            default: break;
            }
            const std::uint16_t sum = Checksum(reply, icmpLen);
            reply[2] = static_cast<std::uint8_t>(sum >> 8);
            reply[3] = static_cast<std::uint8_t>(sum);
            // Done after the sum is stored; XOR with a nonzero value is certain to change the
            // byte.
            if (answer.fault == Answer::Fault::BadChecksum) reply[3] ^= 0x5A;
            // Copies are spaced from the first: delay 20 ms, spacing 5 ms and 3 copies are due 20,
            // 25 and 30 ms after the request was handled.
            pending_.push_back({now + answer.delay + copy * answer.spacing, std::move(packet)});
        }
    }
}

// Each round sends what is due, sleeps until the next reply or for a second at most, then reads
// the waiting requests. A reply with no delay therefore leaves at the start of the following
// round.
void EchoResponder::Loop() {
    std::vector<std::uint8_t> buffer(2048);
    for (;;) {
        int timeoutMs = 1000;
        {
            // The lock ends with this block, before the poll: Seen and Reset would otherwise wait
            // out the sleep, and Respond would deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            const Clock::time_point now = Clock::now();
            std::vector<Pending> later;
            for (Pending& p : pending_) {
                if (p.at <= now) {
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    std::memcpy(&to.sin_addr.s_addr, p.packet.data() + 16, 4);
                    ::sendto(send_.Get(), p.packet.data(), p.packet.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
                } else {
                    // Rounded up: 0.4 ms left becomes 1, where rounding down would give 0 and keep
                    // the loop spinning until the reply is due.
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(p.at - now).count();
                    timeoutMs = std::min<int>(timeoutMs, static_cast<int>(ms));
                    later.push_back(std::move(p));
                }
            }
            pending_ = std::move(later);
        }
        // revents start at zero, so a poll that fails, for instance on a signal, reads as no event
        // and the loop goes round again.
        pollfd fds[2] = {{listen_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
        // Tested before the requests, so a steady stream of them cannot delay the stop.
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & POLLIN) {
            // Empties the socket without blocking, so that a burst is logged in one round; an
            // empty queue or an error ends the loop.
            for (;;) {
                const ssize_t n = ::recv(listen_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n <= 0) break;
                Respond(buffer.data(), static_cast<std::size_t>(n));
            }
        }
    }
}

}  // namespace testnet
