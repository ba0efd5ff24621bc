#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inventory/Machines.h"

// The two-probe rule, host by host, with no system in it: a host's second
// request goes only once its first was answered, and the host answers only
// when both were. Each system's batch sends, waits and reads as it must and
// tells the book what became of each request; the book says what the host
// comes to. Hosts are numbered as their targets.
//
// A host ends Answered, Silent or Unknown. Unknown: the probe could not ask
// as the rule asks (no echo and no port, only part of a request sent, no
// room before the batch gave up), so silence says nothing about it. An
// address that names no host is reported once and ends Silent unasked.
class TwoProbeBook {
public:
    enum class Step : std::uint8_t { Invalid, NeedFirst, AwaitFirst, NeedSecond, AwaitSecond, Finished };

    explicit TwoProbeBook(const std::vector<ProbeTarget>& targets);
    // Hosts of any address family: the book keeps only whether each is to
    // be asked and its port (the caller keeps the addresses, and has said
    // what it had to of those that name none). `address` is kept for a
    // batch of IPv4 hosts that reads it back (Address), 0 otherwise.
    struct Entry {
        bool asked = false;
        std::uint16_t tcpPort = 0;
        std::uint32_t address = 0;
    };
    explicit TwoProbeBook(const std::vector<Entry>& hosts);

    std::size_t Hosts() const { return hosts_.size(); }
    // Hosts with an address, to be asked.
    std::size_t Valid() const { return valid_; }
    std::uint32_t Address(std::uint32_t host) const { return hosts_[host].address; }  // network order
    std::uint16_t TcpPort(std::uint32_t host) const { return hosts_[host].tcpPort; }
    Step StepOf(std::uint32_t host) const { return hosts_[host].step; }
    // Nothing more to ask: finished, or never to be asked (no address).
    bool Finished(std::uint32_t host) const {
        return hosts_[host].step == Step::Finished || hosts_[host].step == Step::Invalid;
    }
    // The request the host waits on or was last asked: 1 or 2; 0 before the first.
    int Request(std::uint32_t host) const;
    // Hosts asked at least once and not finished.
    std::size_t Asked() const { return asked_; }
    bool Done() const { return unfinished_ == 0; }

    // The host's next request went out; partial: only part of it could (the
    // knock without the echo request, or the other way round), so that its
    // going unanswered says nothing.
    void Sent(std::uint32_t host, bool partial = false);
    // Part of the request out could not be sent after all.
    void Partial(std::uint32_t host) { hosts_[host].partial = true; }
    // The request out was answered (an echo reply, or its knock): true when
    // the host's second request is due now.
    bool Answered(std::uint32_t host);
    // The request out ended without an answer: silent, or unknown when it
    // went out only in part.
    void Unanswered(std::uint32_t host);
    // The system refused the host's request for good: no answer can come.
    void Refused(std::uint32_t host) { Finish(host, ProbeAnswer::Silent); }

    // No echo request can be sent: hosts not yet asked and without a TCP
    // port are unknown; the others are asked on their port alone.
    void WithoutEcho();
    // Nothing at all can be sent: every host not yet asked is unknown.
    void Abandon();
    // Nothing can be sent to this host (no socket of its address family):
    // unknown, when it was not asked yet.
    void Abandon(std::uint32_t host) {
        if (hosts_[host].step == Step::NeedFirst) Finish(host, ProbeAnswer::Unknown);
    }
    // The batch stops sending: every host waiting for its first or second
    // request is unknown, as is one whose first request is answered from now
    // on; second requests out run to their end.
    void GiveUp();

    std::vector<ProbeAnswer> Answers() const;

private:
    struct Host {
        std::uint32_t address = 0;
        std::uint16_t tcpPort = 0;
        Step step = Step::Invalid;
        bool partial = false;  // of the request out
        ProbeAnswer answer = ProbeAnswer::Silent;
    };

    void Finish(std::uint32_t host, ProbeAnswer answer);

    std::vector<Host> hosts_;
    std::size_t valid_ = 0;
    std::size_t unfinished_ = 0;
    std::size_t asked_ = 0;
    bool givenUp_ = false;
};
