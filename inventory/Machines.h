#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inventory/Ipv4.h"
#include "inventory/Ipv6.h"
#include "inventory/WakePacket.h"

// What one probe asks of one machine: an echo reply from the address, or,
// with a TCP port, an answer on that port as well.
struct ProbeTarget {
    ProbeTarget() = default;
    ProbeTarget(std::string text, std::optional<Ipv4Number> read, std::uint16_t port,
                std::optional<Ipv6Host> read6 = std::nullopt)
        : ip(std::move(text)), address(read), address6(std::move(read6)), tcpPort(port) {}
    // A target from its text alone, read as a machine's address is.
    ProbeTarget(std::string text, std::uint16_t port)
        : ProbeTarget(text, ReadMachineAddress(text), port, ReadIpv6MachineAddress(text).address) {}

    std::string ip;                     // as written: what the usage line of a text that names none shows
    std::optional<Ipv4Number> address;  // nothing: the text names no IPv4 address
    std::optional<Ipv6Host> address6;  // the IPv6 address it names instead; with neither, not probed
    std::uint16_t tcpPort = 0;          // 0: echo only
    bool Probed() const { return address || address6; }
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
    std::string ip;  // kept as read, for display
    // ip read once at load; nothing when it names no address (never probed)
    std::optional<Ipv4Number> address;
    // An ip that holds a colon is read as IPv6 (ReadIpv6MachineAddress)
    // instead: the address, nothing when it names none.
    std::optional<Ipv6Host> address6{};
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
    // A wake: text with a colon names an IPv6 address, one machine's or a
    // group's, instead.
    std::optional<Ipv6Host> wakeAddress6{};
    // A field "password:" (six bytes written as a MAC, four as an IPv4
    // address): the packet carries it. A value that is neither is never
    // kept, not even as written, since it may be the secret mistyped: only
    // that it was wrong, and then nothing is sent.
    std::optional<WakePassword> password{};
    bool badPassword = false;
    // A field "port:N": the datagram goes to UDP port N instead of 9. One
    // that names no port, as written; nothing is sent then.
    std::uint16_t wakePort = kWakePort;
    std::optional<std::string> badPortText{};
    // A field "via:ether" or "via:ether:IFACE": an Ethernet frame instead of
    // the datagram. Any other value, as written; nothing is sent then.
    WakeVia via{};
    std::optional<std::string> badViaText{};

    ProbeTarget Target() const { return {ip, address, tcpPort, address6}; }
    // Its address is written as IPv6 (whether or not it names one): its
    // packet goes to IPv6's all-nodes group where the line names no wake:
    // address, never to the IPv4 broadcast line.
    bool Ipv6() const { return LooksIpv6(ip); }
    WakePacket Packet() const { return {mac, password, wakePort}; }
    // A password:, port: or via: field says something it cannot mean: no
    // packet goes out, rather than one the machine did not ask for.
    bool BadWakeField() const { return badPassword || badPortText || badViaText; }
};

// The whole model of the network looked after: filled once at start-up, then
// addressed by row index only (row i of the list is machines[i]).
struct MachineTable {
    std::vector<Machine> machines;
    std::string broadcastText;
    std::string broadcastLine;     // the whole line the broadcast address was read from, as written
    Ipv4Bytes broadcastAddress{};  // 0.0.0.0 until loading ends, or when the line is no address
    bool broadcastValid = true;    // false: the broadcast line is no address and nothing is sent
    bool namesUtf8 = false;        // the file is valid UTF-8: names are decoded as such (Windows)
    // Zero bytes in the file, which no text list holds: UTF-16 without its
    // byte-order mark, or no text at all. Nothing is sent to such a list.
    bool notText = false;
    char otherSeparator = 0;  // ParsedList::otherSeparator
    // Users other than the owner may read the file (Linux), which matters
    // once it holds a password.
    bool readableByOthers = false;
    bool HoldsPasswords() const {
        for (const Machine& machine : machines)
            if (machine.password || machine.badPassword) return true;
        return false;
    }

    // The number of machines, as the window sizes itself by it: never
    // kept apart from the table, so it cannot disagree.
    std::int32_t machineCount() const { return static_cast<std::int32_t>(machines.size()); }
};
