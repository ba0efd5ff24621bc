#include "net/ProbeBatch.h"

#include <algorithm>
#include <utility>

#include "net/EchoChannels.h"
#include "net/EchoPacket.h"
#include "base/Diagnostics.h"
#include "net/EchoSocket.h"
#include "net/NeighbourRoom.h"
#include "net/Neighbours.h"
#include "net/Privileges.h"
#include "net/ProbeLedger.h"
#include "net/SequenceMap.h"
#include "net/TcpKnock.h"

namespace {

using Clock = ProbeLedger::Clock;
using SendResult = EchoChannels::SendResult;

std::vector<ProbeTarget> EchoOnly(std::vector<std::string> ips) {
    std::vector<ProbeTarget> targets;
    targets.reserve(ips.size());
    for (auto& ip : ips) targets.push_back({std::move(ip), 0});
    return targets;
}

ProbeBatchOptions Normalised(ProbeBatchOptions options) {
    if (options.requestsPerSocket == 0 || options.requestsPerSocket > SequenceMap::kMaxPerChannel)
        options.requestsPerSocket = SequenceMap::kMaxPerChannel;
    options.hostsPerSocket = std::max<std::uint32_t>(1, options.hostsPerSocket);
    return options;
}

// Each socket has room for two requests per host, so no socket repeats a
// sequence number; beyond that, hostsPerSocket spreads the hosts out. None
// for a family without hosts.
std::size_t SocketCount(std::size_t valid, const ProbeBatchOptions& options) {
    if (valid == 0) return 0;
    const std::size_t perSocketHosts = std::max<std::size_t>(1, options.requestsPerSocket / 2);
    const std::size_t count = (valid + perSocketHosts - 1) / perSocketHosts;
    const std::size_t spread =
        std::min<std::size_t>(options.maxSockets, (valid + options.hostsPerSocket - 1) / options.hostsPerSocket);
    return std::max({count, spread, std::size_t{1}});
}

// Our own share is what the options say, the whole table's what it holds
// less a reserve for the rest of the machine.
NeighbourRoom MakeRoom(const ProbeBatchOptions& options, int family) {
    const std::size_t table = NeighbourBudget(NeighbourTableSize(family));
    return NeighbourRoom(options.neighbourEntries ? options.neighbourEntries : table, KernelNeighbourSurveyor(family),
                         table);
}

int Index(NetAddress::Family family) { return family == NetAddress::Family::V6 ? 1 : 0; }

}  // namespace

struct ProbeBatch::State {
    State(const std::vector<NetTarget>& targets, const ProbeBatchOptions& asked)
        : options(Normalised(asked)),
          ledger(targets),
          rooms{MakeRoom(options, AF_INET), MakeRoom(options, AF_INET6)},
          knockRoom(options.knocksInFlight ? options.knocksInFlight : KnockRoom()) {}

    ProbeBatchOptions options;
    ProbeLedger ledger;
    EchoChannels channels;
    bool echo = false;  // the echo sockets opened
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReceiveSize);
    TcpKnocks knocks;  // tagged with request numbers
    // Each family's neighbour table is its own, with its own limit.
    NeighbourRoom rooms[2];
    NeighbourRoom& RoomOf(const NetAddress& address) { return rooms[address.IsV6() ? 1 : 0]; }
    const NeighbourRoom& RoomOf(const NetAddress& address) const { return rooms[address.IsV6() ? 1 : 0]; }
    std::size_t knockRoom;
    bool knockFailureSaid = false;

    std::size_t nextChannel = 0;  // round robin for first requests
    Clock::time_point nextSendAt{};
    Clock::time_point giveUpAt = Clock::time_point::max();
    // Reading goes socket by socket and may stop half way for the budget;
    // every reply that arrived before `drained` has been read.
    std::size_t drainCursor = 0;
    Clock::time_point passStart{};
    Clock::time_point drained{};
    bool unfinishedWork = false;  // the last Advance ran out of budget

    // How often the kernel has refused a new neighbour entry (table_fulls):
    // the table is shared with every namespace on the machine, and a request
    // that needed an entry while it was full was dropped (silently, on a raw
    // socket), so silence after a refusal says nothing.
    // Each family's table counts its own refusals.
    UniqueFd tableWatch;
    std::optional<std::uint64_t> fulls[2];    // as last read, by family
    std::vector<std::uint64_t> fullsAtSend;   // by request number, of its family's table
    std::vector<std::size_t> tableRefused;    // hosts unknown on that account
    bool roomRanOut[2] = {false, false};      // first requests have waited since, by family
    TableWait tableWait[2];                   // counts those sent after

    void ReadFulls() {
        if (!tableWatch.Valid()) return;
        for (const int family : {AF_INET, AF_INET6}) {
            const int i = family == AF_INET6 ? 1 : 0;
            if (ledger.Valid(i ? NetAddress::Family::V6 : NetAddress::Family::V4) == 0) continue;
            if (const auto table = ReadNeighbourTable(tableWatch.Get(), family)) fulls[i] = table->fulls;
        }
    }
    bool AnyRanOut() const { return roomRanOut[0] || roomRanOut[1]; }
    // Since when every family whose first requests waited has found its
    // table full at every look; time_point::max() while one has room.
    Clock::time_point FullSince() const {
        Clock::time_point since = Clock::time_point::min();
        for (int i = 0; i < 2; ++i)
            if (roomRanOut[i]) since = std::max(since, rooms[i].FullSince());
        return since == Clock::time_point::min() ? Clock::time_point::max() : since;
    }

    // Hosts are dealt out over the sockets in turn. Without echo sockets
    // (reported) the channels are only books, and hosts are asked on their
    // TCP port alone. False when nothing at all can be sent.
    bool OpenEcho(std::vector<std::uint32_t>* capacities) {
        ledger.Deal(SocketCount(ledger.Valid(NetAddress::Family::V4), options),
                    SocketCount(ledger.Valid(NetAddress::Family::V6), options));
        capacities->assign(ledger.Channels(), 0);
        std::vector<NetAddress::Family> families(ledger.Channels());
        for (std::size_t i = 0; i < capacities->size(); ++i) {
            (*capacities)[i] = ledger.Capacity(i);
            families[i] = ledger.FamilyOf(i);
        }
        return channels.Open(*capacities, options.sendBuffer, options.rawSockets, families);
    }

    bool Open() {
        std::vector<std::uint32_t> capacities;
        echo = OpenEcho(&capacities);
        // No ICMPv6 socket (a kernel without IPv6) leaves the IPv4 machines
        // to be asked as ever; the IPv6 ones are unknown.
        if (!echo && ledger.Valid(NetAddress::Family::V4) > 0 && ledger.Valid(NetAddress::Family::V6) > 0 &&
            channels.Failed() == NetAddress::Family::V6) {
            ledger.Drop(NetAddress::Family::V6);
            echo = OpenEcho(&capacities);
        }
        std::size_t requests = 0;
        for (const std::uint32_t capacity : capacities) requests += capacity;
        fullsAtSend.assign(requests, 0);
        tableWatch = OpenNeighbourSurvey();
        ReadFulls();
        if (!echo && knocks.Fd() < 0) return false;
        for (std::size_t i = 0; i < ledger.Channels(); ++i)
            ledger.NumberChannel(i, echo ? channels.FirstSequence(i) : 0);
        if (!echo) ledger.WithoutEcho();
        if (echo && knocks.Fd() >= 0) channels.WatchKnocks(knocks.Fd());
        return true;
    }

    bool Blocked(std::size_t channel) const { return echo && channels.Blocked(channel); }

    void Accept(std::size_t channel, const EchoReplyFields& fields, const EchoSocket::Received& got) {
        if (const auto index = ledger.Reply(channel, fields.sequence, got.source, got.arrived))
            knocks.Cancel(*index);
    }

    // False when the budget ran out before every socket was read empty.
    bool Drain(Clock::time_point budgetEnd) {
        if (drainCursor == 0) passStart = Clock::now();
        for (; drainCursor < channels.Size(); ++drainCursor) {
            if (!channels.Receives(drainCursor)) continue;
            const EchoSocket& sock = channels.Socket(drainCursor);
            const bool raw = channels.Raw(drainCursor);
            const bool six = sock.Family() == NetAddress::Family::V6;
            for (unsigned n = 0;; ++n) {
                if (n % 16 == 15 && Clock::now() >= budgetEnd) return false;
                const auto got = sock.Receive(buffer.data(), buffer.size());
                if (!got) break;
                const auto fields = six ? ParseEcho6Reply(buffer.data(), got->length)
                                        : ParseEchoReply(buffer.data(), got->length, raw);
                if (!fields) continue;
                if (!raw) {
                    if (fields->identifier == sock.Identifier()) Accept(drainCursor, *fields, *got);
                    continue;
                }
                // A raw socket sees every reply of its family: the
                // identifier and sequence number tell whose it is.
                for (std::size_t c = 0; c < channels.Size(); ++c)
                    if (channels.Socket(c).Family() == sock.Family() &&
                        channels.Socket(c).Identifier() == fields->identifier)
                        Accept(c, *fields, *got);
            }
        }
        for (const std::uint32_t index : knocks.Collect())
            if (ledger.Answer(index)) knocks.Cancel(index);
        drainCursor = 0;
        drained = passStart;
        return true;
    }

    // A request that goes unanswered after the table refused an entry since
    // it left may never have left: its host is unknown, not asleep.
    void Expire() {
        if ((fulls[0] || fulls[1]) && ledger.NextToExpire(drained)) ReadFulls();
        while (const auto due = ledger.NextToExpire(drained)) {
            const auto& now = fulls[ledger.AddressOf(ledger.HostOf(*due)).IsV6() ? 1 : 0];
            if (now && *now > fullsAtSend[*due]) {
                ledger.Partial(*due);
                tableRefused.push_back(ledger.HostOf(*due));
            }
            if (const auto index = ledger.ExpireNext(drained)) knocks.Cancel(*index);
        }
    }

    // Whether a host's request must wait for room before it goes: a knock
    // needs a descriptor, a first request to an unresolved neighbour a new
    // entry in the kernel's table.
    bool WaitsForKnock(const ProbeLedger::Outgoing& out) const {
        return out.tcpPort != 0 && knocks.InFlight() >= knockRoom;
    }

    // Wait: held back for room (the socket stays free for other hosts).
    enum class Sending { Sent, Refused, Busy, Wait };

    Sending SendTo(std::uint32_t host, bool first) {
        const ProbeLedger::Outgoing out = ledger.Next(host);
        const Clock::time_point sentAt = Clock::now();
        if (WaitsForKnock(out)) return Sending::Wait;
        const int family = Index(out.address.family);
        NeighbourRoom& room = RoomOf(out.address);
        if (first && !room.HasRoom(out.address, sentAt)) {
            if (!roomRanOut[family]) tableWait[family].first = out.address.V4NetworkOrder();
            roomRanOut[family] = true;
            return Sending::Wait;
        }
        if (echo) {
            switch (channels.Send(out.channel, out.address, out.sequence, sentAt)) {
            case SendResult::Sent: break;
            case SendResult::Refused: ledger.Refused(host); return Sending::Refused;
            case SendResult::Busy: return Sending::Busy;
            case SendResult::NoRoom: room.Refused(sentAt); return Sending::Busy;
            }
        }
        // Without echo only the knock asks: its silence says nothing.
        const std::uint32_t index = ledger.Sent(host, sentAt, !echo);
        if (fulls[family]) fullsAtSend[index] = *fulls[family];
        if (first) room.Took(out.address, sentAt);
        if (first && roomRanOut[family]) ++tableWait[family].machines;
        int error = 0;
        if (out.tcpPort != 0 && !knocks.Start(index, out.address, out.tcpPort, &error)) {
            ledger.Partial(index);
            if (!knockFailureSaid) ReportKnockFailure(error);
            knockFailureSaid = true;
        }
        return Sending::Sent;
    }

    // Second requests leave as soon as their reply has been read; their rate
    // is bounded by the paced first requests that caused them. First requests
    // take one pace slot each; all whose slot has passed go now, round robin
    // over the sockets that have room. False when the budget ran out.
    bool SendDue(Clock::time_point budgetEnd) {
        Clock::time_point now = Clock::now();
        if (echo) channels.Unblock(now);
        const std::size_t count = ledger.Channels();
        for (std::size_t i = 0; i < count; ++i) {
            while (!Blocked(i)) {
                const auto host = ledger.DueSecond(i);
                if (!host) break;
                const Sending sent = SendTo(*host, false);
                if (sent == Sending::Busy || sent == Sending::Wait) break;
                ledger.PopSecond(i);
                if (Clock::now() >= budgetEnd) return false;
            }
        }
        // A pause of the caller (a busy event loop) does not bunch up more
        // than a few milliseconds' worth of first requests.
        nextSendAt = std::max(nextSendAt, now - std::chrono::milliseconds(10));
        while (nextSendAt <= now) {
            std::size_t tried = 0;
            for (; tried < count; ++tried) {
                const std::size_t i = nextChannel;
                nextChannel = (nextChannel + 1) % count;
                if (Blocked(i)) continue;
                if (const auto host = ledger.NextFirst(i)) {
                    const Sending sent = SendTo(*host, true);
                    if (sent == Sending::Busy || sent == Sending::Wait) continue;
                    ledger.PopFirst(i);
                    break;
                }
            }
            if (tried == count) break;  // nothing sendable now
            nextSendAt += options.pace;
            now = Clock::now();
            if (now >= budgetEnd) return nextSendAt > now;
        }
        return true;
    }

    // When the next send on `channel` can go: now, a time, or never by the
    // clock (a knock ending or expiring makes room, and wakes the batch).
    Clock::time_point NextSend(std::size_t channel, bool* firstsWaiting) const {
        const Clock::time_point never = Clock::time_point::max();
        if (Blocked(channel)) return channels.RetryAt(channel);
        if (const auto host = ledger.DueSecond(channel); host && !WaitsForKnock(ledger.Next(*host)))
            return Clock::time_point::min();
        const auto host = ledger.PeekFirst(channel);
        if (!host) return never;
        const ProbeLedger::Outgoing out = ledger.Next(*host);
        if (WaitsForKnock(out)) return never;
        if (RoomOf(out.address).Waits(out.address)) return RoomOf(out.address).RetryAt();
        *firstsWaiting = true;
        return never;
    }
};

ProbeBatch::ProbeBatch(std::vector<std::string> ips) : ProbeBatch(EchoOnly(std::move(ips)), {}) {}

ProbeBatch::ProbeBatch(std::vector<std::string> ips, const ProbeBatchOptions& options)
    : ProbeBatch(EchoOnly(std::move(ips)), options) {}

ProbeBatch::ProbeBatch(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options)
    : ProbeBatch(NetTargetsOf(targets), options) {}

ProbeBatch::ProbeBatch(const std::vector<NetTarget>& targets, const ProbeBatchOptions& options)
    : state_(std::make_unique<State>(targets, options)) {
    State& s = *state_;
    if (s.ledger.Valid() == 0) return;
    if (!s.Open()) {
        s.ledger.Abandon();
        return;
    }
    if (s.ledger.Done()) return;
    s.nextSendAt = Clock::now();
    s.drained = s.nextSendAt;
    s.giveUpAt = s.nextSendAt + s.options.giveUpAfter;
    Advance();
}

ProbeBatch::~ProbeBatch() = default;

int ProbeBatch::Fd() const {
    const State& s = *state_;
    if (Done()) return -1;
    return s.echo ? s.channels.Fd() : s.knocks.Fd();
}

std::chrono::steady_clock::time_point ProbeBatch::NextDeadline() const {
    const State& s = *state_;
    Clock::time_point next = Clock::time_point::max();
    if (Done()) return next;
    if (s.unfinishedWork) return Clock::now();
    bool firstsWaiting = false;
    bool queued = false;
    for (std::size_t i = 0; i < s.ledger.Channels(); ++i) {
        if (!s.ledger.HasWork(i)) continue;
        queued = true;
        const Clock::time_point at = s.NextSend(i, &firstsWaiting);
        if (at == Clock::time_point::min()) return Clock::now();
        next = std::min(next, at);
    }
    if (firstsWaiting) next = std::min(next, s.nextSendAt);
    if (queued) next = std::min(next, s.giveUpAt);
    if (queued && s.AnyRanOut() && s.FullSince() != Clock::time_point::max())
        next = std::min(next, s.FullSince() + s.options.roomGiveUpAfter);
    return std::min(next, s.ledger.NextExpiry());
}

void ProbeBatch::Advance() {
    State& s = *state_;
    if (Done()) return;
    const Clock::time_point budgetEnd = Clock::now() + s.options.advanceBudget;
    const bool read = s.Drain(budgetEnd);
    s.Expire();
    const Clock::time_point now = Clock::now();
    if (s.AnyRanOut() && now < s.giveUpAt && s.FullSince() != Clock::time_point::max() &&
        now - s.FullSince() >= s.options.roomGiveUpAfter) {
        // Only first requests wait for room; seconds go on as they are. Those
        // given up on are told under the table that ran out first.
        if (const std::size_t waiting = s.ledger.FirstsQueued(); waiting > 0) {
            s.tableWait[s.roomRanOut[0] ? 0 : 1].machines += waiting;
            s.giveUpAt = now;
        }
    }
    if (now >= s.giveUpAt) s.ledger.GiveUpQueued();
    s.unfinishedWork = !read || !s.SendDue(budgetEnd);
}

bool ProbeBatch::Done() const { return state_->ledger.Done(); }

std::vector<ProbeAnswer> ProbeBatch::Answers() const { return state_->ledger.Answers(); }

EchoAccess ProbeBatch::Echo() const { return state_->channels.Access(); }

TableWait ProbeBatch::WaitedForTable() const { return state_->tableWait[0]; }

TableWait ProbeBatch::WaitedForTable6() const { return state_->tableWait[1]; }

std::vector<std::size_t> ProbeBatch::TableRefused() const {
    std::vector<std::size_t> hosts = state_->tableRefused;
    std::sort(hosts.begin(), hosts.end());
    return hosts;
}
