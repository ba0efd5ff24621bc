#include "core/Network.h"

std::string NotPingedMessage(const std::string& what, const std::string& why) {
    return "Machines could not be pinged: " + what + " did not open (" + why +
           "). Machines without a tcp: port show as unknown.";
}

std::vector<WakeOutcome> Network::WakeAllNow(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    std::vector<WakeOutcome> outcomes;
    outcomes.reserve(macs.size());
    for (const auto& mac : macs) outcomes.push_back(Wake(mac, to));
    return outcomes;
}

void Network::WakeAll(const std::vector<std::string>& macs, const Ipv4Bytes& to, WakeSettled settled,
                      std::function<void()> done) {
    for (std::size_t i = 0; i < macs.size(); ++i) settled(i, Wake(macs[i], to));
    done();
}

std::vector<std::optional<MacBytes>> Network::AnsweredFromEach(
    const std::vector<std::optional<Ipv4Number>>& addresses) {
    std::vector<std::optional<MacBytes>> macs;
    macs.reserve(addresses.size());
    for (const auto& address : addresses) macs.push_back(address ? AnsweredFrom(*address) : std::nullopt);
    return macs;
}
