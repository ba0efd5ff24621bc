/*
 * Runs network probes, wake frames and all-nodes echoes in a forked helper process that the
 * program talks to over a socket pair. On the program's side each request is encoded, sent whole
 * and queued in waiting_ as a Pending; Receive decodes the answers and gives each to the front of
 * that queue, which works because the helper serves one request at a time, in order. Request and
 * Frames map the answers back to the caller's indexes. One failure settles all waiting requests
 * and is kept for later ones. The methods take no lock, so calls on one helper and its requests
 * must not overlap between threads. The helper's side first reduces what it holds, then loops over
 * requests until the channel ends.
 */
#include "net/ProbeHelper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/Diagnostics.h"
#include "net/Confinement.h"
#include "net/Privileges.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHosts.h"
#include "net/RawSockets.h"
#include "net/WakeFrames.h"

using namespace probe_helper;

namespace {

// A stream socket: a list of a million machines is one request, larger than
// any datagram the kernel takes.
constexpr int kChannelType = SOCK_STREAM;

// While another request's answer is read first, a request looks again this often.
constexpr std::chrono::milliseconds kQueuedLook{20};

// Every byte of `size`, or false (the peer is gone, or the call failed).
bool ReadExact(int fd, std::uint8_t* data, std::size_t size, bool* nothing = nullptr) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // True only when the stream ended before the first byte, which is how ServeProbes
            // tells a program that closed the channel between requests from one that broke off
            // inside one. An end after 3 bytes of a header, or a failed call, leaves it false.
            if (nothing) *nothing = got == 0 && n == 0;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Loops because a stream socket may take only part of the data per call. MSG_NOSIGNAL turns a
// vanished peer into a false return; without it SIGPIPE would end the process.
bool WriteAll(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Raw sockets kept for the probe, of each family: as many as asked, but
// never more than a quarter of the descriptors the helper may have for both
// together, so that a low limit still leaves room for the knocks and the
// kernel's routing socket.
std::size_t RawSocketRoom(std::size_t wanted) {
    // An eighth per family makes a quarter for the two. With a limit of 1024, 128 are allowed, so
    // a wish for 64 stands; with 256 it is cut to 32. An unreadable or infinite limit leaves the
    // wish as it is.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    return std::min<std::size_t>(wanted, static_cast<std::size_t>(limit.rlim_cur / 8));
}

// The helper keeps its channel as descriptor 3 and standard input, output
// and error on /dev/null (it says everything through the channel); every
// other descriptor the program had is closed.
bool KeepOnlyChannel(UniqueFd& channel) {
    // The channel must already be numbered above 2, which Start sees to, or the loop below would
    // overwrite it with /dev/null.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    for (int fd = 0; fd <= 2; ++fd)
        if (::dup2(null, fd) < 0) return false;
    // At 0 to 2 this descriptor is itself a standard stream and must stay open. At 3 it needs no
    // close, since the dup2 of the channel below replaces it.
    if (null > 3) ::close(null);
    if (channel.Get() != 3) {
        if (::dup2(channel.Get(), 3) < 0) return false;
        // The duplicate at 3 keeps the socket open, so the old number can be closed before the
        // owner takes over the new one.
        channel.Reset();
        channel = UniqueFd(3);
    }
    // Comes last, when the channel sits at 3; earlier it could have closed the channel under its
    // old number.
    return ::close_range(4, ~0u, 0) == 0;
}

}  // namespace

// ---- the program's side

struct ProbeHelper::Pending {
    // Receive compares this with the number of results in the answer and fails the helper if they
    // differ; for all-nodes requests it is not compared.
    std::size_t count = 0;  // targets or frames asked
    Kind kind = Kind::Probe;
    // Set by a matching answer or by Fail. Waiting loops test only this flag, so each path that
    // drops an entry from waiting_ has to set it.
    bool done = false;
    int error = 0;  // the helper failed this request
    Answer answer;
};

struct ProbeHelper::Request::Slot {
    std::shared_ptr<Pending> pending;
};

// Returns null when no helper can be had: raw network access is not permitted, or a system call
// failed. The parent-death signal set in the child is tied to the thread that forked, so that
// thread has to live as long as the helper is wanted.
std::shared_ptr<ProbeHelper> ProbeHelper::Start(const ProbeBatchOptions& options) {
    if (!NetRawPermitted()) return nullptr;
    int ends[2];
    if (::socketpair(AF_UNIX, kChannelType | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    UniqueFd ours(ends[0]), theirs(ends[1]);
    // Started with a standard stream closed, the channel could be that
    // stream's number, and whatever is printed to it would reach the helper.
    for (UniqueFd* end : {&ours, &theirs}) {
        if (end->Get() > 2) continue;
        UniqueFd moved(::fcntl(end->Get(), F_DUPFD_CLOEXEC, 3));
        if (!moved.Valid()) return nullptr;
        *end = std::move(moved);
    }
    // Taken before the fork so that the child can compare it. If the program died before prctl
    // took effect, no death signal would come, but getppid would already name another process.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        // Were the child to keep this end open, it would never see the end of the stream when the
        // program closes its own copy.
        ours.Reset();
        // Ends with the program, however the program ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // _exit, here and below, skips the exit handlers and the stdio buffers copied from the
        // program, which would otherwise run or be written twice.
        if (::getppid() != parent) ::_exit(1);
        ::_exit(RunProbeHelper(std::move(theirs), options.maxSockets, options.sendBuffer));
    }
    return std::make_shared<ProbeHelper>(std::move(ours), pid);
}

ProbeHelper::ProbeHelper(UniqueFd channel, pid_t pid) : channel_(std::move(channel)), pid_(pid) {}

// The wait reaps the killed child, so no zombie is left. The test of pid_ matters because kill
// with 0 or a negative number addresses whole groups of processes.
ProbeHelper::~ProbeHelper() {
    channel_.Reset();
    if (pid_ > 0) {
        // A probe under way would hold it for its give-up time; nothing of
        // it is wanted now.
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::shared_ptr<ProbeHelper::Pending> ProbeHelper::Send(const std::vector<Target>& targets) {
    return SendBytes(EncodeRequest(targets), targets.size(), Kind::Probe);
}

std::shared_ptr<ProbeHelper::Pending> ProbeHelper::Send(const std::vector<Frame>& frames) {
    return SendBytes(EncodeFrames(frames), frames.size(), Kind::Frames);
}

std::shared_ptr<ProbeHelper::Pending> ProbeHelper::SendBytes(const std::vector<std::uint8_t>& request,
                                                             std::size_t count, Kind kind) {
    auto pending = std::make_shared<Pending>();
    pending->count = count;
    pending->kind = kind;
    // After a failure the request is settled at once with the first error, without touching the
    // channel, so callers need no separate check.
    if (failed_) {
        pending->done = true;
        pending->error = failed_;
        return pending;
    }
    // Queued before the first byte leaves, because Receive and Fail can run inside the loop below
    // and settle only what is in waiting_. The queue order must equal the order of sending.
    waiting_.push_back(pending);
    // Answers to earlier requests are read meanwhile: a helper that cannot
    // write its answer would never read this request.
    std::size_t sent = 0;
    // Ends only with the whole request written or the helper failed. A request left half sent
    // would make the helper take the next one's bytes for the rest of this one.
    while (sent < request.size() && !failed_) {
        const ssize_t n =
            ::send(channel_.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(EPIPE);
            break;
        }
        // Blocks until there is room to write or something to read. If a signal interrupts the
        // poll, revents is still 0, so the loop just tries to send again.
        pollfd pfd{channel_.Get(), POLLIN | POLLOUT, 0};
        if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) {
            Fail(errno);
            break;
        }
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) Receive();
    }
    return pending;
}

// Never blocks: it takes what the channel holds, then settles as many whole answers as that makes.
// These may belong to other requests than the caller's, and a partial answer stays in received_
// for the next call.
void ProbeHelper::Receive() {
    if (failed_) return;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(channel_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.insert(received_.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            Fail(EPIPE);
            return;
        }
        break;
    }
    // Counts the bytes of answers already settled. They are erased once after the loop, so that
    // many small answers do not each shift the rest of the buffer.
    std::size_t at = 0;
    for (;;) {
        Answer answer;
        std::size_t used = 0;
        const Parsed parsed = DecodeAnswer(received_.data() + at, received_.size() - at, &answer, &used);
        if (parsed == Parsed::NeedMore) break;
        const Kind kind = answer.frames ? Kind::Frames : answer.allNodes ? Kind::AllNodes : Kind::Probe;
        // An all-nodes answer holds whoever answered, any number of them.
        const std::size_t count = kind == Kind::Frames     ? answer.frameErrors.size()
                                  : kind == Kind::AllNodes ? 0
                                                           : answer.report.answers.size();
        // The oldest waiting request must fit in kind and count: a probe of 3 targets takes only a
        // probe answer with 3 results. After a mismatch no later answer could be assigned
        // reliably, so the whole helper is given up.
        if (parsed == Parsed::Malformed || waiting_.empty() || answer.status == Status::Refused ||
            kind != waiting_.front()->kind || count != (kind == Kind::AllNodes ? 0 : waiting_.front()->count)) {
            Fail(EPROTO);
            return;
        }
        at += used;
        for (const std::string& line : answer.lines) Diagnose(line);
        const std::shared_ptr<Pending> pending = std::move(waiting_.front());
        waiting_.pop_front();
        pending->answer = std::move(answer);
        pending->done = true;
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(at));
}

// Only the first error is kept. The entries stay alive through the shared pointers of their
// requests after the queue is cleared. The killed child is reaped only in the destructor, so its
// pid cannot pass to another process before then.
void ProbeHelper::Fail(int error) {
    if (failed_) return;
    failed_ = error;
    for (const std::shared_ptr<Pending>& pending : waiting_) {
        pending->done = true;
        pending->error = error;
    }
    waiting_.clear();
    received_.clear();
    // A helper that said something that is no answer may be anything now.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

ProbeHelper::Request::Request(std::shared_ptr<ProbeHelper> helper, const std::vector<ProbeTarget>& targets)
    : Request(std::move(helper), NetTargetsOf(targets)) {}

ProbeHelper::Request::Request(std::shared_ptr<ProbeHelper> helper, const std::vector<NetTarget>& targets)
    : helper_(std::move(helper)), count_(targets.size()), slot_(std::make_shared<Slot>()) {
    std::vector<Target> asked;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::optional<NetAddress>& address = targets[i].address;
        // Said here, as the probe would say it: a text that names no address
        // never reaches the helper.
        if (!address) {
            ReportUsage(targets[i].text);
            continue;
        }
        // Remembers which target each answer belongs to. With three targets of which the second
        // has no address, asked_ is {0, 2}, and the helper's answer 1 goes to target 2.
        asked_.push_back(i);
        asked.push_back({*address, targets[i].tcpPort});
    }
    // Nothing to ask: an already finished Pending lets Done and Report work without a round trip
    // to the helper.
    if (asked.empty()) {
        slot_->pending = std::make_shared<Pending>();
        slot_->pending->done = true;
        return;
    }
    slot_->pending = helper_->Send(asked);
}

ProbeHelper::Request::~Request() = default;

int ProbeHelper::Request::Fd() const {
    // One reader per descriptor: a request queued behind another looks
    // again on a timer instead.
    return helper_->Front(slot_->pending.get()) ? helper_->channel_.Get() : -1;
}

// A finished request is due at once. The one at the front needs no timer, since the channel
// becoming readable wakes its owner; one further back returns after kQueuedLook to see whether it
// was settled or has moved up.
std::chrono::steady_clock::time_point ProbeHelper::Request::NextDeadline() const {
    if (Done()) return std::chrono::steady_clock::now();
    if (helper_->Front(slot_->pending.get())) return std::chrono::steady_clock::time_point::max();
    return std::chrono::steady_clock::now() + kQueuedLook;
}

void ProbeHelper::Request::Advance() {
    if (!Done()) helper_->Receive();
}

bool ProbeHelper::Request::Done() const {
    return slot_->pending->done;
}

// Meaningful only once Done is true; before that the asked targets would read as Silent.
ProbeReport ProbeHelper::Request::Report() const {
    const Pending& pending = *slot_->pending;
    ProbeReport report;
    // Targets without an address were never asked and keep this value, even when the helper
    // failed.
    report.answers.assign(count_, ProbeAnswer::Silent);
    if (pending.error) {
        // Nothing was learned about the targets that were asked, so they must not pass for
        // machines that stayed silent.
        for (const std::size_t i : asked_) report.answers[i] = ProbeAnswer::Unknown;
        report.echo = {EchoAccess::Refusal::HelperFailed, pending.error, 0};
        return report;
    }
    const ProbeReport& got = pending.answer.report;
    for (std::size_t k = 0; k < asked_.size() && k < got.answers.size(); ++k) report.answers[asked_[k]] = got.answers[k];
    report.echo = got.echo;
    report.waited = got.waited;
    report.waited6 = got.waited6;
    return report;
}

ProbeReport ProbeHelper::Probe(const std::shared_ptr<ProbeHelper>& helper, const std::vector<ProbeTarget>& targets) {
    return Probe(helper, NetTargetsOf(targets));
}

ProbeReport ProbeHelper::Probe(const std::shared_ptr<ProbeHelper>& helper, const std::vector<NetTarget>& targets) {
    Request request(helper, targets);
    // Blocks on the channel while this request is at the front, and otherwise sleeps 20 ms with no
    // descriptor at all. An early return from poll does no harm, because Advance takes only what
    // is there.
    while (!request.Done()) {
        const int fd = request.Fd();
        pollfd pfd{fd, POLLIN, 0};
        ::poll(&pfd, fd >= 0 ? 1 : 0, fd >= 0 ? -1 : static_cast<int>(kQueuedLook.count()));
        request.Advance();
    }
    return request.Report();
}

ProbeHelper::Frames::Frames(std::shared_ptr<ProbeHelper> helper, std::vector<WakePacket> packets,
                            const std::optional<Ipv4Bytes>& to, const WakeVia& via)
    : helper_(std::move(helper)), outcomes_(packets.size()) {
    // Receives the error to report for each well-formed packet when no card is found.
    int noCard = 0;
    const std::vector<unsigned> cards = FrameCards(to, via, &noCard);
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // Checked before the cards, so a malformed address is reported as such even where there is
        // no card to send from.
        const std::optional<MacBytes> mac = ParseMac(packets[i].mac);
        if (!mac) {
            outcomes_[i] = {WakeOutcome::Result::MalformedMac, 0};
            continue;
        }
        if (cards.empty()) {
            outcomes_[i] = {WakeOutcome::Result::SendFailed, noCard};
            continue;
        }
        for (const unsigned card : cards) {
            frames.push_back({card, *mac, packets[i].password.value_or(WakePassword{})});
            // One entry per frame, naming its packet. Two packets over two cards make four frames
            // and frameOf_ {0, 0, 1, 1}.
            frameOf_.push_back(i);
        }
        // Failed until a frame of it is heard to have left.
        outcomes_[i] = {WakeOutcome::Result::SendFailed, 0};
    }
    // pending_ stays null, and the first Advance hands out the outcomes already set above.
    if (frames.empty()) return;
    pending_ = helper_->Send(frames);
}

ProbeHelper::Frames::~Frames() = default;

std::chrono::steady_clock::time_point ProbeHelper::Frames::NextDeadline() const {
    const auto now = std::chrono::steady_clock::now();
    return !pending_ || pending_->done ? now : now + std::chrono::milliseconds(2);
}

// Gives nothing until the answer is in, then the outcomes of all packets in one go, and nothing
// again after that.
std::vector<std::pair<std::size_t, WakeOutcome>> ProbeHelper::Frames::Advance() {
    std::vector<std::pair<std::size_t, WakeOutcome>> settled;
    if (told_) return settled;
    if (pending_ && !pending_->done) {
        helper_->Receive();
        if (!pending_->done) return settled;
    }
    if (pending_) {
        // Any frame of a packet that left means sent, as for the datagrams' copies.
        const std::vector<std::int32_t>& errors = pending_->answer.frameErrors;
        // Errors {ENETDOWN, 0} for one packet first mark it failed, then sent; {0, ENETDOWN} mark
        // it sent and skip the second frame. If all its frames fail, the last error remains.
        for (std::size_t k = 0; k < frameOf_.size(); ++k) {
            WakeOutcome& outcome = outcomes_[frameOf_[k]];
            if (outcome.Sent()) continue;
            const int error = pending_->error ? pending_->error : k < errors.size() ? errors[k] : EPROTO;
            outcome = error == 0 ? WakeOutcome{} : WakeOutcome{WakeOutcome::Result::SendFailed, error};
        }
    }
    for (std::size_t i = 0; i < outcomes_.size(); ++i) settled.emplace_back(i, outcomes_[i]);
    told_ = true;
    return settled;
}

// Works for a request anywhere in the queue. Only the front one sleeps on the channel; the others
// look every 20 ms. A failure of the helper also sets done, so the loop ends then too.
void ProbeHelper::AwaitAnswer(const Pending& pending) {
    while (!pending.done) {
        if (Front(&pending)) {
            pollfd pfd{channel_.Get(), POLLIN, 0};
            ::poll(&pfd, 1, -1);
        } else {
            ::poll(nullptr, 0, static_cast<int>(kQueuedLook.count()));
        }
        Receive();
    }
}

AllNodesAnswers ProbeHelper::EchoAllNodes(const std::shared_ptr<ProbeHelper>& helper, unsigned card,
                                          const std::vector<NetAddress>& from) {
    // The request carries the source addresses to ask from, while the answer may hold any number
    // of responders.
    const std::shared_ptr<Pending> pending =
        helper->SendBytes(EncodeAllNodes({card, from}), from.size(), Kind::AllNodes);
    helper->AwaitAnswer(*pending);
    AllNodesAnswers answers;
    if (pending->error) {
        answers.echo = {EchoAccess::Refusal::HelperFailed, pending->error, 0};
        return answers;
    }
    answers.sources = pending->answer.sources;
    answers.echo = pending->answer.report.echo;
    return answers;
}

std::vector<WakeOutcome> ProbeHelper::SendFrames(const std::shared_ptr<ProbeHelper>& helper,
                                                 const std::vector<WakePacket>& packets,
                                                 const std::optional<Ipv4Bytes>& to, const WakeVia& via) {
    Frames frames(helper, packets, to, via);
    std::vector<WakeOutcome> outcomes(packets.size());
    // Runs at least one Advance even when no frame was sent, since that call is what delivers the
    // outcomes of malformed or cardless packets.
    while (!frames.Done()) {
        if (frames.pending_ && !frames.pending_->done && helper->Front(frames.pending_.get())) {
            pollfd pfd{helper->channel_.Get(), POLLIN, 0};
            ::poll(&pfd, 1, -1);
        } else if (frames.pending_ && !frames.pending_->done) {
            ::poll(nullptr, 0, static_cast<int>(kQueuedLook.count()));
        }
        for (const auto& [index, outcome] : frames.Advance()) outcomes[index] = outcome;
    }
    return outcomes;
}

// ---- the helper's side

bool ServeProbes(int channel, const ProbeBatchOptions& options) {
    // Each request is read, carried out and answered before the next header is read. The result is
    // true when the program has gone, whether seen at a request's start or on writing an answer,
    // and false when a request is cut short or malformed.
    for (;;) {
        std::uint8_t header[kRequestHeaderBytes];
        bool ended = false;
        if (!ReadExact(channel, header, sizeof header, &ended)) return ended;
        Answer answer;
        // The header alone tells the kind and the count, and the count fixes how many bytes of
        // body to read. The kinds are tried in turn: frames, all-nodes, then probe targets.
        if (const std::optional<std::uint32_t> frameCount = FramesCount(header, sizeof header)) {
            answer.frames = true;
            std::vector<std::uint8_t> body(std::size_t{*frameCount} * kFrameBytes);
            if (!ReadExact(channel, body.data(), body.size())) return false;
            const std::optional<std::vector<Frame>> frames = DecodeFrames(body.data(), body.size(), *frameCount);
            if (!frames) {
                answer.status = Status::Refused;
                WriteAll(channel, EncodeAnswer(answer));
                return false;
            }
            // The program pairs error k with frame k of its request, so the results have to keep
            // the request's order and number. Without raw sockets the descriptor passed is -1.
            answer.frameErrors =
                SendWakeFrames(options.rawSockets ? options.rawSockets->Arp() : -1, *frames, WakePacing{});
            if (!WriteAll(channel, EncodeAnswer(answer))) return true;
            continue;
        }
        if (const std::optional<std::uint32_t> sources = AllNodesCount(header, sizeof header)) {
            answer.allNodes = true;
            std::vector<std::uint8_t> body(kAllNodesCardBytes + std::size_t{*sources} * kAddressBytes);
            if (!ReadExact(channel, body.data(), body.size())) return false;
            const std::optional<AllNodesAsk> ask = DecodeAllNodes(body.data(), body.size(), *sources);
            if (!ask) {
                answer.status = Status::Refused;
                WriteAll(channel, EncodeAnswer(answer));
                return false;
            }
            AllNodesAnswers heard = ::EchoAllNodes(ask->card, ask->from, options.rawSockets);
            answer.sources = std::move(heard.sources);
            answer.report.echo = heard.echo;
            if (!WriteAll(channel, EncodeAnswer(answer))) return true;
            continue;
        }
        const std::optional<std::uint32_t> count = RequestCount(header, sizeof header);
        std::optional<std::vector<Target>> targets;
        if (count) {
            // The body is read in full before decoding, so the channel stands at the next header
            // when the answer goes out.
            std::vector<std::uint8_t> body(std::size_t{*count} * kTargetBytes);
            if (!ReadExact(channel, body.data(), body.size())) return false;
            targets = DecodeTargets(body.data(), body.size(), *count);
        }
        if (!targets) {
            // The stream cannot be followed after a malformed request: say so
            // and end, and the program tells the user.
            answer.status = Status::Refused;
            WriteAll(channel, EncodeAnswer(answer));
            return false;
        }
        std::vector<NetTarget> probed;
        probed.reserve(targets->size());
        // The text of an address is not sent over the channel; the program matches the answers by
        // position.
        for (const Target& target : *targets) probed.push_back({std::string(), target.address, target.tcpPort});
        {
            // The helper's own output goes to /dev/null, so lines reported during the probe travel
            // in the answer, and Receive repeats them in the program. The scope ends the
            // collecting before the answer is encoded.
            const ScopedDiagnosticSink collect([&answer](std::string_view line) { answer.lines.emplace_back(line); });
            answer.report = ProbeTargets(probed, options);
        }
        if (!WriteAll(channel, EncodeAnswer(answer))) return true;  // the program is gone
    }
}

// The return value becomes the helper's exit status: 0 after an ordinary end, 1 when a setup step
// failed or the stream broke. The steps before ServeProbes must all succeed before the first
// request is read.
int RunProbeHelper(UniqueFd channel, std::size_t rawSockets, int bufferBytes) {
    ::prctl(PR_SET_NAME, "rousefleet-net", 0, 0, 0);
    if (!KeepOnlyChannel(channel)) return 1;
    ProbeBatchOptions options;
    // Has to follow KeepOnlyChannel, which closes all descriptors from 4 up and would take these
    // sockets with them, and to precede the confinement. They are opened once and serve all later
    // requests through options.
    options.rawSockets = RawSockets::OpenAtStart(RawSocketRoom(rawSockets), bufferBytes);
    ::clearenv();
    // Leaves the directory inherited from the program, which the helper would otherwise keep in
    // use for as long as it runs.
    if (::chdir("/") != 0) return 1;
    if (!ConfineProbeHelper()) return 1;
    return ServeProbes(channel.Get(), options) ? 0 : 1;
}
