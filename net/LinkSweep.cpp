/*
 * Runs one sweep over asked_ with two cursors: nextFirst_ for first requests and, behind it,
 * nextAgain_ for repeats. The sweep ends once both have reached the end of the list and the last
 * wait is over. A derived constructor calls Ask and AskedAs, then Start; from there Advance does
 * the work and NextDeadline says when it is next due. Answers come from the derived Read into
 * Heard, which writes a verdict while the sweep runs and notes a late answer once it has ended.
 */
#include "net/LinkSweep.h"

#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

LinkSweep::LinkSweep(int packet, std::size_t targets, const Options& options)
    : packet_(packet), options_(options), verdicts_(targets, Verdict::NotAsked) {}

std::size_t LinkSweep::Ask(std::size_t target, std::size_t link) {
    asked_.push_back({target, link, {}});
    return asked_.size() - 1;
}

void LinkSweep::AskedAs(std::size_t target, std::size_t asked) {
    copies_.emplace_back(target, asked_[asked].target);
}

void LinkSweep::Start(Waiting waiting) {
    if (asked_.empty()) {
        done_ = true;
        return;
    }
    if (waiting == Waiting::Dropped) {
        // Heard marks whatever is read here as Answered, so the verdicts have to be cleared again
        // before the first request leaves.
        Read();
        std::fill(verdicts_.begin(), verdicts_.end(), Verdict::NotAsked);
    }
    nextSendAt_ = Clock::now();
    Advance();
}

void LinkSweep::Heard(std::size_t asked) {
    const std::size_t target = asked_[asked].target;
    if (!done_) {
        verdicts_[target] = Verdict::Answered;
    } else if (verdicts_[target] == Verdict::Silent && std::find(late_.begin(), late_.end(), target) == late_.end()) {
        // The verdict itself stays Silent. The search in the condition keeps a target that answers
        // twice from being listed twice, and its copies are added with it because no answer is
        // ever credited to them directly.
        late_.push_back(target);
        for (const auto& [copy, of] : copies_)
            if (of == target) late_.push_back(copy);
    }
}

void LinkSweep::Listen() {
    if (done_) Read();
}

LinkSweep::Clock::time_point LinkSweep::NextDeadline() const {
    if (done_) return Clock::time_point::max();
    if (nextFirst_ < asked_.size()) return nextSendAt_;
    if (nextAgain_ < asked_.size()) return asked_[nextAgain_].lastSent + options_.again;
    return lastSentAt_ + options_.wait;
}

void LinkSweep::Advance() {
    if (done_) return;
    Read();
    const Clock::time_point now = Clock::now();
    // A pause of the caller does not bunch up more than a few milliseconds' worth.
    nextSendAt_ = std::max(nextSendAt_, now - std::chrono::milliseconds(5));
    // At the default pace of 20 µs, a caller that comes back 5 ms late or more sends about 250
    // requests in this pass.
    while (nextFirst_ < asked_.size() && nextSendAt_ <= now) {
        Asked& asked = asked_[nextFirst_];
        if (!Send(asked)) {
            nextSendAt_ = now + std::chrono::milliseconds(1);  // the queue is full: a moment later
            break;
        }
        asked.lastSent = lastSentAt_ = now;
        ++nextFirst_;
        nextSendAt_ += options_.pace;
    }
    // Once more to those still silent: a request or its answer may be lost.
    while (nextAgain_ < nextFirst_ && asked_[nextAgain_].lastSent + options_.again <= now) {
        // The entries stand in sending order, so the loop can stop at the first one not yet due;
        // one that has answered is passed over without a second request.
        Asked& asked = asked_[nextAgain_];
        if (verdicts_[asked.target] == Verdict::NotAsked) {
            if (!Send(asked)) break;
            asked.lastSent = lastSentAt_ = now;
        }
        ++nextAgain_;
    }
    if (nextFirst_ < asked_.size() || nextAgain_ < asked_.size()) return;
    if (now < lastSentAt_ + options_.wait) return;
    // Answers that arrived since the read at the top must be counted before silence is decided,
    // since after done_ is set they would only be late ones.
    Read();
    for (const Asked& asked : asked_)
        if (verdicts_[asked.target] == Verdict::NotAsked) verdicts_[asked.target] = Verdict::Silent;
    // This has to follow the loop above, so that a copy takes the final verdict, Silent included.
    for (const auto& [copy, asked] : copies_) verdicts_[copy] = verdicts_[asked];
    done_ = true;
    endedAt_ = now;
}

bool LinkSweep::SendFrame(const void* bytes, std::size_t size, int card, std::uint16_t protocol,
                          const std::array<std::uint8_t, 6>& mac) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(protocol);
    to.sll_ifindex = card;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, mac.data(), 6);
    for (;;) {
        const ssize_t n =
            ::sendto(packet_, bytes, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

std::optional<LinkSweep::Frame> LinkSweep::ReceiveFrame(std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC: the frame's whole length, so a longer one is read cut, never mistaken for a short one.
        const ssize_t n = ::recvfrom(packet_, buffer, size, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        return Frame{std::min(static_cast<std::size_t>(n), size), from.sll_ifindex,
                     from.sll_pkttype == PACKET_OUTGOING};
    }
}
