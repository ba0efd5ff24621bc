/*
 * Supplies the fallback bodies of Network, built on the blocking calls that a real network
 * provides. Each result stands at the index of its packet or address, which is how callers match
 * them up. The variants for a window report through settled in that order and then call done once,
 * all before they return.
 */
#include "core/Network.h"

std::string NotPingedMessage(const std::string& what, const std::string& why) {
    return "Machines could not be pinged: " + what + " did not open (" + why +
           "). Machines without a tcp: port show as unknown.";
}

std::vector<WakeOutcome> Network::WakeAllNow(const std::vector<WakePacket>& packets, const Ipv4Bytes& to) {
    std::vector<WakeOutcome> outcomes;
    outcomes.reserve(packets.size());
    for (const auto& packet : packets) outcomes.push_back(Wake(packet, to));
    return outcomes;
}

// Each outcome is told before the next packet goes out, unlike WakeAll6, which has the whole pass
// sent before it tells the first.
void Network::WakeAll(const std::vector<WakePacket>& packets, const Ipv4Bytes& to, WakeSettled settled,
                      std::function<void()> done) {
    for (std::size_t i = 0; i < packets.size(); ++i) settled(i, Wake(packets[i], to));
    done();
}

void Network::WakeAll6(const std::vector<WakePacket>& packets, const Ipv6Host& to, WakeSettled settled,
                       std::function<void()> done) {
    const std::vector<WakeOutcome> outcomes = WakeAllNow6(packets, to);
    for (std::size_t i = 0; i < outcomes.size(); ++i) settled(i, outcomes[i]);
    done();
}

std::vector<WakeOutcome> Network::WakeFramesNow(const std::vector<WakePacket>& packets,
                                                const std::optional<Ipv4Bytes>&, const WakeVia&) {
    // One refusal per packet: three packets give three NoFrames, so WakeFrames still settles every
    // index before done.
    return std::vector<WakeOutcome>(packets.size(), WakeOutcome{WakeOutcome::Result::NoFrames, 0});
}

void Network::WakeFrames(const std::vector<WakePacket>& packets, const std::optional<Ipv4Bytes>& to,
                         const WakeVia& via, WakeSettled settled, std::function<void()> done) {
    const std::vector<WakeOutcome> outcomes = WakeFramesNow(packets, to, via);
    for (std::size_t i = 0; i < outcomes.size(); ++i) settled(i, outcomes[i]);
    done();
}

std::vector<std::optional<MacBytes>> Network::AnsweredFromEach(
    const std::vector<std::optional<Ipv4Number>>& addresses) {
    std::vector<std::optional<MacBytes>> macs;
    macs.reserve(addresses.size());
    // An absent address keeps its slot without a query: of {A, none, B} two are asked and three
    // entries come back.
    for (const auto& address : addresses) macs.push_back(address ? AnsweredFrom(*address) : std::nullopt);
    return macs;
}
