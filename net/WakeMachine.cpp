#include "net/Wake.h"

WakeOutcome WakeMachine(const std::string& mac, const Ipv4Bytes& to) {
    const std::optional<MacBytes> bytes = ParseMac(mac);
    if (!bytes) return {WakeOutcome::Result::MalformedMac, 0};
    int error = 0;
    if (!SendMagicPacket(kWakePort, *bytes, to, &error)) return {WakeOutcome::Result::SendFailed, error};
    return {};
}
