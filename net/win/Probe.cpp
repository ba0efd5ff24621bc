#include "net/win/Probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "base/UniqueHandle.h"
#include "net/Diagnostics.h"
#include "net/ProbeAddress.h"
#include "net/win/UniqueSocket.h"
#include "net/win/WinSock.h"

namespace {

using UniqueIcmpHandle = BasicUniqueHandle<&::IcmpCloseHandle>;

constexpr DWORD kReplyTimeoutMs = 500;
constexpr std::size_t kEchoDataSize = 32;

// Room for one reply record, the echoed data and the 8 bytes of an ICMP error
// that IcmpSendEcho asks for on top.
constexpr std::size_t kReplyBufferSize = sizeof(ICMP_ECHO_REPLY) + kEchoDataSize + 8;

}  // namespace

bool ProbeHost(const std::string& ip) {
    std::array<char, kEchoDataSize> data{"Data Buffer"};  // and 21 zero bytes

    // The ICMP helper needs no WinSock. Zero-padded parts are decimal;
    // 255.255.255.255 is refused with the forms that are no address.
    const std::optional<std::uint32_t> parsed = ProbeAddress(ip);
    if (!parsed) {
        ReportUsage(ip);
        return false;
    }
    const unsigned long address = *parsed;

    UniqueIcmpHandle icmp(::IcmpCreateFile());
    if (!icmp.Valid()) {
        ReportOpenFailure(static_cast<int>(::GetLastError()));  // the same line, with Windows' code
        return false;
    }

    alignas(ICMP_ECHO_REPLY) std::array<unsigned char, kReplyBufferSize> reply{};
    const DWORD replies = ::IcmpSendEcho(icmp.Get(), address, data.data(), static_cast<WORD>(data.size()),
                                         nullptr, reply.data(), static_cast<DWORD>(reply.size()),
                                         kReplyTimeoutMs);
    if (replies == 0) return false;
    // An unreachable host comes back as a reply record too, with an error
    // status: it did not answer.
    ICMP_ECHO_REPLY record{};
    std::copy_n(reply.data(), sizeof record, reinterpret_cast<unsigned char*>(&record));
    return record.Status == IP_SUCCESS;
}

namespace {

// One probe of a target: the echo, and beside it a connection attempt to
// its TCP port; an accepted or refused connection proves the stack is up.
bool ProbeTargetOnce(const ProbeTarget& target) {
    if (target.tcpPort == 0) return ProbeHost(target.ip);
    const WinSockUse winsock;  // outlives the socket below
    const std::optional<std::uint32_t> address = ProbeAddress(target.ip);
    if (!address) return ProbeHost(target.ip);  // says why, sends nothing
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    UniqueSocket knock(winsock.Started() ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET);
    bool knocking = false;
    if (knock.Valid()) {
        u_long nonBlocking = 1;
        ::ioctlsocket(knock.Get(), FIONBIO, &nonBlocking);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = ::htons(target.tcpPort);
        to.sin_addr.s_addr = *address;
        if (::connect(knock.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
        const int error = ::WSAGetLastError();
        if (error == WSAECONNREFUSED) return true;
        knocking = error == WSAEWOULDBLOCK;
    }
    if (ProbeHost(target.ip)) return true;
    if (!knocking) return false;
    // What is left of the half second goes to the connection.
    const auto left = std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    timeval wait{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
    fd_set connected, failed;
    FD_ZERO(&connected);
    FD_ZERO(&failed);
    FD_SET(knock.Get(), &connected);
    FD_SET(knock.Get(), &failed);
    if (::select(0, nullptr, &connected, &failed, &wait) <= 0) return false;
    if (FD_ISSET(knock.Get(), &connected)) return true;
    int error = 0;
    int length = sizeof error;
    ::getsockopt(knock.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error == WSAECONNREFUSED;
}

// The two-probe rule over a bounded pool of threads, this one among them.
template <class Item, class Probe>
std::vector<bool> EachTwice(const std::vector<Item>& items, const Probe& probe, std::size_t inFlight) {
    // Written by one thread per element; a vector<bool> shares bytes between
    // elements and could not be.
    std::vector<char> answered(items.size(), 0);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < items.size();) answered[i] = probe(items[i]) && probe(items[i]);
    };

    const std::size_t wanted = std::min(std::max<std::size_t>(inFlight, 1), items.size());
    {
        std::vector<std::jthread> workers;
        workers.reserve(wanted);
        try {
            for (std::size_t w = 1; w < wanted; ++w) workers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones there share the hosts.
        }
        work();
    }  // every worker has ended here
    return {answered.begin(), answered.end()};
}

}  // namespace

std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets) {
    return EachTwice(targets, ProbeTargetOnce, kMaxProbesInFlight);
}

std::vector<bool> ProbeHostsWith(const ProbeOne& probe, const std::vector<std::string>& ips,
                                 std::size_t inFlight) {
    return EachTwice(ips, probe, inFlight);
}

std::vector<bool> ProbeHosts(const std::vector<std::string>& ips) {
    return ProbeHostsWith(ProbeHost, ips, kMaxProbesInFlight);
}
