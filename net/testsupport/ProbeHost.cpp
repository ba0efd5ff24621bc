#include "net/testsupport/ProbeHost.h"

#include <chrono>
#include <new>
#include <optional>
#include <vector>

#include "base/Diagnostics.h"
#include "net/EchoPacket.h"
#include "net/EchoSocket.h"
#include "inventory/Ipv4.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

void ReportNoMemory() { Diagnose("\tUnable to allocate memory"); }

bool ProbeHost(const std::string& ip) {
    const std::optional<Ipv4Number> read = ReadMachineAddress(ip);
    if (!read) {
        ReportUsage(ip);
        return false;
    }
    const std::uint32_t address = read->NetworkOrder();

    int openError = 0;
    std::optional<EchoSocket> sock = EchoSocket::Open(&openError);
    if (!sock) {
        ReportOpenFailure(openError);
        return false;
    }

    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(kReceiveSize);
    } catch (const std::bad_alloc&) {
        ReportNoMemory();
        return false;
    }

    const EchoTags tags = AllocateEchoTags(1);
    sock->SetIdentifier(tags.rawIdentifier);
    const bool raw = sock->GetKind() == EchoSocket::Kind::Raw;
    const EchoExpect expect{address, sock->Identifier(), tags.firstSequence};

    const Clock::time_point deadline = Clock::now() + kReplyTimeout;
    int sendError = 0;
    if (!sock->Send(address, tags.firstSequence, &sendError)) return false;

    for (;;) {
        // Read what is queued before looking at the clock, and judge each
        // reply by the time it arrived: one that came in time counts even
        // when this thread woke up late, one that came late never does.
        while (const auto got = sock->Receive(buffer.data(), buffer.size())) {
            if (!DecodeEchoReply(buffer.data(), got->length, raw, got->source.V4NetworkOrder(), expect)) continue;
            if (!got->arrived || *got->arrived <= deadline) return true;
        }
        if (Clock::now() >= deadline) return false;
        WaitReadable(sock->Fd(), deadline);
    }
}
