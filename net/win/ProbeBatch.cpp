#include "net/win/ProbeBatch.h"

#include <algorithm>
#include <string>

#include "base/Diagnostics.h"
#include "net/ProbeRule.h"

namespace {

// Longest alertable wait before the stop request is looked at again.
constexpr auto kLongestWait = std::chrono::milliseconds(200);

void ReportKnockSocketFailure(int error) {
    Diagnose("\tUnable to open a TCP socket: error " + std::to_string(error));
}

// What the book needs of each host: whether it has an address (a stand-in
// number: the batch keeps the address itself, of either family), its port,
// and its text for the usage line of one without.
std::vector<ProbeTarget> BookTargets(const std::vector<HostTarget>& targets) {
    std::vector<ProbeTarget> book;
    book.reserve(targets.size());
    for (const HostTarget& target : targets)
        book.emplace_back(target.text,
                          target.address ? std::optional<Ipv4Number>(Ipv4Number{}) : std::nullopt, target.tcpPort);
    return book;
}

std::vector<HostAddress> AddressesOf(const std::vector<HostTarget>& targets) {
    std::vector<HostAddress> addresses;
    addresses.reserve(targets.size());
    for (const HostTarget& target : targets) addresses.push_back(target.address.value_or(HostAddress{}));
    return addresses;
}

}  // namespace

std::vector<HostTarget> HostTargetsOf(const std::vector<ProbeTarget>& targets) {
    std::vector<HostTarget> hosts;
    hosts.reserve(targets.size());
    for (const ProbeTarget& target : targets) {
        HostTarget host{target.ip, std::nullopt, target.tcpPort};
        if (target.address) host.address = HostAddress::Ipv4(target.address->NetworkOrder());
        // A zone that names no adapter leaves it unasked: unknown, never asleep.
        else if (target.address6) host.address = HostAddress::Of(*target.address6);
        hosts.push_back(std::move(host));
    }
    return hosts;
}

ProbeBatch::ProbeBatch(const std::vector<ProbeTarget>& targets, std::unique_ptr<EchoSender> echo,
                       const IcmpBatchOptions& options)
    : ProbeBatch(HostTargetsOf(targets), std::move(echo), options) {}

ProbeBatch::ProbeBatch(const std::vector<HostTarget>& targets, std::unique_ptr<EchoSender> echo,
                       const IcmpBatchOptions& options)
    : options_(options),
      addresses_(AddressesOf(targets)),
      book_(BookTargets(targets)),
      out_(targets.size()),
      echo_(std::move(echo)) {
    options_.hostsInFlight = std::max<std::size_t>(options_.hostsInFlight, 1);
    options_.sendsBetweenLooks = std::max<std::size_t>(options_.sendsBetweenLooks, 1);
    // Without echo only a knock can ask.
    if (!echo_) book_.WithoutEcho();
    bool knocking = false;
    for (std::uint32_t i = 0; i < book_.Hosts(); ++i) knocking = knocking || (!book_.Finished(i) && book_.TcpPort(i) != 0);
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
    while (!book_.Done()) {
        SendDue(stop);
        if (book_.Done()) break;
        Wait();
        TakeEnds();
    }
    return book_.Answers();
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
        while (!stopped() && nextFirst_ < book_.Hosts() && book_.Asked() < options_.hostsInFlight &&
               sent < options_.sendsBetweenLooks) {
            const std::uint32_t host = nextFirst_++;
            if (book_.Finished(host)) continue;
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
    Out& out = out_[index];
    // Without echo the knock alone asks: its silence says nothing.
    book_.Sent(index, !echo_);
    const std::uint32_t tag = Tag(index, probe);
    const HostAddress& address = addresses_[index];
    const std::uint16_t port = book_.TcpPort(index);
    bool answered = false;
    if (echo_) {
        if (const std::optional<EchoEnd> end = echo_->Send(tag, address); !end) {
            out.echo = true;
        } else {
            answered = *end == EchoEnd::Answered;
            if (*end == EchoEnd::Unknown) book_.Partial(index);
        }
    }
    if (port != 0 && !answered) {
        int error = WSANOTINITIALISED;
        const TcpKnocks::Start start =
            knocks_ ? knocks_->Begin(tag, address, port, &error) : TcpKnocks::Start::Failed;
        switch (start) {
        case TcpKnocks::Start::Out:
            out.knock = true;
            knockDeadlines_.emplace_back(Clock::now() + kReplyTimeout, tag);
            break;
        case TcpKnocks::Start::Answered: answered = true; break;
        case TcpKnocks::Start::Silent: break;
        case TcpKnocks::Start::Failed:
            book_.Partial(index);
            if (!knockFailureSaid_) ReportKnockSocketFailure(error);
            knockFailureSaid_ = true;
            break;
        }
    }
    if (answered)
        Answered(index);
    else if (!out.echo && !out.knock)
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
    Out& out = out_[index];
    // The end of a request the host no longer waits for (its knock answered
    // first) is dropped.
    if (book_.Finished(index) || book_.Request(index) != static_cast<int>(tag % 2 + 1) || !out.echo) return;
    out.echo = false;
    if (end == EchoEnd::Answered) return Answered(index);
    if (end == EchoEnd::Unknown) book_.Partial(index);
    if (!out.knock) PartEnded(index);
}

void ProbeBatch::KnockEnded(std::uint32_t tag, bool answered) {
    const std::uint32_t index = tag / 2;
    Out& out = out_[index];
    if (book_.Finished(index) || book_.Request(index) != static_cast<int>(tag % 2 + 1) || !out.knock) return;
    out.knock = false;
    if (answered) return Answered(index);
    if (!out.echo) PartEnded(index);
}

void ProbeBatch::Answered(std::uint32_t index) {
    Out& out = out_[index];
    if (out.knock) knocks_->Cancel(Tag(index, book_.Request(index)));
    out.knock = false;
    out.echo = false;  // a reply still to come is the old request's
    if (book_.Answered(index)) seconds_.push_back(index);
}

void ProbeBatch::PartEnded(std::uint32_t index) { book_.Unanswered(index); }

void ProbeBatch::GiveUp() {
    givenUp_ = true;
    seconds_.clear();
    nextFirst_ = static_cast<std::uint32_t>(book_.Hosts());
    book_.GiveUp();
    // Under Wine most requests of a large batch wait their turn with the
    // sender: left there, they went out 128 at a time after the window
    // closed, and held the process for many seconds. Never sent, they are
    // unknown.
    if (echo_)
        for (const std::uint32_t tag : echo_->DropWaiting()) EchoEnded(tag, EchoEnd::Unknown);
}

ProbeReport ProbeTargets(const std::vector<ProbeTarget>& targets, std::stop_token stop,
                         const IcmpBatchOptions& options) {
    const std::vector<HostTarget> hosts = HostTargetsOf(targets);
    ProbeReport report = ProbeTargets(hosts, std::move(stop), options);
    // An IPv6 machine whose zone names no adapter could not be asked:
    // unknown, never asleep.
    for (std::size_t i = 0; i < targets.size() && i < report.answers.size(); ++i)
        if (targets[i].address6 && !hosts[i].address) report.answers[i] = ProbeAnswer::Unknown;
    return report;
}

ProbeReport ProbeTargets(const std::vector<HostTarget>& targets, std::stop_token stop,
                         const IcmpBatchOptions& options) {
    int error = 0;
    std::unique_ptr<EchoSender> echo = IcmpEchoes::Open(&error);
    ProbeReport report;
    if (!echo) {
        ReportOpenFailure(error);  // the same line as on Linux, with Windows' code
        report.echo = {EchoAccess::Refusal::Failed, error, 0};
    }
    ProbeBatch batch(targets, std::move(echo), options);
    report.answers = batch.Run(stop);
    return report;
}
