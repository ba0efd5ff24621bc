#include "net/ProbeHosts.h"

#include <sys/prctl.h>

#include "net/EchoSocket.h"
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

std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options) {
    // The pace is 100 us; the default 50 us timer slack would stretch every
    // wait by half. Only this thread's slack changes, and only meanwhile.
    struct PreciseTimers {
        long saved = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        PreciseTimers() { ::prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0); }
        ~PreciseTimers() {
            if (saved > 0) ::prctl(PR_SET_TIMERSLACK, saved, 0, 0, 0);
        }
    } precise;
    ProbeBatch batch(targets, options);
    while (!batch.Done()) {
        WaitReadable(batch.Fd(), batch.NextDeadline());
        batch.Advance();
    }
    return batch.Answers();
}
