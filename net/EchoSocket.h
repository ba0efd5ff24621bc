#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <sys/socket.h>

#include "net/EchoAccess.h"
#include "net/NetAddress.h"
#include "net/ProbeRule.h"  // kReplyTimeout

class RawSockets;

// An ICMP or ICMPv6 echo socket with its owner. Prefers the unprivileged
// ping socket (SOCK_DGRAM, IPPROTO_ICMP or IPPROTO_ICMPV6) and falls back to
// a raw socket when the kernel refuses that one.
class EchoSocket {
public:
    enum class Kind { Ping, Raw };

    // Nothing when neither kind opens; *error then holds errno of the last
    // try and *access (when given) why echo cannot be had. CAP_NET_RAW is
    // raised for the raw socket only, when it is permitted. Where `kept`
    // holds raw sockets opened at start, the raw one is lent from there (and
    // goes back when this closes) instead: the right to open one is gone.
    // `family`: which of the two it sends to. `from` (IPv6): every request
    // leaves from this address of ours, so that a group's members answer to
    // it (a ping socket is bound to it, a raw one names it in each packet).
    static std::optional<EchoSocket> Open(int* error, EchoAccess* access = nullptr,
                                          const std::shared_ptr<RawSockets>& kept = nullptr,
                                          NetAddress::Family family = NetAddress::Family::V4,
                                          const std::optional<NetAddress>& from = std::nullopt);

    EchoSocket(EchoSocket&& other) noexcept;
    EchoSocket& operator=(EchoSocket&& other) noexcept;
    EchoSocket(const EchoSocket&) = delete;
    EchoSocket& operator=(const EchoSocket&) = delete;
    ~EchoSocket();

    int Fd() const { return fd_; }
    Kind GetKind() const { return kind_; }
    NetAddress::Family Family() const { return family_; }
    // The identifier replies carry: the socket's local port on a ping
    // socket, the one given to SetIdentifier on a raw one.
    std::uint16_t Identifier() const { return identifier_; }
    void SetIdentifier(std::uint16_t id);

    // One echo request with Identifier() and `sequence` to `address`
    // (network order). On false *error holds errno.
    bool Send(std::uint32_t address, std::uint16_t sequence, int* error) const;
    // The same to an address of the socket's family.
    bool Send(const NetAddress& address, std::uint16_t sequence, int* error) const;

    struct Received {
        std::size_t length = 0;    // bytes in the buffer
        NetAddress source;  // a link-local one with the card it came in by
        // When the kernel took the packet in, on the steady clock (see
        // ArrivedOnSteadyClock); empty when it gave no time.
        std::optional<std::chrono::steady_clock::time_point> arrived;
    };
    // One queued datagram without waiting; nothing when the queue is empty.
    // EINTR is retried; any other error also means "nothing more to read
    // now" (a pending socket error is consumed by it).
    std::optional<Received> Receive(std::uint8_t* buffer, std::size_t size) const;

private:
    EchoSocket(int fd, Kind kind, NetAddress::Family family, std::uint16_t identifier,
               std::shared_ptr<RawSockets> home = nullptr);
    // A raw socket's request from `from_`, named in the packet (IPV6_PKTINFO).
    bool SendFrom(const std::uint8_t* data, std::size_t size, const sockaddr_storage& to, socklen_t toLen) const;
    void Close();
    int fd_ = -1;
    std::shared_ptr<RawSockets> home_;  // where a lent socket goes back
    Kind kind_ = Kind::Ping;
    NetAddress::Family family_ = NetAddress::Family::V4;
    std::uint16_t identifier_ = 0;
    std::optional<NetAddress> from_;  // a raw socket's source, when one is asked for
};

// The kernel stamps a packet's arrival on the real-time clock, which a step
// (NTP's first fix, a clock set by hand) can move by hours between a request
// and its reply. Read at `realNow`/`steadyNow`, the stamp only says how long
// ago the packet came, and that is set on the steady clock the deadlines use.
// A stamp after `realNow` (the clock stepped back since) came just now.
std::chrono::steady_clock::time_point ArrivedOnSteadyClock(std::chrono::system_clock::time_point stamp,
                                                           std::chrono::system_clock::time_point realNow,
                                                           std::chrono::steady_clock::time_point steadyNow);

// Identifier and sequence numbers handed out process-wide, so that probers
// running at once in this process never send the same pair. A block never
// straddles two identifiers. Another process starts from its own pid.
struct EchoTags {
    std::uint16_t rawIdentifier = 0;
    std::uint16_t firstSequence = 0;
};
EchoTags AllocateEchoTags(std::uint32_t count);

// Waits until `fd` (when not -1) is readable or `deadline` has passed;
// time_point::max() waits without end. A signal may end the wait early, so
// callers look at the clock again afterwards.
void WaitReadable(int fd, std::chrono::steady_clock::time_point deadline);
