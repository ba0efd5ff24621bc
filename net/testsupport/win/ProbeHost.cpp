#include "net/testsupport/ProbeHost.h"
#include "net/testsupport/ProbeHosts.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/UniqueHandle.h"
#include "base/Diagnostics.h"
#include "inventory/Ipv4.h"
#include "net/ProbeRule.h"
#include "net/win/ProbeBatch.h"

namespace {

using UniqueIcmpHandle = BasicUniqueHandle<&::IcmpCloseHandle>;

// Room for one reply record, the echoed data and the 8 bytes of an ICMP error
// that IcmpSendEcho asks for on top.
constexpr std::size_t kReplyRecordRoom = sizeof(ICMP_ECHO_REPLY) + kEchoDataSize + 8;

}  // namespace

bool ProbeHost(const std::string& ip) {
    std::array<char, kEchoDataSize> data = kEchoData;  // the system asks for room it may write to

    // The ICMP helper needs no WinSock. Zero-padded parts are decimal;
    // 255.255.255.255 is refused with the forms that are no address.
    const std::optional<Ipv4Number> parsed = ReadMachineAddress(ip);
    if (!parsed) {
        ReportUsage(ip);
        return false;
    }
    const unsigned long address = parsed->NetworkOrder();

    UniqueIcmpHandle icmp(::IcmpCreateFile());
    if (!icmp.Valid()) {
        ReportOpenFailure(static_cast<int>(::GetLastError()));  // the same line, with Windows' code
        return false;
    }

    alignas(ICMP_ECHO_REPLY) std::array<unsigned char, kReplyRecordRoom> reply{};
    const DWORD replies = ::IcmpSendEcho(icmp.Get(), address, data.data(), static_cast<WORD>(data.size()),
                                         nullptr, reply.data(), static_cast<DWORD>(reply.size()),
                                         static_cast<DWORD>(kReplyTimeout.count()));
    if (replies == 0) return false;
    // An unreachable host comes back as a reply record too, with an error
    // status: it did not answer.
    ICMP_ECHO_REPLY record{};
    std::copy_n(reply.data(), sizeof record, reinterpret_cast<unsigned char*>(&record));
    return record.Status == IP_SUCCESS;
}

std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets) {
    return AnsweredOf(ProbeTargets(targets).answers);
}

std::vector<bool> ProbeHosts(const std::vector<std::string>& ips) {
    std::vector<ProbeTarget> targets;
    targets.reserve(ips.size());
    for (const auto& ip : ips) targets.push_back({ip, 0});
    return ProbeHosts(targets);
}
