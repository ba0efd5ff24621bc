#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/NetAddress.h"
#include "net/ProbeReport.h"

// What the window's process and the probe helper say to each other over
// their socket pair. A request is data only, addresses and ports, never a
// packet: the helper builds every packet itself. Both ends are one binary on
// one machine, so numbers travel in the machine's own byte order; every
// length is still checked against what arrived before it is used, as the
// helper takes a request like outside input.
//
//   request:  magic, count, then count × {address, port, 0}, an address
//             being its family (4 or 6), 3 zero bytes, 16 address bytes
//             (IPv4's 4 in network order, then zeros) and its zone (0 but
//             for a link-local IPv6 address)
//   answer:   magic, status, count, the echo access, the table wait,
//             a line count, the IPv6 table's wait, then count answers and
//             the diagnostic lines

namespace probe_helper {

constexpr std::uint32_t kRequestMagic = 0x31504652;  // "RFP1"
constexpr std::uint32_t kAnswerMagic = 0x31414652;   // "RFA1"
// More machines than any list the reader takes (64 MiB of lines) can name.
constexpr std::uint32_t kMostTargets = 1u << 23;
constexpr std::size_t kRequestHeaderBytes = 8;
constexpr std::size_t kAddressBytes = 24;
constexpr std::size_t kTargetBytes = kAddressBytes + 4;
// The probe says a few lines at most; a longer one is cut.
constexpr std::uint32_t kMostLines = 1024;
constexpr std::uint32_t kMostLineBytes = 4096;

struct Target {
    NetAddress address;
    std::uint16_t tcpPort = 0;
    bool operator==(const Target&) const = default;
};

enum class Status : std::uint32_t {
    Answered = 0,
    Refused = 1,  // the request was malformed; the helper ends after saying so
};

struct Answer {
    Status status = Status::Answered;
    ProbeReport report;
    std::vector<std::string> lines;  // the probe's diagnostics, to be said by the asker
};

std::vector<std::uint8_t> EncodeRequest(const std::vector<Target>& targets);

// One address of either family as a request carries it, and its reading:
// nothing unless the family is known, every byte it does not use is zero,
// and a zone goes only with a link-local IPv6 address. Kept apart so that
// any request kind that names an address carries it the same way.
void EncodeAddress(std::vector<std::uint8_t>& out, const NetAddress& address);
std::optional<NetAddress> DecodeAddress(const std::uint8_t* bytes);

// The count a request header announces; nothing when the header is not one
// (wrong magic, too many targets).
std::optional<std::uint32_t> RequestCount(const std::uint8_t* header, std::size_t size);
// The targets of a request's body of `count` records; nothing when a record
// is malformed or the body is not exactly that long.
std::optional<std::vector<Target>> DecodeTargets(const std::uint8_t* body, std::size_t size, std::uint32_t count);

std::vector<std::uint8_t> EncodeAnswer(const Answer& answer);

// One answer from the front of `data`: Complete with *used bytes taken,
// NeedMore when it has not all arrived yet, Malformed when it cannot be one.
enum class Parsed { Complete, NeedMore, Malformed };
Parsed DecodeAnswer(const std::uint8_t* data, std::size_t size, Answer* answer, std::size_t* used);

}  // namespace probe_helper
