#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// IPv4 address as four bytes in network order: the first number of the
// dotted text is byte 0.
using Ipv4Bytes = std::array<std::uint8_t, 4>;

// What one probe asks of one machine: an echo reply from the address, or,
// with a TCP port, an answer on that port as well.
struct ProbeTarget {
    std::string ip;
    std::uint16_t tcpPort = 0;  // 0: echo only
    bool operator==(const ProbeTarget&) const = default;
};

// What the two-probe rule found out about one target. Unknown: the probe
// could not ask (no right to ping, a request the kernel would not take in
// time, no socket left), so the machine may be awake or asleep.
enum class ProbeAnswer : std::uint8_t { Silent, Answered, Unknown };

// One line of the list file. The texts are kept byte for byte as read:
// a malformed MAC or address only shows when it is used.
struct Machine {
    std::string name;
    std::string mac;
    std::string ip;
    // A TCP port whose answer counts like an echo reply, for machines whose
    // firewall drops ping; 0 for none.
    std::uint16_t tcpPort = 0;
    // A tcp: field whose value names no port ("65536", "ssh"), as written:
    // the machine is probed by ping alone, and that is told at load.
    std::optional<std::string> badTcpText{};
    // A field "wake:ADDR": this machine's packet goes to ADDR (another
    // subnet's broadcast address, or its own address behind a router)
    // instead of the list's broadcast line. The text as written, and the
    // address it names (nothing when it names none, and nothing is sent).
    std::optional<std::string> wakeText{};
    std::optional<Ipv4Bytes> wakeAddress{};

    ProbeTarget Target() const { return {ip, tcpPort}; }
};

// The whole model of the network looked after: filled once at start-up, then
// addressed by row index only (row i of the list is machines[i]).
struct MachineTable {
    std::vector<Machine> machines;
    std::int32_t machineCount = 0;
    std::string broadcastText;
    Ipv4Bytes broadcastAddress{};  // 0.0.0.0 until loading ends, or when the line is no address
    bool broadcastValid = true;    // false: the broadcast line is no address and nothing is sent
    bool namesUtf8 = false;        // the file is valid UTF-8: names are decoded as such (Windows)
};
