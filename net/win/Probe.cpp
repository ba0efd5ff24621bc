#include "net/win/Probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/UniqueHandle.h"
#include "net/Wake.h"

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

    // inet_addr needs WinSock started; StartNetwork is cheap after the first time.
    StartNetwork();
    const unsigned long address = ::inet_addr(ip.c_str());
    // 255.255.255.255 reads as INADDR_NONE too, and is refused with the rest.
    if (address == INADDR_NONE) {
        std::printf("usage: %s IP address\n", ip.c_str());
        return false;
    }

    UniqueIcmpHandle icmp(::IcmpCreateFile());
    if (!icmp.Valid()) {
        std::printf("\tUnable to open handle.\n");
        std::printf("IcmpCreatefile returned error: %ld\n", static_cast<long>(::GetLastError()));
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

std::vector<bool> ProbeHostsWith(const ProbeOne& probe, const std::vector<std::string>& ips,
                                 std::size_t inFlight) {
    // Written by one thread per element; a vector<bool> shares bytes between
    // elements and could not be.
    std::vector<char> answered(ips.size(), 0);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < ips.size();)
            answered[i] = AnswersTwice(probe, ips[i]);
    };

    const std::size_t wanted = std::min(std::max<std::size_t>(inFlight, 1), ips.size());
    {
        std::vector<std::jthread> workers;
        workers.reserve(wanted);
        try {
            for (std::size_t w = 1; w < wanted; ++w) workers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones there share the hosts.
        }
        work();  // this thread is one of the pool
    }  // every worker has ended here
    return {answered.begin(), answered.end()};
}

std::vector<bool> ProbeHosts(const std::vector<std::string>& ips) {
    return ProbeHostsWith(ProbeHost, ips, kMaxProbesInFlight);
}
