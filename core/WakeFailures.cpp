/*
 * Puts the failures of a wake pass into words. FailureReason gives the text that
 * WakeCycle::WakeSent stores in each WakeFailure; from the finished list FailureNotices builds at
 * most three boxes, and FailureLines one or two lines per failure. GatheredFailures keeps the
 * boxes short by grouping machines under equal reason texts, storing the first few of each group
 * and counting them all.
 */
#include "core/WakeFailures.h"

#include "base/ErrorText.h"
#include "core/Isolation.h"

namespace {

// Enough to recognise the machines; the rest are counted.
constexpr std::size_t kMacsShown = 3;

// Ends in a space because a MAC or a count follows directly.
constexpr const char* kFailedTo = "MP failed to ";

#ifdef _WIN32
constexpr const char* kNoFramesReason = "Windows sends no Ethernet frame (via:ether) without a driver";
#else
constexpr const char* kNoFramesReason =
    "an Ethernet frame (via:ether) needs raw rights (CAP_NET_RAW), which this program was not started with";
#endif

std::string MalformedText(const WakeFailure& failure) {
    return "MAC format error " + failure.mac;
}

// A box isolates the name's direction; a terminal line keeps its bytes.
std::string Beneath(const WakeFailure& failure, bool inBox) {
    return (inBox ? IsolatedInMessage(failure.name) : failure.name) + ": " + failure.reason;
}

// "A, B, C and 36 more" for the first few of `count`.
std::string FirstFew(const std::vector<std::string>& shown, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < shown.size(); ++i) text += (i > 0 ? ", " : "") + shown[i];
    // count is the whole number and shown its stored beginning; when they are equal nothing is
    // added.
    if (count > shown.size()) text += " and " + std::to_string(count - shown.size()) + " more";
    return text;
}

}  // namespace

std::string FailureReason(const WakeOutcome& outcome) {
    switch (outcome.result) {
    case WakeOutcome::Result::Sent: return "sent";
    case WakeOutcome::Result::MalformedMac: return "not a MAC address";
    case WakeOutcome::Result::NoDestination: return "the list's broadcast line is not an address";
    case WakeOutcome::Result::NoWakeAddress: return "its wake: field is not an address";
    case WakeOutcome::Result::BadPassword: return "its password: field is neither six bytes nor four";
    case WakeOutcome::Result::BadPort: return "its port: field is not a port from 1 to 65535";
    case WakeOutcome::Result::BadVia: return "its via: field is neither ether nor ether:IFACE";
    case WakeOutcome::Result::NoFrames: return kNoFramesReason;
    // Only a failed send goes on to the system's error code; the other results have fixed texts
    // and ignore it. A code of 0 has no system text to look up, hence "not sent".
    case WakeOutcome::Result::SendFailed: break;
    }
    if (outcome.error == 0) return "not sent";
    return SystemErrorText(outcome.error);
}

std::vector<Notice> FailureNotices(const std::vector<WakeFailure>& failures) {
    std::vector<Notice> notices;
    if (failures.empty()) return notices;
    const WakeFailure& first = failures.front();
    // Only the first failure gets the format error box; a later malformed MAC is gathered under
    // its reason like the others.
    if (first.malformedMac) notices.push_back({MalformedText(first), {}});
    notices.push_back({kFailedTo + first.mac, Beneath(first, true)});
    GatheredFailures rest;
    // Starts at 1 because the first failure has its own box. Forty failures with one reason give
    // two notices, the second for 39 machines: three listed "and 36 more".
    for (std::size_t i = 1; i < failures.size(); ++i) rest.Add(failures[i].mac, failures[i].name, failures[i].reason);
    if (!rest.Empty()) notices.push_back({rest.Text(), rest.Informative()});
    return notices;
}

std::vector<std::string> FailureLines(const std::vector<WakeFailure>& failures) {
    std::vector<std::string> lines;
    for (const WakeFailure& failure : failures) {
        if (failure.malformedMac) lines.push_back(MalformedText(failure));
        lines.push_back(kFailedTo + failure.mac + " (" + Beneath(failure, false) + ")");
    }
    return lines;
}

void GatheredFailures::Add(const std::string& mac, const std::string& name, const std::string& reason) {
    Group* group = nullptr;
    for (Group& g : groups_)
        if (g.reason == reason) group = &g;
    // New groups go at the end, which keeps the reasons in the order they came up. The pointer
    // stays valid because groups_ does not grow again in this call.
    if (!group) group = &groups_.emplace_back(Group{reason, {}, {}, 0});
    // MAC and name are stored together, so both lists have the same length and Text and
    // Informative leave out the same machines. The count goes on past the limit.
    if (group->macs.size() < kMacsShown) {
        group->macs.push_back(mac);
        group->names.push_back(IsolatedInMessage(name));
    }
    ++group->count;
}

std::string GatheredFailures::Text() const {
    std::string text;
    for (const Group& group : groups_) {
        if (!text.empty()) text += '\n';
        text += kFailedTo + std::to_string(group.count) + (group.count == 1 ? " more machine (" : " more machines (") +
                group.reason + "): " + FirstFew(group.macs, group.count);
    }
    return text;
}

std::string GatheredFailures::Informative() const {
    std::string text;
    for (const Group& group : groups_) {
        if (!text.empty()) text += '\n';
        text += FirstFew(group.names, group.count) + ": " + group.reason;
    }
    return text;
}

std::string BroadcastLineMessage(const std::string& broadcastText) {
    // The text is quoted as the list has it, isolated so that its direction does not reorder the
    // sentence around it.
    return "The broadcast line \"" + IsolatedInMessage(broadcastText) +
           "\" is not an IPv4 address (four numbers 0-255 with dots): no wake packet will be sent.";
}
