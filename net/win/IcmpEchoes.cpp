#include "net/win/IcmpEchoes.h"

#include <array>
#include <chrono>
#include <cstring>

#include "net/ProbeRule.h"

namespace {

// Longest a destructor waits for the system to end its requests; they end
// after their 500 ms, so this is only reached if the system lost them.
constexpr auto kDrainLimit = std::chrono::seconds(10);

}  // namespace

// One request in flight: the reply record, the echoed data, the 8 bytes of
// an ICMP error and the I/O status block that asynchronous requests write
// at the end of the buffer.
struct IcmpEchoes::Slot {
    alignas(ICMP_ECHO_REPLY) std::array<unsigned char, sizeof(ICMP_ECHO_REPLY) + kEchoDataSize + 8 +
                                                           sizeof(IO_STATUS_BLOCK) + 16> reply{};
    IcmpEchoes* owner = nullptr;  // none once abandoned
    std::uint32_t tag = 0;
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

std::unique_ptr<IcmpEchoes> IcmpEchoes::Open(int* error) {
    HANDLE icmp = ::IcmpCreateFile();
    if (icmp == INVALID_HANDLE_VALUE || icmp == nullptr) {
        if (error) *error = static_cast<int>(::GetLastError());
        return nullptr;
    }
    return std::make_unique<IcmpEchoes>(UniqueIcmpHandle(icmp));
}

IcmpEchoes::IcmpEchoes(UniqueIcmpHandle icmp)
    : icmp_(std::move(icmp)), mostWithSystem_(UnderWine() ? kMostUnderWine : SIZE_MAX) {}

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

std::optional<EchoEnd> IcmpEchoes::Send(std::uint32_t tag, std::uint32_t address) {
    if (withSystem_ >= mostWithSystem_) {
        waiting_.emplace_back(tag, address);
        ++out_;
        return std::nullopt;
    }
    std::optional<EchoEnd> end = Issue(tag, address);
    if (!end) ++out_;
    return end;
}

std::optional<EchoEnd> IcmpEchoes::Issue(std::uint32_t tag, std::uint32_t address) {
    if (free_.empty()) {
        slots_.push_back(std::make_unique<Slot>());
        free_.push_back(slots_.back().get());
    }
    Slot* slot = free_.back();
    slot->owner = this;
    slot->tag = tag;
    // A request the system ends without writing its buffer (Wine's, when it
    // has no room) must not be read as the slot's last one: zeros read as
    // no reply and no status, unknown.
    slot->reply.fill(0);
    std::array<char, kEchoDataSize> data = kEchoData;
    ::SetLastError(ERROR_SUCCESS);
    const DWORD replies =
        ::IcmpSendEcho2(icmp_.Get(), nullptr, &IcmpEchoes::Completed, slot, address, data.data(),
                        static_cast<WORD>(data.size()), nullptr, slot->reply.data(),
                        static_cast<DWORD>(slot->reply.size()),
                        static_cast<DWORD>(kReplyTimeout.count()));
    const DWORD error = ::GetLastError();
    if (replies == 0 && error == ERROR_IO_PENDING) {
        free_.pop_back();
        ++withSystem_;
        return std::nullopt;
    }
    // Ended within the call: refused, or answered without waiting. Should
    // its routine still run, it finds a buffer that is kept and no owner.
    ICMP_ECHO_REPLY record{};
    std::memcpy(&record, slot->reply.data(), sizeof record);
    if (replies > 0) {
        slot->owner = nullptr;
        free_.pop_back();
        for (auto& kept : slots_)
            if (kept.get() == slot) Abandoned().push_back(std::move(kept));
        std::erase(slots_, nullptr);
    }
    return EchoEndOf(replies ? record.Status : error, replies > 0);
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
    const DWORD replies = ::IcmpParseReplies(slot->reply.data(), static_cast<DWORD>(slot->reply.size()));
    ICMP_ECHO_REPLY record{};
    std::memcpy(&record, slot->reply.data(), sizeof record);
    const DWORD status = replies ? record.Status : ::GetLastError();
    owner->ended_.emplace_back(slot->tag, EchoEndOf(status, replies > 0));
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
