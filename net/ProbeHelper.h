#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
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

private:
    struct Pending;
    // Sends one request; its answer arrives in the returned slot.
    std::shared_ptr<Pending> Send(const std::vector<probe_helper::Target>& targets);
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
