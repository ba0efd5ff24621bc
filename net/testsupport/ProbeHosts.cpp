/*
 * Brings each overload down to one blocking ProbeTargets call and passes its answers on, as they
 * came or as booleans.
 */
#include "net/testsupport/ProbeHosts.h"

#include "net/ProbeBatch.h"
#include "net/ProbeHosts.h"

std::vector<bool> ProbeHosts(const std::vector<std::string>& ips) {
    std::vector<ProbeTarget> targets;
    targets.reserve(ips.size());
    for (const std::string& ip : ips) targets.push_back({ip, 0});
    return ProbeHosts(targets);
}

std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets) {
    return AnsweredOf(ProbeHostAnswers(targets));
}

std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets) {
    return ProbeHostAnswers(targets, ProbeBatchOptions{});
}

std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options,
                                          TableWait* waited) {
    ProbeReport report = ProbeTargets(targets, options);
    if (waited && report.waited.machines > 0) {
        // Calls may share one *waited: the count adds up, while first stays from the earliest call
        // in which machines waited.
        if (waited->machines == 0) waited->first = report.waited.first;
        waited->machines += report.waited.machines;
    }
    // A member is not moved on return by itself; without std::move the answers would be copied.
    return std::move(report.answers);
}
