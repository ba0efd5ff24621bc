#pragma once

#include <winsock2.h>
#include <windows.h>
#include <winternl.h>
#ifndef PIO_APC_ROUTINE_DEFINED
#define PIO_APC_ROUTINE_DEFINED  // IcmpSendEcho2 then takes the routine as it is
#endif
#include <iphlpapi.h>
#include <icmpapi.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/UniqueHandle.h"
#include "net/win/HostAddress.h"

// What one echo request came to. Unknown: it could not ask (no resources,
// a request the system would not take), so its silence says nothing.
enum class EchoEnd : std::uint8_t { Answered, Silent, Unknown };

// Where a probe batch's echo requests go: the ICMP helper, or a script in
// tests. Requests run side by side; the end of each is known only after the
// thread that sent it has waited alertably (SleepEx, WaitFor...Ex), never
// inside Send.
class EchoSender {
public:
    virtual ~EchoSender() = default;
    // One request to `address`, of either family, named by `tag`. Nothing
    // when it is out; otherwise how it ended at once (refused, or not sent).
    virtual std::optional<EchoEnd> Send(std::uint32_t tag, const HostAddress& address) = 0;
    // The requests that ended since the last call, by tag.
    virtual std::vector<std::pair<std::uint32_t, EchoEnd>> TakeEnded() = 0;
    // Requests sent whose end has not been taken yet.
    virtual std::size_t Out() const = 0;
    // Requests taken but not handed to the system yet, dropped (their tags):
    // once nobody wants the answers, they must not go out one by one.
    virtual std::vector<std::uint32_t> DropWaiting() { return {}; }
};

// Echo requests through IcmpSendEcho2 and, to IPv6 addresses, Icmp6SendEcho2,
// each with its own completion routine: any number are out at once from one
// thread, none holds a thread while it waits. Each carries the echo data of
// ProbeRule.h and counts as answered only with an echo reply (IP_SUCCESS)
// within kReplyTimeout; an IPv6 one only from the address asked (a group
// asked, or a reply from another address, is no answer).
// Under Wine at most kMostUnderWine are with the system at once; the rest
// wait here, taken as out, and leave as earlier ones end (TakeEnded).
class IcmpEchoes : public EchoSender {
public:
    using UniqueIcmpHandle = BasicUniqueHandle<&::IcmpCloseHandle>;

    // Null when no IPv4 ICMP handle can be had; *error then holds Windows'
    // code. Without the IPv6 one (Wine 8 has none) requests to IPv6
    // addresses are not taken: they end unknown, and Icmp6Error says why.
    static std::unique_ptr<IcmpEchoes> Open(int* error);
    explicit IcmpEchoes(UniqueIcmpHandle icmp, UniqueIcmpHandle icmp6 = {}, int icmp6Error = 0);
    // Waits, alertably, until every request still out has ended: the system
    // writes into their buffers until then.
    ~IcmpEchoes() override;
    IcmpEchoes(const IcmpEchoes&) = delete;
    IcmpEchoes& operator=(const IcmpEchoes&) = delete;

    std::optional<EchoEnd> Send(std::uint32_t tag, const HostAddress& address) override;
    std::vector<std::pair<std::uint32_t, EchoEnd>> TakeEnded() override;
    std::vector<std::uint32_t> DropWaiting() override;
    std::size_t Out() const override { return out_; }
    // Windows' code for the IPv6 handle that could not be had; 0 when it is there.
    int Icmp6Error() const { return icmp6_.Valid() ? 0 : icmp6Error_; }

    // Wine's ICMP device reads the replies of 256 requests at most, for every
    // program of a prefix together: past that a request still leaves, but it
    // ends with STATUS_NO_MEMORY and its answer is never read. Under Wine
    // half of that is with the system at once; Windows has no such bound.
    static constexpr std::size_t kMostUnderWine = 128;

    // One request's buffer and name (in the .cpp).
    struct Slot;

private:
    static void NTAPI Completed(void* context, IO_STATUS_BLOCK* ioStatus, ULONG reserved);
    // Hands one request to the system: nothing when it is out, else its end.
    std::optional<EchoEnd> Issue(std::uint32_t tag, const HostAddress& address);

    UniqueIcmpHandle icmp_;
    UniqueIcmpHandle icmp6_;
    int icmp6Error_ = 0;
    // A request's buffer stays where it is until its routine has run.
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
    std::vector<std::pair<std::uint32_t, EchoEnd>> ended_;
    std::deque<std::pair<std::uint32_t, HostAddress>> waiting_;  // tag, address
    std::size_t out_ = 0;         // sent or waiting, whose end was not taken
    std::size_t withSystem_ = 0;  // sent, whose routine has not run
    std::size_t mostWithSystem_;
};

// How a request the ICMP helper refused at once, or ended with `status`
// (Windows' error or IP_ status), stands: answered only for IP_SUCCESS with
// a reply record; refusals and unreachable or silent hosts are silent; a
// want of resources or any other error of the system is unknown.
EchoEnd EchoEndOf(DWORD status, bool replied);
// How an IPv4 request to `to` (network order) stands, as EchoEndOf, and only
// answered when the reply record's address is the one asked, as on Linux: a
// machine written as a broadcast or group address is not awake because
// another host answered for it.
EchoEnd Echo4EndOf(DWORD status, bool replied, const ICMP_ECHO_REPLY& record, std::uint32_t to);

// ICMPV6_ECHO_REPLY, which MinGW's headers lack: the address that replied
// (IPV6_ADDRESS_EX, its address in 16-bit words of network order), the
// status and the round trip. The echoed data follows it.
struct Icmp6EchoReply {
    IPV6_ADDRESS_EX address;
    ULONG status;
    unsigned int roundTripTime;
};
static_assert(sizeof(Icmp6EchoReply) == 36);

// How an IPv6 request to `to` stands, as EchoEndOf, and only answered when
// the reply record's address is the one asked: a reply from another
// address (another host answering for a group, a router's error) is none.
// The zone is not compared: the system answers for the one it sent by.
EchoEnd Echo6EndOf(DWORD status, bool replied, const Icmp6EchoReply& record, const in6_addr& to);
