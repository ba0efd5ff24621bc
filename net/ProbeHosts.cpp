#include "net/ProbeHosts.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/EchoSocket.h"
#include "net/ArpFirstProbe.h"
#include "net/NeighbourRoom.h"
#include "net/ProbeBatch.h"

namespace {

// The kernel's resolution of a machine it was sent an echo for takes up to
// three requests a second apart.
constexpr std::chrono::milliseconds kResolveWait{3000};

// Those of `late` (into targets) the kernel has resolved, waiting for them
// until every one is or `until`.
std::vector<std::size_t> ResolvedBy(const std::vector<NetTarget>& targets, const std::vector<std::size_t>& late,
                                    std::chrono::steady_clock::time_point until) {
    const UniqueFd netlink = OpenNeighbourSurvey();
    std::vector<std::size_t> resolved;
    for (;;) {
        resolved.clear();
        std::vector<NetAddress> known;
        for (const int family : {AF_INET, AF_INET6}) {
            const auto survey = netlink.Valid() ? SurveyNeighbours(netlink.Get(), family) : std::nullopt;
            if (!survey) return resolved;
            known.insert(known.end(), survey->resolved.begin(), survey->resolved.end());
        }
        std::sort(known.begin(), known.end());
        for (const std::size_t i : late)
            if (std::binary_search(known.begin(), known.end(), *targets[i].address)) resolved.push_back(i);
        if (resolved.size() == late.size() || std::chrono::steady_clock::now() >= until) return resolved;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

ProbeReport ProbeTargets(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options) {
    return ProbeTargets(NetTargetsOf(targets), options);
}

ProbeReport ProbeTargets(const std::vector<NetTarget>& targets, const ProbeBatchOptions& options) {
    // The pace is 100 us; the default 50 us timer slack would stretch every
    // wait by half. Only this thread's slack changes, and only meanwhile.
    struct PreciseTimers {
        long saved = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        PreciseTimers() { ::prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0); }
        ~PreciseTimers() {
            if (saved > 0) ::prctl(PR_SET_TIMERSLACK, saved, 0, 0, 0);
        }
    } precise;
    const auto giveUpAt = std::chrono::steady_clock::now() + options.giveUpAfter;
    ProbeReport report;
    std::vector<std::size_t> again;  // into targets: the machines of this round
    std::vector<NetTarget> round = targets;
    ProbeBatchOptions roundOptions = options;
    bool lateAsked = false;
    for (bool first = true;; first = false) {
        ArpFirstProbe batch(round, roundOptions);
        while (!batch.Done()) {
            WaitReadable(batch.Fd(), batch.NextDeadline());
            batch.Advance();
        }
        const std::vector<ProbeAnswer> got = batch.Answers();
        if (const TableWait wait = batch.WaitedForTable(); wait.machines > 0) {
            if (report.waited.machines == 0) report.waited.first = wait.first;
            report.waited.machines += wait.machines;
        }
        report.waited6.machines += batch.WaitedForTable6().machines;
        // The first round that could not send echo requests says why.
        if (report.echo.Available()) report.echo = batch.Echo();
        if (first) {
            report.answers = got;
            again.resize(round.size());
            for (std::size_t i = 0; i < again.size(); ++i) again[i] = i;
        } else {
            for (std::size_t i = 0; i < got.size(); ++i) report.answers[again[i]] = got[i];
        }
        // Those whose request the full neighbour table may have dropped are
        // asked again while there is time; the room waits for the table.
        std::vector<std::size_t> next;
        for (const std::size_t i : batch.TableRefused()) next.push_back(again[i]);
        // Those that answered ARP late, once: the kernel was sent an echo for
        // each, and asks them itself; resolved, the echo alone decides.
        if (!lateAsked && !batch.Late().empty()) {
            lateAsked = true;
            std::vector<std::size_t> late;
            for (const std::size_t i : batch.Late()) late.push_back(again[i]);
            const auto until = std::min(giveUpAt, std::chrono::steady_clock::now() + kResolveWait);
            for (const std::size_t i : ResolvedBy(targets, late, until)) next.push_back(i);
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        const auto now = std::chrono::steady_clock::now();
        if (next.empty() || now >= giveUpAt) return report;
        roundOptions.giveUpAfter = std::chrono::duration_cast<std::chrono::milliseconds>(giveUpAt - now);
        round.clear();
        for (const std::size_t i : next) round.push_back(targets[i]);
        again = std::move(next);
    }
}
