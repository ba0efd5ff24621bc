#pragma once

// A private network for the probe and wake tests (and the benchmark): the
// process moves itself into a new network namespace and builds veth links to
// two more namespaces that only it holds. Nothing sent there can reach a real
// network, and the namespaces vanish with the process, even when it crashes.
//
//   this process                       "peer" namespace
//   lo 127.0.0.1/8
//   rfA 10.213.7.1/24  <--veth-->  rfB 10.213.7.2/24    kernel answers echo
//       10.213.7.50: permanent neighbour to a MAC nobody owns (silent)
//                                      "script" namespace
//   rfC 10.213.8.1/24  <--veth-->  rfD 10.213.8.2/24 .. 10.213.8.29/24
//                                      kernel echo off; EchoResponder answers
//   rfE 10.214.0.1/22  <--veth-->  rfF 10.214.3.250-253/22 ("peer")
//       a sleeping subnet: nobody else answers ARP, so every request to it
//       waits in the neighbour queue until resolution gives up
//       10.220.0.1/20              rfF 10.220.15.248-253/20
//       a wide one, with room for more sleepers than the neighbour table
//   10.221.0.0/16 via 10.213.7.50: silent machines behind a router that
//       cost no neighbour entry each
//   no default route: 10.99.0.1 fails at once with ENETUNREACH

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"

namespace testnet {

inline constexpr const char* kOwnAddress = "10.213.7.1";
inline constexpr const char* kPeerAddress = "10.213.7.2";
inline constexpr const char* kSilentAddress = "10.213.7.50";
inline constexpr const char* kPeerBroadcast = "10.213.7.255";
inline constexpr const char* kScriptSide = "10.213.8.1";
inline constexpr const char* kScriptAddress = "10.213.8.2";
inline constexpr const char* kScriptOther = "10.213.8.3";  // a wrong sender for faults
inline constexpr const char* kUnroutable = "10.99.0.1";

// "10.213.8.<n>", n in 10..29: addresses the responder answers as scripted.
std::string ScriptHost(int n);

// The n-th address of the sleeping /22, n in 2..1022 (1 is ours); from
// kFirstAwakeInSubnet on, the peer namespace answers (ARP and echo).
inline constexpr int kFirstAwakeInSubnet = 1018;
inline constexpr int kLastInSubnet = 1021;
std::string SubnetHost(int n);

// The n-th address of the wide sleeping /20, n in 2..4094; from
// kFirstAwakeInWide to kLastAwakeInWide the peer answers.
inline constexpr int kFirstAwakeInWide = 4088;
inline constexpr int kLastAwakeInWide = 4093;
std::string WideHost(int n);

// The n-th silent machine behind the router nobody owns, n in 1..65534.
std::string SilentRoutedHost(int n);

// Runs a program (no shell) with `input` on its standard input and gives its
// exit status; -1 when it could not run.
int Run(const std::vector<std::string>& argv, bool quiet = false, const std::string& input = "");

// A program (no shell) running beside the test, its output discarded. When
// this goes it is ended with SIGTERM and waited for.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Started() const { return pid_ > 0; }
    // Started and not exited yet.
    bool Running();

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

class Lab {
public:
    // Built on first use; later calls give the same lab.
    static Lab& Get();

    bool Ready() const { return ready_; }
    const std::string& Why() const { return why_; }

    // True only while this process is in the namespace the lab made and sees
    // no interface but its own: the check every networked test runs first.
    bool Confined(std::string* why) const;

    int PeerNamespace() const { return peerNs_.Get(); }
    int ScriptNamespace() const { return scriptNs_.Get(); }

    // Whether this namespace lets us open ping sockets (the range is kept
    // per namespace); false leaves only the raw fallback.
    bool SetPingSockets(bool allowed) const;

    // Drops every neighbour entry but the permanent ones (those of the
    // sleeping subnets among them), so that the next request to each machine
    // starts resolution afresh.
    bool ForgetSubnetNeighbours() const;

    // gc_thresh3 of the machine's one IPv4 neighbour table, read and written
    // through the namespace the process started in (only there can it be
    // set); nothing when it cannot.
    std::optional<std::size_t> NeighbourTableSize() const;
    bool SetNeighbourTableSize(std::size_t size) const;
    // How long resolution on this namespace's links tries before it gives up
    // on a machine: `solicitations` requests `apartMs` apart. The lab starts
    // with 2 x 250 ms, so its sleepers are decided fast; a test of what the
    // kernel's own timing does sets the kernel's 3 x 1000 ms back.
    bool SetNeighbourGiveUp(int solicitations, int apartMs) const;
    // Runs a command inside the peer namespace (the benchmark widens the
    // topology with it).
    bool RunInPeer(const std::vector<std::string>& args, const std::string& input = "") const;

private:
    Lab();
    bool Build();

    bool ready_ = false;
    std::string why_;
    ino_t originalNs_ = 0;
    ino_t labNs_ = 0;
    UniqueFd peerNs_;
    UniqueFd scriptNs_;
    UniqueFd tableSize_;  // gc_thresh3, opened before leaving the first namespace
    std::string peerName_;
    std::string scriptName_;
};

// A socket created inside another namespace (by a helper thread that enters
// it); the socket stays there whatever thread uses it later.
UniqueFd SocketIn(int namespaceFd, int domain, int type, int protocol);

// What the responder does with the n-th request (counted from 1) it sees for
// one address.
struct Answer {
    enum class Fault { None, WrongIdentifier, WrongSequence, WrongSource, WrongType, WrongCode,
                       BadChecksum };
    std::chrono::milliseconds delay{0};
    Fault fault = Fault::None;
    int copies = 1;
    std::chrono::milliseconds spacing{0};  // between copies
};
using Script = std::function<std::vector<Answer>(int ordinal)>;

struct SeenRequest {
    std::uint32_t destination = 0;  // network order
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> message;  // the ICMP message as it arrived
};

// Answers echo requests in the script namespace from user space, as scripted
// per destination address; addresses without a script stay silent.
class EchoResponder {
public:
    explicit EchoResponder(std::map<std::string, Script> scripts);
    ~EchoResponder();
    EchoResponder(const EchoResponder&) = delete;
    EchoResponder& operator=(const EchoResponder&) = delete;

    bool Ok() const { return ok_; }
    // Forgets the counts and the log (between a batch run and a sequential one).
    void Reset();
    std::vector<SeenRequest> Seen() const;

private:
    struct Pending {
        std::chrono::steady_clock::time_point at;
        std::vector<std::uint8_t> packet;  // IP header and ICMP message
    };
    void Loop();
    void Respond(const std::uint8_t* data, std::size_t len);

    bool ok_ = false;
    std::map<std::uint32_t, Script> scripts_;
    UniqueFd listen_;
    UniqueFd send_;
    UniqueFd wake_;  // eventfd that stops the thread
    mutable std::mutex mutex_;
    std::map<std::uint32_t, int> counts_;
    std::vector<SeenRequest> seen_;
    std::vector<Pending> pending_;
    std::thread thread_;
};

// Number of open descriptors of this process.
int OpenFdCount();

// Whether failing (not skipping) is required when the lab cannot be built.
bool MustNotSkip();

}  // namespace testnet
