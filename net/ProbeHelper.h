#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
#include "inventory/WakeOutcome.h"
#include "inventory/WakePacket.h"
#include "net/AllNodesEcho.h"
#include "net/NetTarget.h"
#include "net/ProbeHelperProtocol.h"
#include "net/ProbeReport.h"

class RawSockets;
struct ProbeBatchOptions;

// A kept raw socket is itself the capability: whatever code runs in the
// process that holds it can send and read any packet. So the raw sockets
// live in a small helper process forked first thing at start, while the
// program still holds CAP_NET_RAW and before any library that reads the
// environment (Qt, its plugins and themes, a GTK module) is loaded. The
// helper opens them, gives up every capability, the environment and every
// descriptor but its end of a socket pair, confines itself to the calls its
// loop makes (seccomp), and then runs whole probes for the program:
// addresses and ports in, one answer per machine out, never a descriptor.
// The program's own process keeps no raw socket at all.
//
// Without CAP_NET_RAW there is nothing to keep apart: no helper, and the
// probe opens unprivileged ping sockets in the program's own process.
class ProbeHelper {
    struct Pending;  // a request's answer, when it comes

public:
    // Forks the helper when this process may open raw sockets now, with as
    // many raw echo sockets as `options` (maxSockets, sendBuffer) and the
    // descriptor limit allow; nothing when it may not, or when the fork
    // fails (the probe then does without raw sockets). Call before any
    // thread is made.
    static std::shared_ptr<ProbeHelper> Start(const ProbeBatchOptions& options);

    // The program's end of a helper's channel (tests: any peer); `pid` is
    // reaped when this ends, -1 for none.
    explicit ProbeHelper(UniqueFd channel, pid_t pid = -1);
    ~ProbeHelper();
    ProbeHelper(const ProbeHelper&) = delete;
    ProbeHelper& operator=(const ProbeHelper&) = delete;

    // The helper's process, or -1.
    pid_t Pid() const { return pid_; }

    // One probe in the helper, driven as a ProbeBatch is (Fd, NextDeadline,
    // Advance, Done, Answers). When the helper refuses the request or is
    // gone, every machine is Unknown and Echo() says HelperFailed.
    class Request {
    public:
        Request(std::shared_ptr<ProbeHelper> helper, const std::vector<ProbeTarget>& targets);
        // Machines of either family.
        Request(std::shared_ptr<ProbeHelper> helper, const std::vector<NetTarget>& targets);
        ~Request();
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

        int Fd() const;
        std::chrono::steady_clock::time_point NextDeadline() const;
        void Advance();
        bool Done() const;
        std::vector<ProbeAnswer> Answers() const { return Report().answers; }
        TableWait WaitedForTable() const { return Report().waited; }
        TableWait WaitedForTable6() const { return Report().waited6; }
        EchoAccess Echo() const { return Report().echo; }
        // The whole report, once Done.
        ProbeReport Report() const;

    private:
        struct Slot;
        std::shared_ptr<ProbeHelper> helper_;
        std::size_t count_ = 0;           // targets
        std::vector<std::size_t> asked_;  // into targets_: those with an address, sent to the helper
        std::shared_ptr<Slot> slot_;
    };

    // The probe to its end on the calling thread.
    static ProbeReport Probe(const std::shared_ptr<ProbeHelper>& helper, const std::vector<ProbeTarget>& targets);
    static ProbeReport Probe(const std::shared_ptr<ProbeHelper>& helper, const std::vector<NetTarget>& targets);

    // Wake frames sent by the helper's packet socket, driven as a wake
    // batch is (Fd, NextDeadline, Advance giving settled outcomes, Done,
    // WaitsForWritable): one frame of each packet out of each of its cards
    // (net/WakeFrames.h), and a packet is sent when any of them left. A
    // malformed MAC sends nothing; with no card to leave by, the packet fails
    // with that reason without asking the helper. The answer is looked for
    // on a short timer.
    class Frames {
    public:
        Frames(std::shared_ptr<ProbeHelper> helper, std::vector<WakePacket> packets,
               const std::optional<Ipv4Bytes>& to, const WakeVia& via);
        ~Frames();
        Frames(const Frames&) = delete;
        Frames& operator=(const Frames&) = delete;

        int Fd() const { return -1; }
        std::chrono::steady_clock::time_point NextDeadline() const;
        std::vector<std::pair<std::size_t, WakeOutcome>> Advance();
        bool Done() const { return told_; }
        bool WaitsForWritable() const { return false; }

    private:
        friend class ProbeHelper;
        std::shared_ptr<ProbeHelper> helper_;
        std::vector<WakeOutcome> outcomes_;
        std::vector<std::size_t> frameOf_;  // the packet of each frame asked for
        std::shared_ptr<Pending> pending_;
        bool told_ = false;
    };
    // The frames to their end on the calling thread: one outcome per packet.
    static std::vector<WakeOutcome> SendFrames(const std::shared_ptr<ProbeHelper>& helper,
                                               const std::vector<WakePacket>& packets,
                                               const std::optional<Ipv4Bytes>& to, const WakeVia& via);

    // An echo to every IPv6 node of the link of card `card`, from our
    // addresses `from` on it, sent by the helper (net/AllNodesEcho.h), to
    // its end on the calling thread. When the helper refuses the request or
    // is gone, nothing answered and the echo access says HelperFailed.
    static AllNodesAnswers EchoAllNodes(const std::shared_ptr<ProbeHelper>& helper, unsigned card,
                                        const std::vector<NetAddress>& from);

private:
    enum class Kind { Probe, Frames, AllNodes };
    // Sends one request; its answer arrives in the returned slot.
    std::shared_ptr<Pending> Send(const std::vector<probe_helper::Target>& targets);
    std::shared_ptr<Pending> Send(const std::vector<probe_helper::Frame>& frames);
    std::shared_ptr<Pending> SendBytes(const std::vector<std::uint8_t>& request, std::size_t count, Kind kind);
    // Waits for the answer of `pending` on the calling thread.
    void AwaitAnswer(const Pending& pending);
    // Reads what has arrived without waiting and hands complete answers to
    // the requests in the order they were sent.
    void Receive();
    // The helper refused, said something that is no answer, or is gone:
    // every request waiting fails, and so will every later one.
    void Fail(int error);
    bool Front(const Pending* pending) const { return !waiting_.empty() && waiting_.front().get() == pending; }

    UniqueFd channel_;
    pid_t pid_ = -1;
    int failed_ = 0;  // errno-like: EPROTO refused or garbled, EPIPE gone
    std::vector<std::uint8_t> received_;
    std::deque<std::shared_ptr<Pending>> waiting_;
};

// The helper's side, in the child after the fork (tests call it in a child
// of their own): opens the raw sockets while the capabilities are still
// held, confines the process, then answers requests on `channel` until the
// program closes its end or sends something that is no request. Returns the
// exit status for the child; it never returns to the caller's own code in
// between, and makes no thread.
int RunProbeHelper(UniqueFd channel, std::size_t rawSockets, int bufferBytes);

// The helper's loop alone, with probes run by `options` (tests, without the
// confinement): answers requests on `channel` until it ends or a request is
// malformed. False after a malformed request.
bool ServeProbes(int channel, const ProbeBatchOptions& options);
