#include "net/NeighbourRoom.h"

#include <fcntl.h>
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

std::size_t NeighbourTableSize() {
    UniqueFd file(::open("/proc/sys/net/ipv4/neigh/default/gc_thresh3", O_RDONLY | O_CLOEXEC));
    char text[32] = {};
    if (file.Valid() && ::read(file.Get(), text, sizeof text - 1) > 0) {
        const long size = std::strtol(text, nullptr, 10);
        if (size > 0) return static_cast<std::size_t>(size);
    }
    return 1024;
}

UniqueFd OpenNeighbourSurvey() { return OpenRouteSocket(); }

std::optional<NeighbourRoom::Survey> SurveyNeighbours(int netlink) {
    NeighbourRoom::Survey survey;
    const bool read = ReadNeighbours(netlink, [&survey](const NeighbourEntry& entry) {
        const std::uint16_t state = entry.state;
        constexpr std::uint16_t kUsable = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
        if (entry.address && (state & kUsable)) survey.resolved.push_back(*entry.address);
        // Permanent and externally learned entries are not counted
        // against the table; failed or link-less idle ones are reclaimed
        // on demand. A running timer (resolution, reachability) holds one.
        if ((state & NUD_PERMANENT) || (entry.flags & NTF_EXT_LEARNED)) return;
        const bool held = !entry.times || entry.times->ndm_refcnt > 0;
        const bool idle = (state & (NUD_FAILED | NUD_NOARP)) ||
                          (entry.times && static_cast<long>(entry.times->ndm_updated) >= kReclaimableAfterTicks);
        if (held || !idle) ++survey.pinned;
    });
    if (!read) return std::nullopt;
    std::sort(survey.resolved.begin(), survey.resolved.end());
    return survey;
}

NeighbourRoom::NeighbourRoom(std::size_t budget, Surveyor surveyor)
    : budget_(std::max(budget, kSmallestBudget)), surveyor_(std::move(surveyor)) {}

NeighbourRoom::Surveyor KernelNeighbourSurveyor() {
    return [fd = std::make_shared<UniqueFd>(OpenNeighbourSurvey())]() -> std::optional<NeighbourRoom::Survey> {
        if (!fd->Valid()) return std::nullopt;
        return SurveyNeighbours(fd->Get());
    };
}

bool NeighbourRoom::Resolved(std::uint32_t address) const {
    return std::binary_search(resolved_.begin(), resolved_.end(), address);
}

bool NeighbourRoom::Full() const { return refused_ || pinned_ + unsurveyed_.size() >= budget_; }

void NeighbourRoom::Look(Clock::time_point now) {
    nextSurvey_ = now + kSurveyInterval;
    refused_ = false;
    std::optional<Survey> survey = surveyor_ ? surveyor_() : std::nullopt;
    if (survey) {
        // What was sent so far shows in the table now.
        pinned_ = survey->pinned;
        resolved_ = std::move(survey->resolved);
        unsurveyed_.clear();
    } else {
        // What the last good survey saw stays (nothing before the first);
        // requests since count until they must have been settled.
        while (!unsurveyed_.empty() && unsurveyed_.front() + kUnsurveyedHold <= now) unsurveyed_.pop_front();
    }
    surveyed_ = true;
}

bool NeighbourRoom::HasRoom(std::uint32_t address, Clock::time_point now) {
    if (!surveyed_) Look(now);
    if (Resolved(address) || !Full()) return true;
    if (now < nextSurvey_) return false;
    Look(now);
    return !Full();
}

void NeighbourRoom::Took(std::uint32_t address, Clock::time_point now) {
    if (!Resolved(address)) unsurveyed_.push_back(now);
}

void NeighbourRoom::Refused(Clock::time_point now) {
    // Others fill the table too: take a smaller share of it from now on.
    const std::size_t inUse = pinned_ + unsurveyed_.size();
    budget_ = std::max(kSmallestBudget, std::min(budget_, inUse - inUse / 4));
    refused_ = true;
    nextSurvey_ = std::max(nextSurvey_, now + kSurveyInterval);
}
