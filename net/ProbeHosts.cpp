#include "net/ProbeHosts.h"

#include <sys/prctl.h>

#include <chrono>

#include "net/EchoSocket.h"
#include "net/ArpFirstProbe.h"
#include "net/ProbeBatch.h"

std::vector<bool> ProbeHosts(const std::vector<std::string>& ips) {
    std::vector<ProbeTarget> targets;
    targets.reserve(ips.size());
    for (const std::string& ip : ips) targets.push_back({ip, 0});
    return ProbeHosts(targets);
}

std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets) {
    std::vector<bool> answered;
    answered.reserve(targets.size());
    for (const ProbeAnswer answer : ProbeHostAnswers(targets)) answered.push_back(answer == ProbeAnswer::Answered);
    return answered;
}

std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets) {
    return ProbeHostAnswers(targets, ProbeBatchOptions{});
}

std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options,
                                          TableWait* waited) {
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
    std::vector<ProbeAnswer> answers;
    std::vector<std::size_t> again;  // into targets: the machines of this round
    std::vector<ProbeTarget> round = targets;
    ProbeBatchOptions roundOptions = options;
    for (bool first = true;; first = false) {
        ArpFirstProbe batch(round, roundOptions);
        while (!batch.Done()) {
            WaitReadable(batch.Fd(), batch.NextDeadline());
            batch.Advance();
        }
        const std::vector<ProbeAnswer> got = batch.Answers();
        if (const TableWait wait = batch.WaitedForTable(); waited && wait.machines > 0) {
            if (waited->machines == 0) waited->first = wait.first;
            waited->machines += wait.machines;
        }
        if (first) {
            answers = got;
            again.resize(round.size());
            for (std::size_t i = 0; i < again.size(); ++i) again[i] = i;
        } else {
            for (std::size_t i = 0; i < got.size(); ++i) answers[again[i]] = got[i];
        }
        // Those whose request the full neighbour table may have dropped are
        // asked again while there is time; the room waits for the table.
        const std::vector<std::size_t> refused = batch.TableRefused();
        const auto now = std::chrono::steady_clock::now();
        if (refused.empty() || now >= giveUpAt) return answers;
        roundOptions.giveUpAfter = std::chrono::duration_cast<std::chrono::milliseconds>(giveUpAt - now);
        std::vector<std::size_t> next;
        round.clear();
        for (const std::size_t i : refused) {
            next.push_back(again[i]);
            round.push_back(targets[again[i]]);
        }
        again = std::move(next);
    }
}
