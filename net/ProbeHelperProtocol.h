#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/MacAddress.h"
#include "inventory/WakePacket.h"
#include "net/AllNodesEcho.h"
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
//
// and, for the wake frames that only the helper's packet socket can send:
//
//   frames:   magic, count, then count × {card index, MAC, password size,
//             0, password (zeros past its size), 0, 0}
//   answer:   magic, status, count, then count × the send's errno (0: sent)
//
// The helper builds each frame itself from these (a magic packet to every
// machine of the card's link): no frame, header or destination of the
// program's own ever reaches its socket.
//
// and, for an echo to every IPv6 node of one card's link (discovery):
//
//   all nodes: magic, count, the card's index, 0, then count addresses
//              of ours on that card to send from (IPv6, no group)
//   answer:    magic, status, count, the echo access, then count
//              addresses that answered
//
// The helper builds the request to ff02::1 itself; only the card and our
// own addresses come from the program.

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

constexpr std::uint32_t kFramesMagic = 0x31574652;        // "RFW1"
constexpr std::uint32_t kFramesAnswerMagic = 0x31424652;  // "RFB1"
constexpr std::size_t kFrameBytes = 20;
constexpr std::size_t kFramesAnswerHeaderBytes = 12;

constexpr std::uint32_t kAllNodesMagic = 0x31454652;        // "RFE1"
constexpr std::uint32_t kAllNodesAnswerMagic = 0x31434652;  // "RFC1"
constexpr std::uint32_t kMostAllNodesAddresses = kMostAllNodesSources;
constexpr std::size_t kAllNodesCardBytes = 8;
constexpr std::size_t kAllNodesAnswerHeaderBytes = 24;
// More machines than one link of any size would answer with.
constexpr std::uint32_t kMostAllNodesAnswers = 1u << 16;

struct Target {
    NetAddress address;
    std::uint16_t tcpPort = 0;
    bool operator==(const Target&) const = default;
};

enum class Status : std::uint32_t {
    Answered = 0,
    Refused = 1,  // the request was malformed; the helper ends after saying so
};

// One wake frame as asked for: out of the card of that index, for the MAC,
// with the password (size 0: none).
struct Frame {
    std::uint32_t card = 0;
    MacBytes mac{};
    WakePassword password{};
    bool operator==(const Frame&) const = default;
};

struct Answer {
    Status status = Status::Answered;
    ProbeReport report;
    std::vector<std::string> lines;  // the probe's diagnostics, to be said by the asker
    // An answer to frames: one errno per frame (0: it left), and no report.
    bool frames = false;
    std::vector<std::int32_t> frameErrors;
    // An answer to an echo to all nodes: the addresses that answered, and
    // report.echo alone of the report.
    bool allNodes = false;
    std::vector<NetAddress> sources;
};

// An echo to all nodes of the card of index `card`, from `from`.
struct AllNodesAsk {
    std::uint32_t card = 0;
    std::vector<NetAddress> from;
    bool operator==(const AllNodesAsk&) const = default;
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

std::vector<std::uint8_t> EncodeFrames(const std::vector<Frame>& frames);
// The count a frames request's header announces; nothing when it is not one.
std::optional<std::uint32_t> FramesCount(const std::uint8_t* header, std::size_t size);
// The frames of a body of `count` records; nothing when a record is
// malformed (no card, a password of another size than 0, 4 or 6, bytes past
// it or in the padding that are not zero) or the body is not exactly that
// long.
std::optional<std::vector<Frame>> DecodeFrames(const std::uint8_t* body, std::size_t size, std::uint32_t count);

std::vector<std::uint8_t> EncodeAllNodes(const AllNodesAsk& ask);
// The count an all-nodes request's header announces; nothing when it is not one.
std::optional<std::uint32_t> AllNodesCount(const std::uint8_t* header, std::size_t size);
// The ask of a body holding the card and `count` addresses; nothing when
// the card is none, an address is not one machine's IPv6 address of ours
// on that card (a group, ::, IPv4, a link-local one of another scope, a
// zone on a global one), or the body is not exactly that long.
std::optional<AllNodesAsk> DecodeAllNodes(const std::uint8_t* body, std::size_t size, std::uint32_t count);

// An answer of any kind, as its `frames` and `allNodes` say.
std::vector<std::uint8_t> EncodeAnswer(const Answer& answer);

// One answer from the front of `data`: Complete with *used bytes taken,
// NeedMore when it has not all arrived yet, Malformed when it cannot be one.
enum class Parsed { Complete, NeedMore, Malformed };
Parsed DecodeAnswer(const std::uint8_t* data, std::size_t size, Answer* answer, std::size_t* used);

}  // namespace probe_helper
