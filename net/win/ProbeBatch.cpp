#include "net/win/ProbeBatch.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "net/Diagnostics.h"

namespace {

constexpr auto kReplyTimeout = std::chrono::milliseconds(500);
// Longest alertable wait before the stop request is looked at again.
constexpr auto kLongestWait = std::chrono::milliseconds(200);

void ReportKnockSocketFailure(int error) {
    Diagnose("\tUnable to open a TCP socket: error " + std::to_string(error));
}

}  // namespace

ProbeBatch::ProbeBatch(const std::vector<ProbeTarget>& targets, std::unique_ptr<EchoSender> echo,
                       const ProbeBatchOptions& options)
    : options_(options), hosts_(targets.size()), echo_(std::move(echo)) {
    options_.hostsInFlight = std::max<std::size_t>(options_.hostsInFlight, 1);
    options_.sendsBetweenLooks = std::max<std::size_t>(options_.sendsBetweenLooks, 1);
    bool knocking = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Host& host = hosts_[i];
        if (!targets[i].address) {
            ReportUsage(targets[i].ip);
            host.finished = true;
            continue;
        }
        host.address = targets[i].address->NetworkOrder();
        host.tcpPort = targets[i].tcpPort;
        ++unfinished_;
        // Without echo only a knock can ask.
        if (!echo_ && host.tcpPort == 0) Finish(static_cast<std::uint32_t>(i), ProbeAnswer::Unknown);
        knocking = knocking || host.tcpPort != 0;
    }
    if (knocking) {
        winsock_.emplace();
        if (winsock_->Started())
            knocks_.emplace(options_.knockSetup,
                            options_.knockNotice ? *options_.knockNotice : ProcessKnockSetupNotice());
    }
}

// The echo sender waits for its requests still out (answers to hosts that
// were settled by their knock) as it goes.
ProbeBatch::~ProbeBatch() = default;

KnockSetupCount ProbeBatch::KnockSetup() const { return knocks_ ? knocks_->Setup() : KnockSetupCount{}; }

std::vector<ProbeAnswer> ProbeBatch::Run(std::stop_token stop) {
    while (unfinished_ > 0) {
        SendDue(stop);
        if (unfinished_ == 0) break;
        Wait();
        TakeEnds();
    }
    std::vector<ProbeAnswer> answers;
    answers.reserve(hosts_.size());
    for (const Host& host : hosts_) answers.push_back(host.answer);
    return answers;
}

void ProbeBatch::SendDue(const std::stop_token& stop) {
    const auto stopped = [&] {
        if (stop.stop_requested() && !givenUp_) GiveUp();
        return givenUp_;
    };
    for (;;) {
        std::size_t sent = 0;
        while (!stopped() && !seconds_.empty() && sent < options_.sendsBetweenLooks) {
            const std::uint32_t host = seconds_.front();
            seconds_.pop_front();
            Ask(host, 2);
            ++sent;
        }
        while (!stopped() && nextFirst_ < hosts_.size() && inFlight_ < options_.hostsInFlight &&
               sent < options_.sendsBetweenLooks) {
            const std::uint32_t host = nextFirst_++;
            if (hosts_[host].finished) continue;
            Ask(host, 1);
            ++sent;
        }
        if (sent < options_.sendsBetweenLooks) return;
        // Replies to the first requests run their routines here, so that
        // second requests leave while first ones still do.
        ::SleepEx(0, TRUE);
        TakeEnds();
    }
}

void ProbeBatch::Ask(std::uint32_t index, std::uint8_t probe) {
    Host& host = hosts_[index];
    if (probe == 1) {
        ++inFlight_;
        peakInFlight_ = std::max(peakInFlight_, inFlight_);
    }
    host.probe = probe;
    host.partial = false;
    const std::uint32_t tag = Tag(index, probe);
    bool answered = false;
    if (!echo_) {
        host.partial = true;  // the knock alone asks: its silence says nothing
    } else if (const std::optional<EchoEnd> end = echo_->Send(tag, host.address); !end) {
        host.echoOut = true;
    } else {
        answered = *end == EchoEnd::Answered;
        host.partial = *end == EchoEnd::Unknown;
    }
    if (host.tcpPort != 0 && !answered) {
        int error = WSANOTINITIALISED;
        const TcpKnocks::Start start =
            knocks_ ? knocks_->Begin(tag, host.address, host.tcpPort, &error) : TcpKnocks::Start::Failed;
        switch (start) {
        case TcpKnocks::Start::Out:
            host.knockOut = true;
            knockDeadlines_.emplace_back(Clock::now() + kReplyTimeout, tag);
            break;
        case TcpKnocks::Start::Answered: answered = true; break;
        case TcpKnocks::Start::Silent: break;
        case TcpKnocks::Start::Failed:
            host.partial = true;
            if (!knockFailureSaid_) ReportKnockSocketFailure(error);
            knockFailureSaid_ = true;
            break;
        }
    }
    if (answered)
        Answered(index);
    else if (!host.echoOut && !host.knockOut)
        PartEnded(index);
}

void ProbeBatch::Wait() {
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + kLongestWait;
    if (!knockDeadlines_.empty()) until = std::min(until, knockDeadlines_.front().first);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const DWORD ms = static_cast<DWORD>(std::max<long long>(left, 0));
    // Echo replies come as routines run by the wait; knocks set their event.
    if (knocks_ && knocks_->InFlight() > 0)
        ::WaitForSingleObjectEx(knocks_->Event(), ms, TRUE);
    else
        ::SleepEx(ms, TRUE);
}

void ProbeBatch::TakeEnds() {
    if (echo_)
        for (const auto& [tag, end] : echo_->TakeEnded()) EchoEnded(tag, end);
    if (!knocks_) return;
    if (knocks_->InFlight() > 0 && ::WaitForSingleObject(knocks_->Event(), 0) == WAIT_OBJECT_0)
        for (const auto& [tag, answered] : knocks_->Collect()) KnockEnded(tag, answered);
    const Clock::time_point now = Clock::now();
    while (!knockDeadlines_.empty() && knockDeadlines_.front().first <= now) {
        const std::uint32_t tag = knockDeadlines_.front().second;
        knockDeadlines_.pop_front();
        knocks_->Cancel(tag);
        KnockEnded(tag, false);
    }
}

void ProbeBatch::EchoEnded(std::uint32_t tag, EchoEnd end) {
    const std::uint32_t index = tag / 2;
    Host& host = hosts_[index];
    // The end of a request the host no longer waits for (its knock answered
    // first) is dropped.
    if (host.finished || host.probe != tag % 2 + 1 || !host.echoOut) return;
    host.echoOut = false;
    if (end == EchoEnd::Answered) return Answered(index);
    if (end == EchoEnd::Unknown) host.partial = true;
    if (!host.knockOut) PartEnded(index);
}

void ProbeBatch::KnockEnded(std::uint32_t tag, bool answered) {
    const std::uint32_t index = tag / 2;
    Host& host = hosts_[index];
    if (host.finished || host.probe != tag % 2 + 1 || !host.knockOut) return;
    host.knockOut = false;
    if (answered) return Answered(index);
    if (!host.echoOut) PartEnded(index);
}

void ProbeBatch::Answered(std::uint32_t index) {
    Host& host = hosts_[index];
    if (host.knockOut) knocks_->Cancel(Tag(index, host.probe));
    host.knockOut = false;
    host.echoOut = false;  // a reply still to come is the old request's
    if (host.probe == 2) return Finish(index, ProbeAnswer::Answered);
    if (givenUp_) return Finish(index, ProbeAnswer::Unknown);  // no second request goes out any more
    seconds_.push_back(index);
}

void ProbeBatch::PartEnded(std::uint32_t index) {
    Finish(index, hosts_[index].partial ? ProbeAnswer::Unknown : ProbeAnswer::Silent);
}

void ProbeBatch::Finish(std::uint32_t index, ProbeAnswer answer) {
    Host& host = hosts_[index];
    host.finished = true;
    host.answer = answer;
    --unfinished_;
    if (host.probe > 0) --inFlight_;
}

void ProbeBatch::GiveUp() {
    givenUp_ = true;
    for (const std::uint32_t host : seconds_) Finish(host, ProbeAnswer::Unknown);
    seconds_.clear();
    for (; nextFirst_ < hosts_.size(); ++nextFirst_)
        if (!hosts_[nextFirst_].finished) Finish(nextFirst_, ProbeAnswer::Unknown);
}

namespace {

std::atomic<int> lastEchoOpenError{0};

}  // namespace

int LastEchoOpenError() { return lastEchoOpenError; }

std::vector<ProbeAnswer> ProbeTargets(const std::vector<ProbeTarget>& targets, std::stop_token stop,
                                      const ProbeBatchOptions& options) {
    int error = 0;
    std::unique_ptr<EchoSender> echo = IcmpEchoes::Open(&error);
    if (!echo) ReportOpenFailure(error);  // the same line as on Linux, with Windows' code
    lastEchoOpenError = echo ? 0 : error;
    ProbeBatch batch(targets, std::move(echo), options);
    return batch.Run(stop);
}
