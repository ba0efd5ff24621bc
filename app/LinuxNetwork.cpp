#include "app/LinuxNetwork.h"

#include "app/EventLoopRuns.h"
#include "net/ProbeBatch.h"
#include "net/Wake.h"
#include "net/WakeBatch.h"

namespace {

std::vector<ProbeAnswer> AnswersOf(const std::vector<bool>& answered) {
    std::vector<ProbeAnswer> answers;
    answers.reserve(answered.size());
    for (const bool a : answered) answers.push_back(a ? ProbeAnswer::Answered : ProbeAnswer::Silent);
    return answers;
}

struct AnsweringBatch : ProbeBatch {
    using ProbeBatch::ProbeBatch;
    std::vector<ProbeAnswer> Answers() const { return AnswersOf(Results()); }
};

}  // namespace

bool LinuxNetwork::Start() {
    return StartNetwork();
}

std::vector<ProbeAnswer> LinuxNetwork::ProbeAllNow(const std::vector<ProbeTarget>& targets) {
    return AnswersOf(ProbeHosts(targets));
}

void LinuxNetwork::ProbeAll(const std::vector<ProbeTarget>& targets, ProbeDone done) {
    // Owned by runs_; deletes itself when done.
    new ProbeRun<AnsweringBatch>(&runs_, std::move(done), targets, ProbeBatchOptions{});
}

WakeOutcome LinuxNetwork::Wake(const std::string& mac, const Ipv4Bytes& to) {
    return WakeMachine(mac, to);
}

std::vector<WakeOutcome> LinuxNetwork::WakeAllNow(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    return WakeMachines(macs, to);
}

void LinuxNetwork::WakeAll(const std::vector<std::string>& macs, const Ipv4Bytes& to, WakeSettled settled,
                           std::function<void()> done) {
    // Owned by runs_; deletes itself when done.
    new WakeRun<WakeBatch>(&runs_, std::move(settled), std::move(done), macs, to);
}
