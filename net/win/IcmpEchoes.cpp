#include "net/win/IcmpEchoes.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "net/ProbeRule.h"

namespace {

// Longest a destructor waits for the system to end its requests; they end
// after their 500 ms, so this is only reached if the system lost them.
constexpr auto kDrainLimit = std::chrono::seconds(10);

}  // namespace

// One request in flight: the reply record of either family, the echoed
// data, the 8 bytes of an ICMP error and the I/O status block that
// asynchronous requests write at the end of the buffer.
struct IcmpEchoes::Slot {
    static constexpr std::size_t kRecord = std::max(sizeof(ICMP_ECHO_REPLY), sizeof(Icmp6EchoReply));
    alignas(ICMP_ECHO_REPLY) alignas(Icmp6EchoReply)
        std::array<unsigned char, kRecord + kEchoDataSize + 8 + sizeof(IO_STATUS_BLOCK) + 16> reply{};
    IcmpEchoes* owner = nullptr;  // none once abandoned
    std::uint32_t tag = 0;
    HostAddress to;  // the reply is checked against it
};

namespace {

// Buffers the system never gave back stay valid for as long as the process.
std::vector<std::unique_ptr<IcmpEchoes::Slot>>& Abandoned() {
    static std::vector<std::unique_ptr<IcmpEchoes::Slot>> slots;
    return slots;
}

bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

bool IsIpStatus(DWORD status) { return status >= IP_STATUS_BASE && status < IP_STATUS_BASE + 1000; }

// A request's end from its buffer: the first reply record's status when
// there is one, else `error`, the request's own.
EchoEnd EndOf(const IcmpEchoes::Slot& slot, DWORD replies, DWORD error) {
    if (slot.to.IsIpv6()) {
        Icmp6EchoReply record{};
        std::memcpy(&record, slot.reply.data(), sizeof record);
        return Echo6EndOf(replies ? record.status : error, replies > 0, record, slot.to.Ipv6Address());
    }
    ICMP_ECHO_REPLY record{};
    std::memcpy(&record, slot.reply.data(), sizeof record);
    return Echo4EndOf(replies ? record.Status : error, replies > 0, record, slot.to.Ipv4NetworkOrder());
}

}  // namespace

EchoEnd EchoEndOf(DWORD status, bool replied) {
    if (replied && status == IP_SUCCESS) return EchoEnd::Answered;
    if (status == IP_NO_RESOURCES || status == IP_BUF_TOO_SMALL) return EchoEnd::Unknown;
    // A host the system cannot route to or that stays silent, and an address
    // it refuses to ask at all, did not answer. (Wine says IP_GENERAL_FAILURE
    // for any send that failed: no route, and also no room in a full
    // neighbour table, which it cannot tell apart.)
    if (IsIpStatus(status) || status == ERROR_INVALID_NETNAME || status == ERROR_INVALID_PARAMETER)
        return EchoEnd::Silent;
    return EchoEnd::Unknown;
}

EchoEnd Echo4EndOf(DWORD status, bool replied, const ICMP_ECHO_REPLY& record, std::uint32_t to) {
    const EchoEnd end = EchoEndOf(status, replied);
    if (end != EchoEnd::Answered) return end;
    return record.Address == to ? EchoEnd::Answered : EchoEnd::Silent;
}

EchoEnd Echo6EndOf(DWORD status, bool replied, const Icmp6EchoReply& record, const in6_addr& to) {
    const EchoEnd end = EchoEndOf(status, replied);
    if (end != EchoEnd::Answered) return end;
    return std::memcmp(record.address.sin6_addr, &to, sizeof to) == 0 ? EchoEnd::Answered : EchoEnd::Silent;
}

std::unique_ptr<IcmpEchoes> IcmpEchoes::Open(int* error) {
    UniqueIcmpHandle icmp(::IcmpCreateFile());
    if (!icmp.Valid()) {
        if (error) *error = static_cast<int>(::GetLastError());
        return nullptr;
    }
    UniqueIcmpHandle icmp6(::Icmp6CreateFile());
    const int icmp6Error = icmp6.Valid() ? 0 : static_cast<int>(::GetLastError());
    return std::make_unique<IcmpEchoes>(std::move(icmp), std::move(icmp6), icmp6Error);
}

IcmpEchoes::IcmpEchoes(UniqueIcmpHandle icmp, UniqueIcmpHandle icmp6, int icmp6Error)
    : icmp_(std::move(icmp)),
      icmp6_(std::move(icmp6)),
      icmp6Error_(icmp6Error),
      mostWithSystem_(UnderWine() ? kMostUnderWine : SIZE_MAX) {}

IcmpEchoes::~IcmpEchoes() {
    waiting_.clear();  // never sent
    const auto limit = std::chrono::steady_clock::now() + kDrainLimit;
    while (withSystem_ > 0 && std::chrono::steady_clock::now() < limit) ::SleepEx(100, TRUE);
    if (withSystem_ == 0) return;
    // Lost by the system: their buffers are kept, their routines find no owner.
    for (auto& slot : slots_) {
        slot->owner = nullptr;
        Abandoned().push_back(std::move(slot));
    }
}

std::optional<EchoEnd> IcmpEchoes::Send(std::uint32_t tag, const HostAddress& address) {
    // Nothing can ask it: unknown, not silent.
    if (address.IsIpv6() && !icmp6_.Valid()) return EchoEnd::Unknown;
    if (withSystem_ >= mostWithSystem_) {
        waiting_.emplace_back(tag, address);
        ++out_;
        return std::nullopt;
    }
    std::optional<EchoEnd> end = Issue(tag, address);
    if (!end) ++out_;
    return end;
}

std::optional<EchoEnd> IcmpEchoes::Issue(std::uint32_t tag, const HostAddress& address) {
    if (free_.empty()) {
        slots_.push_back(std::make_unique<Slot>());
        free_.push_back(slots_.back().get());
    }
    Slot* slot = free_.back();
    slot->owner = this;
    slot->tag = tag;
    slot->to = address;
    // A request the system ends without writing its buffer (Wine's, when it
    // has no room) must not be read as the slot's last one: zeros read as
    // no reply and no status, unknown.
    slot->reply.fill(0);
    std::array<char, kEchoDataSize> data = kEchoData;
    ::SetLastError(ERROR_SUCCESS);
    DWORD replies = 0;
    if (address.IsIpv6()) {
        // From whichever address the routes choose for the zone given.
        sockaddr_in6 from{};
        from.sin6_family = AF_INET6;
        SOCKADDR_INET to = address.WithPort(0);
        replies = ::Icmp6SendEcho2(icmp6_.Get(), nullptr, &IcmpEchoes::Completed, slot, &from, &to.Ipv6,
                                   data.data(), static_cast<WORD>(data.size()), nullptr, slot->reply.data(),
                                   static_cast<DWORD>(slot->reply.size()),
                                   static_cast<DWORD>(kReplyTimeout.count()));
    } else {
        replies = ::IcmpSendEcho2(icmp_.Get(), nullptr, &IcmpEchoes::Completed, slot, address.Ipv4NetworkOrder(),
                                  data.data(), static_cast<WORD>(data.size()), nullptr, slot->reply.data(),
                                  static_cast<DWORD>(slot->reply.size()),
                                  static_cast<DWORD>(kReplyTimeout.count()));
    }
    const DWORD error = ::GetLastError();
    if (replies == 0 && error == ERROR_IO_PENDING) {
        free_.pop_back();
        ++withSystem_;
        return std::nullopt;
    }
    // Ended within the call: refused, or answered without waiting. Should
    // its routine still run, it finds a buffer that is kept and no owner.
    const EchoEnd end = EndOf(*slot, replies, error);
    if (replies > 0) {
        slot->owner = nullptr;
        free_.pop_back();
        for (auto& kept : slots_)
            if (kept.get() == slot) Abandoned().push_back(std::move(kept));
        std::erase(slots_, nullptr);
    }
    return end;
}

void NTAPI IcmpEchoes::Completed(void* context, IO_STATUS_BLOCK* ioStatus, ULONG) {
    auto* slot = static_cast<Slot*>(context);
    IcmpEchoes* owner = slot->owner;
    if (!owner) return;
    --owner->withSystem_;
    // An error status: the request ended without its buffer being written.
    if (ioStatus && (static_cast<ULONG>(ioStatus->Status) >> 30) == 3) {
        owner->ended_.emplace_back(slot->tag, EchoEnd::Unknown);
        owner->free_.push_back(slot);
        return;
    }
    // Counts the reply records and fixes their pointers up in place; none
    // leaves the request's status as the last error.
    const DWORD size = static_cast<DWORD>(slot->reply.size());
    const DWORD replies = slot->to.IsIpv6() ? ::Icmp6ParseReplies(slot->reply.data(), size)
                                            : ::IcmpParseReplies(slot->reply.data(), size);
    owner->ended_.emplace_back(slot->tag, EndOf(*slot, replies, ::GetLastError()));
    owner->free_.push_back(slot);
}

std::vector<std::uint32_t> IcmpEchoes::DropWaiting() {
    std::vector<std::uint32_t> tags;
    tags.reserve(waiting_.size());
    for (const auto& [tag, address] : waiting_) tags.push_back(tag);
    waiting_.clear();
    out_ -= tags.size();
    return tags;
}

std::vector<std::pair<std::uint32_t, EchoEnd>> IcmpEchoes::TakeEnded() {
    // Those waiting leave as the ones that ended made room.
    while (!waiting_.empty() && withSystem_ < mostWithSystem_) {
        const auto [tag, address] = waiting_.front();
        waiting_.pop_front();
        if (const std::optional<EchoEnd> end = Issue(tag, address)) ended_.emplace_back(tag, *end);
    }
    out_ -= ended_.size();
    return std::exchange(ended_, {});
}
