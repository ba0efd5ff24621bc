#include "net/ProbeHosts.h"

#include <sys/prctl.h>

#include <chrono>

#include "net/EchoSocket.h"
#include "net/ArpFirstProbe.h"
#include "net/ProbeBatch.h"

ProbeReport ProbeTargets(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options) {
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
    std::vector<ProbeTarget> round = targets;
    ProbeBatchOptions roundOptions = options;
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
        const std::vector<std::size_t> refused = batch.TableRefused();
        const auto now = std::chrono::steady_clock::now();
        if (refused.empty() || now >= giveUpAt) return report;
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
