/*
 * Parses the MAC before anything is sent, so malformed text settles with error 0 and never reaches
 * the socket.
 */
#include "net/Wake.h"

WakeOutcome WakeMachine(const WakePacket& packet, const Ipv4Bytes& to) {
    const std::optional<MacBytes> bytes = ParseMac(packet.mac);
    if (!bytes) return {WakeOutcome::Result::MalformedMac, 0};
    int error = 0;
    if (!SendMagicPacket(packet.port, *bytes, to, &error, packet.password))
        return {WakeOutcome::Result::SendFailed, error};
    return {};
}
