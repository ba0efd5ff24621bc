/*
 * Works out how many entries of the kernel's neighbour table our requests may take, and says when
 * to hold back. NeighbourTableSize and NeighbourBudget give the limit, SurveyNeighbours counts
 * what is in use, and NeighbourRoom combines that count with the requests made since. HasRoom is
 * asked before a request, Took records one that was made, and Refused reports that the kernel had
 * no room. TableLimitNote words the advice for a table that is too small.
 */
#include "net/NeighbourRoom.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <linux/neighbour.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "net/Neighbours.h"
#include "net/Netlink.h"

namespace {

// An entry the kernel may reclaim must be idle this long (its forced
// collection spares anything updated in the last 5 s); a little more here.
constexpr long kReclaimableAfterTicks = 600;  // clock ticks of 10 ms (USER_HZ)

}  // namespace

// Asks over netlink first, then reads the /proc setting, and falls back to 1024, the kernel's
// usual default, when neither gives a positive number.
std::size_t NeighbourTableSize(int family) {
    if (const UniqueFd netlink = OpenNeighbourSurvey(); netlink.Valid())
        if (const auto table = ReadNeighbourTable(netlink.Get(), family)) return table->threshold3;
    UniqueFd file(::open(family == AF_INET6 ? "/proc/sys/net/ipv6/neigh/default/gc_thresh3"
                                            : "/proc/sys/net/ipv4/neigh/default/gc_thresh3",
                         O_RDONLY | O_CLOEXEC));
    char text[32] = {};
    // One byte less than the zeroed buffer is read, so the text stays terminated for strtol.
    if (file.Valid() && ::read(file.Get(), text, sizeof text - 1) > 0) {
        const long size = std::strtol(text, nullptr, 10);
        if (size > 0) return static_cast<std::size_t>(size);
    }
    return 1024;
}

// Leaves a sixteenth of the table, but at least 32 entries, to others: 1024 gives 960, 256 gives
// 224, and 32 or fewer gives 0.
std::size_t NeighbourBudget(std::size_t size) {
    const std::size_t reserve = std::max<std::size_t>(size / 16, 32);
    return size > reserve ? size - reserve : 0;
}

namespace {

// The interface whose network holds `address`; empty when none does.
std::string InterfaceOn(std::uint32_t address) {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return {};
    std::string name;
    for (const ifaddrs* i = all; i && name.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
        const auto own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        const auto mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        // Both sides are in network byte order, so `address` must be too. The first match ends the
        // loop, and the name is copied before the list is freed.
        if ((own & mask) == (address & mask)) name = i->ifa_name;
    }
    ::freeifaddrs(all);
    return name;
}

}  // namespace

// When the table cannot be read, `held` stays 0 and the note is worded as for a table that is not
// full.
std::vector<std::string> TableLimitNote(std::size_t machines, std::uint32_t address, std::size_t size,
                                        int family) {
    std::size_t held = 0;
    if (const UniqueFd netlink = OpenNeighbourSurvey(); netlink.Valid())
        if (const auto table = ReadNeighbourTable(netlink.Get(), family)) held = table->entries;
    return TableLimitNote(machines, address, size, held, family);
}

std::vector<std::string> TableLimitNote(std::size_t machines, std::uint32_t address, std::size_t size,
                                        std::size_t held, int family) {
    // Room for all of them at once besides what the table holds now.
    const bool heldFull = held >= size;
    // Doubles until the size is at least twice the present one and its budget covers the machines
    // too. With size 1024, 3000 machines and 200 held, the budget must reach 4024: 4096 gives only
    // 3840, so 8192 is proposed, with 4096 and 1024 for the two lower thresholds.
    std::size_t larger = 1024;
    while (larger < 2 * size || NeighbourBudget(larger) < machines + std::max(size, held)) larger *= 2;
    const std::string where = address == 0 ? std::string() : InterfaceOn(address);
    const std::string table = family == AF_INET6 ? "the kernel's IPv6 neighbour table" : "the kernel's neighbour table";
    const std::string first =
        heldFull ? std::to_string(machines) + " machines" + (where.empty() ? "" : " on " + where) +
                       " waited for room in " + table + ", which holds " + std::to_string(size) +
                       " entries for the whole computer and stayed full (" + std::to_string(held) +
                       " entries now, other programs' or containers' among them); those not asked are unknown. "
                       "To make it larger, as root:"
                 : std::to_string(machines) + " machines" + (where.empty() ? "" : " on " + where) +
                       " waited for room in " + table + ", which holds " + std::to_string(size) +
                       " entries for the whole computer; to probe them at once, as root:";
    const std::string setting = family == AF_INET6 ? "net.ipv6.neigh.default.gc_thresh" : "net.ipv4.neigh.default.gc_thresh";
    return {
        first,
        "  sysctl -w " + setting + "3=" + std::to_string(larger) + " " + setting + "2=" + std::to_string(larger / 2) +
            " " + setting + "1=" + std::to_string(larger / 8),
        "and the same settings in a file in /etc/sysctl.d/ to keep them (see the README, \"Large fleets on one "
        "link\").",
    };
}

UniqueFd OpenNeighbourSurvey() { return OpenRouteSocket(); }

std::optional<NeighbourRoom::Survey> SurveyNeighbours(int netlink, int family) {
    NeighbourRoom::Survey survey;
    const bool read = ReadNeighbours(netlink, [&survey](const NeighbourEntry& entry) {
        ++survey.ours;
        const std::uint16_t state = entry.state;
        constexpr std::uint16_t kUsable = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
        // Recorded before the early return below, so that permanent and externally learned entries
        // count as resolved although they take no room.
        if (entry.at && (state & kUsable)) survey.resolved.push_back(*entry.at);
        // Permanent and externally learned entries are not counted
        // against the table; failed or link-less idle ones are reclaimed
        // on demand. A running timer (resolution, reachability) holds one.
        if ((state & NUD_PERMANENT) || (entry.flags & NTF_EXT_LEARNED)) return;
        // An entry without times is taken as held, which errs towards less room. With times and no
        // references, a stale entry updated 300 ticks (3 s) ago is still pinned, one of 700 ticks
        // is not, and a failed one is free at once.
        const bool held = !entry.times || entry.times->ndm_refcnt > 0;
        const bool idle = (state & (NUD_FAILED | NUD_NOARP)) ||
                          (entry.times && static_cast<long>(entry.times->ndm_updated) >= kReclaimableAfterTicks);
        if (held || !idle) ++survey.pinned;
    }, family);
    if (!read) return std::nullopt;
    // Resolved searches this list by halves, so it must be sorted.
    std::sort(survey.resolved.begin(), survey.resolved.end());
    if (const auto table = ReadNeighbourTable(netlink, family)) survey.table = table->entries;
    return survey;
}

NeighbourRoom::NeighbourRoom(std::size_t budget, Surveyor surveyor, std::size_t tableBudget)
    : budget_(std::max(budget, kSmallestBudget)), surveyor_(std::move(surveyor)), tableBudget_(tableBudget) {}

NeighbourRoom::Surveyor KernelNeighbourSurveyor(int family) {
    // The socket is opened once and shared by all copies of the returned function; if it could not
    // be opened, each survey gives nothing.
    return [fd = std::make_shared<UniqueFd>(OpenNeighbourSurvey()), family]() -> std::optional<NeighbourRoom::Survey> {
        if (!fd->Valid()) return std::nullopt;
        return SurveyNeighbours(fd->Get(), family);
    };
}

bool NeighbourRoom::Resolved(const NetAddress& address) const {
    return std::binary_search(resolved_.begin(), resolved_.end(), address);
}

// Requests made since the last survey are added to both counts, as that survey could not see them:
// with a budget of 960, 900 pinned and 60 since is full. A tableBudget_ of 0 turns the whole-table
// test off.
bool NeighbourRoom::Full() const {
    const std::size_t since = unsurveyed_.size();
    return refused_ || pinned_ + since >= budget_ || (tableBudget_ > 0 && taken_ + since >= tableBudget_);
}

void NeighbourRoom::Look(Clock::time_point now) {
    nextSurvey_ = now + kSurveyInterval;
    refused_ = false;
    std::optional<Survey> survey = surveyor_ ? surveyor_() : std::nullopt;
    if (survey) {
        // What was sent so far shows in the table now.
        pinned_ = survey->pinned;
        taken_ = survey->Taken();
        resolved_ = std::move(survey->resolved);
        // Keeping these would count them twice, once here and once in the survey.
        unsurveyed_.clear();
    } else {
        // What the last good survey saw stays (nothing before the first);
        // requests since count until they must have been settled.
        while (!unsurveyed_.empty() && unsurveyed_.front() + kUnsurveyedHold <= now) unsurveyed_.pop_front();
    }
    // Set even when the survey failed, so that HasRoom does not survey again on every call.
    // fullSince_ keeps the moment the room first became full until a survey finds space.
    surveyed_ = true;
    if (!Full())
        fullSince_ = Clock::time_point::max();
    else if (fullSince_ == Clock::time_point::max())
        fullSince_ = now;
}

bool NeighbourRoom::HasRoom(const NetAddress& address, Clock::time_point now) {
    if (!surveyed_) Look(now);
    // An address already resolved needs no new entry, so it passes even when the room is full. For
    // others a full room is surveyed again at most once per kSurveyInterval.
    if (Resolved(address) || !Full()) return true;
    if (now < nextSurvey_) return false;
    Look(now);
    return !Full();
}

// Times are appended in call order, and Look drops old ones from the front, so `now` must not run
// backwards between calls.
void NeighbourRoom::Took(const NetAddress& address, Clock::time_point now) {
    if (!Resolved(address)) unsurveyed_.push_back(now);
}

void NeighbourRoom::Refused(Clock::time_point now) {
    // Others fill the table too: take a smaller share of it from now on.
    const std::size_t inUse = pinned_ + unsurveyed_.size();
    // Cuts the budget to three quarters of what was in use, though not below kSmallestBudget: 300
    // pinned and 100 since make 400, so at most 300 from now on. Nothing here raises it again,
    // while refused_ lasts only until the next survey.
    budget_ = std::max(kSmallestBudget, std::min(budget_, inUse - inUse / 4));
    refused_ = true;
    nextSurvey_ = std::max(nextSurvey_, now + kSurveyInterval);
}
