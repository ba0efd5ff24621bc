#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "base/UniqueFd.h"

// Room in the kernel's neighbour table for requests to machines on our own
// link. A request to an on-link address without a resolved entry takes a new
// entry, which stays while resolution runs (about 3 s for a machine that
// never answers) and cannot be reclaimed for a few seconds more once
// resolved. The table holds gc_thresh3 entries for the whole machine (1,024
// by default); past that the kernel refuses the request (a ping socket says
// ENOBUFS, a raw socket drops it silently), so an awake machine would look
// asleep. A batch therefore asks here before each first request.
//
// The table itself is the truth: a survey reads it (our namespace's share)
// and counts the entries the kernel cannot reclaim yet; requests sent since
// are counted as if each took a new entry (one to a machine behind a router
// takes none, and the next survey shows that). Only half the table is used,
// so that the system's own traffic keeps room.
class NeighbourRoom {
public:
    using Clock = std::chrono::steady_clock;

    struct Survey {
        std::size_t pinned = 0;               // entries the kernel cannot reclaim now
        std::vector<std::uint32_t> resolved;  // addresses (network order) with a usable entry, sorted
    };
    // Reads the table; nothing when it cannot.
    using Surveyor = std::function<std::optional<Survey>()>;

    // Entries at most, and how the table is read. Without a surveyor (or when
    // surveys fail), each request counts for kUnsurveyedHold after it left,
    // on top of what the last good survey saw.
    NeighbourRoom(std::size_t budget, Surveyor surveyor);

    // Whether a first request to `address` may leave now. May survey.
    bool HasRoom(std::uint32_t address, Clock::time_point now);
    // A first request to `address` left.
    void Took(std::uint32_t address, Clock::time_point now);
    // The kernel refused a request for lack of room: nothing more until the
    // next survey, and a smaller share from now on.
    void Refused(Clock::time_point now);
    // Whether HasRoom would say no now without looking again.
    bool Waits(std::uint32_t address) const { return !Resolved(address) && Full(); }
    // When HasRoom may say yes again for an unresolved address.
    Clock::time_point RetryAt() const { return nextSurvey_; }
    std::size_t Budget() const { return budget_; }

    static constexpr std::chrono::milliseconds kSurveyInterval{25};
    static constexpr std::chrono::milliseconds kUnsurveyedHold{6000};
    static constexpr std::size_t kSmallestBudget = 16;

private:
    bool Resolved(std::uint32_t address) const;
    bool Full() const;
    void Look(Clock::time_point now);

    std::size_t budget_;
    Surveyor surveyor_;
    bool surveyed_ = false;
    std::size_t pinned_ = 0;
    bool refused_ = false;  // until the next survey
    std::vector<std::uint32_t> resolved_;
    std::deque<Clock::time_point> unsurveyed_;  // when each uncounted request left
    Clock::time_point nextSurvey_{};
};

// gc_thresh3 of the IPv4 neighbour table; 1,024 (the kernel's default) when
// it cannot be read (a network namespace does not show it).
std::size_t NeighbourTableSize();

// Reads this namespace's IPv4 neighbour table over `netlink` (a
// NETLINK_ROUTE socket).
std::optional<NeighbourRoom::Survey> SurveyNeighbours(int netlink);
// A NETLINK_ROUTE socket for SurveyNeighbours; not valid when none opens.
UniqueFd OpenNeighbourSurvey();
// SurveyNeighbours over a socket of its own.
NeighbourRoom::Surveyor KernelNeighbourSurveyor();
