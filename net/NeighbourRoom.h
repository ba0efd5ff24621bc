#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "net/NetAddress.h"

// Room in the kernel's neighbour table for requests to machines on our own
// link. A request to an on-link address without a resolved entry takes a new
// entry, which stays while resolution runs (about 3 s for a machine that
// never answers) and cannot be reclaimed for a few seconds more once
// resolved. The table holds gc_thresh3 entries for the whole machine (1,024
// by default); past that the kernel refuses the request (a ping socket says
// ENOBUFS, a raw socket drops it silently), so an awake machine would look
// asleep. A batch therefore asks here before each first request.
//
// The table itself is the truth: a survey reads our namespace's share of it
// and counts the entries the kernel cannot reclaim yet, and reads how many
// entries the whole table holds (every namespace shares it: containers, other
// programs), counting all those of other namespaces as taken; requests sent
// since count as if each took a new entry (one to a machine behind a router
// takes none, and the next survey shows that). What is left of the table
// after a reserve for the rest of the machine is the budget
// (NeighbourBudget).
class NeighbourRoom {
public:
    using Clock = std::chrono::steady_clock;

    struct Survey {
        std::size_t pinned = 0;               // our entries the kernel cannot reclaim now
        std::vector<NetAddress> resolved;     // addresses with a usable entry, sorted
        std::size_t ours = 0;                 // our entries, all of them
        std::optional<std::size_t> table;     // entries of the whole table, when it could be read
        // Entries the budget cannot have: ours that are pinned and every one
        // of other namespaces.
        std::size_t Taken() const { return pinned + (table && *table > ours ? *table - ours : 0); }
    };
    // Reads the table; nothing when it cannot.
    using Surveyor = std::function<std::optional<Survey>()>;

    // Entries at most of our own, how the table is read, and the entries at
    // most of the whole table (0: no such limit). Without a surveyor (or
    // when surveys fail), each request counts for kUnsurveyedHold after it
    // left, on top of what the last good survey saw.
    NeighbourRoom(std::size_t budget, Surveyor surveyor, std::size_t tableBudget = 0);

    // Whether a first request to `address` may leave now. May survey.
    bool HasRoom(const NetAddress& address, Clock::time_point now);
    bool HasRoom(std::uint32_t address, Clock::time_point now) { return HasRoom(NetAddress::V4(address), now); }
    // A first request to `address` left.
    void Took(const NetAddress& address, Clock::time_point now);
    void Took(std::uint32_t address, Clock::time_point now) { Took(NetAddress::V4(address), now); }
    // The kernel refused a request for lack of room: nothing more until the
    // next survey, and a smaller share from now on.
    void Refused(Clock::time_point now);
    // Whether HasRoom would say no now without looking again.
    bool Waits(const NetAddress& address) const { return !Resolved(address) && Full(); }
    // When HasRoom may say yes again for an unresolved address.
    Clock::time_point RetryAt() const { return nextSurvey_; }
    // Since when every look has found the table full (no entry of ours or
    // anyone's left meanwhile); time_point::max() while there is room.
    Clock::time_point FullSince() const { return fullSince_; }
    std::size_t Budget() const { return budget_; }

    static constexpr std::chrono::milliseconds kSurveyInterval{25};
    static constexpr std::chrono::milliseconds kUnsurveyedHold{6000};
    static constexpr std::size_t kSmallestBudget = 16;

private:
    bool Resolved(const NetAddress& address) const;
    bool Full() const;
    void Look(Clock::time_point now);

    std::size_t budget_;
    Surveyor surveyor_;
    std::size_t tableBudget_;
    bool surveyed_ = false;
    std::size_t pinned_ = 0;
    std::size_t taken_ = 0;  // of the whole table, ours pinned included
    bool refused_ = false;  // until the next survey
    std::vector<NetAddress> resolved_;
    std::deque<Clock::time_point> unsurveyed_;  // when each uncounted request left
    Clock::time_point nextSurvey_{};
    Clock::time_point fullSince_ = Clock::time_point::max();
};

// gc_thresh3 of the IPv4 (or IPv6) neighbour table, read over netlink (a
// network namespace may not show it as a file); 1,024 (the kernel's default
// for both) when it cannot be read at all.
std::size_t NeighbourTableSize(int family = AF_INET);
// The entries a probe may take of a table of `size`: all but a reserve for
// the rest of the machine, a sixteenth of it and at least 32.
std::size_t NeighbourBudget(std::size_t size);

// What to tell the user once `machines` had to wait for room in a table of
// `size` entries, the first of them at `address` (network order): how many,
// on which interface, and the lines that make the table larger for good.
// Where the whole table still holds `held` entries, `size` or more, it stayed
// full and the probe gave up on those it could not ask: that is said, and
// the size suggested has room beside what others hold. `family` names the
// table (AF_INET6: the IPv6 one, its own size and settings); an address of
// 0 names no interface.
std::vector<std::string> TableLimitNote(std::size_t machines, std::uint32_t address, std::size_t size,
                                        std::size_t held, int family = AF_INET);
// The same with what the kernel's table holds now.
std::vector<std::string> TableLimitNote(std::size_t machines, std::uint32_t address, std::size_t size,
                                        int family = AF_INET);

// Reads this namespace's IPv4 (or IPv6) neighbour table over `netlink` (a
// NETLINK_ROUTE socket), and how full the whole table is.
std::optional<NeighbourRoom::Survey> SurveyNeighbours(int netlink, int family = AF_INET);
// A NETLINK_ROUTE socket for SurveyNeighbours; not valid when none opens.
UniqueFd OpenNeighbourSurvey();
// SurveyNeighbours over a socket of its own.
NeighbourRoom::Surveyor KernelNeighbourSurveyor(int family = AF_INET);
