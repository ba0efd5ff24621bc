#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One ICMP echo request with 32 data bytes to an IPv4 address in dotted text;
// true only when a matching echo reply arrived within 500 ms. Never throws.
bool ProbeHost(const std::string& ip);

// Tuning of a batch, for tests and benchmarks; the defaults are what
// ProbeHosts and the window use.
struct ProbeBatchOptions {
    // Pace of first requests: one at most per this interval. A second request
    // leaves as soon as the reply to its first has been read.
    std::chrono::microseconds pace{100};
    // Requests per socket before another socket (and identifier) is taken;
    // at most 65536 so that no sequence number is used twice on one.
    std::uint32_t requestsPerSocket = 65536;
};

// Probes many hosts at once over one socket (one more for every 65536
// requests, so that no sequence number repeats) with the two-probe rule: a
// host's second request goes out as soon as its first reply arrives, and the
// host counts as answering only when both were answered, each within 500 ms
// of its own request. Element i of Results() is what AnswersTwice(ProbeHost,
// ips[i]) would give; only the time differs.
//
// Non-blocking: the owner watches Fd() for reading and calls Advance() when it
// is readable or when NextDeadline() has passed, until Done().
class ProbeBatch {
public:
    explicit ProbeBatch(std::vector<std::string> ips);
    ProbeBatch(std::vector<std::string> ips, const ProbeBatchOptions& options);
    ~ProbeBatch();
    ProbeBatch(const ProbeBatch&) = delete;
    ProbeBatch& operator=(const ProbeBatch&) = delete;

    int Fd() const;  // -1 when there is nothing to watch
    std::chrono::steady_clock::time_point NextDeadline() const;
    void Advance();
    bool Done() const;
    std::vector<bool> Results() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ProbeBatch run to the end on the calling thread.
std::vector<bool> ProbeHosts(const std::vector<std::string>& ips);

// ---- Building blocks, public so that tests can reach them ----

// RFC 1071 Internet checksum: one's complement of the one's complement sum of
// 16-bit words; an odd last byte is padded with a zero byte.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t len);

// The 32 data bytes every request carries: "Data Buffer" and 21 zero bytes.
inline constexpr std::size_t kEchoDataSize = 32;
inline constexpr std::size_t kEchoRequestSize = 8 + kEchoDataSize;
// Room the original program gave a reply (reply header and the echoed data).
inline constexpr std::size_t kReplyBufferSize = 60;

// An echo request (type 8, code 0) with the checksum filled in.
std::array<std::uint8_t, kEchoRequestSize> BuildEchoRequest(std::uint16_t identifier,
                                                            std::uint16_t sequence);

// What the decoder needs to know about the request it is waiting for.
struct EchoExpect {
    std::uint32_t source = 0;  // network order, as in sockaddr_in
    std::uint16_t identifier = 0;
    // Empty: any sequence number (the batch looks the number up itself).
    std::optional<std::uint16_t> sequence;
};

// An intact echo reply (type 0, code 0; length and, with hasIpHeader, the IP
// header and the ICMP checksum checked) and the two numbers it carries.
struct EchoReplyFields {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
};
std::optional<EchoReplyFields> ParseEchoReply(const std::uint8_t* data, std::size_t len,
                                              bool hasIpHeader);

// Pure reading of one received packet. `source` is the sender's address from
// recvfrom (network order). With hasIpHeader (raw socket) the bytes start
// with the IPv4 header, which is skipped by its IHL, and the ICMP checksum is
// verified; a ping socket hands over the ICMP message alone, already checked
// by the kernel. Gives the sequence number when the packet is an echo reply
// (type 0, code 0) from expect.source with expect.identifier (and
// expect.sequence, when given); nothing otherwise.
std::optional<std::uint16_t> DecodeEchoReply(const std::uint8_t* data, std::size_t len,
                                             bool hasIpHeader, std::uint32_t source,
                                             const EchoExpect& expect);

// An ICMP echo socket with its owner. Prefers the unprivileged ping socket
// (SOCK_DGRAM, IPPROTO_ICMP) and falls back to a raw socket when the kernel
// refuses that one.
class EchoSocket {
public:
    enum class Kind { Ping, Raw };

    // Nothing when neither kind opens; *error then holds errno of the last try.
    static std::optional<EchoSocket> Open(int* error);

    EchoSocket(EchoSocket&& other) noexcept;
    EchoSocket& operator=(EchoSocket&& other) noexcept;
    EchoSocket(const EchoSocket&) = delete;
    EchoSocket& operator=(const EchoSocket&) = delete;
    ~EchoSocket();

    int Fd() const { return fd_; }
    Kind GetKind() const { return kind_; }
    // The identifier replies carry: the socket's local port on a ping
    // socket, the one given to SetIdentifier on a raw one.
    std::uint16_t Identifier() const { return identifier_; }
    void SetIdentifier(std::uint16_t id);

private:
    EchoSocket(int fd, Kind kind, std::uint16_t identifier);
    int fd_ = -1;
    Kind kind_ = Kind::Ping;
    std::uint16_t identifier_ = 0;
};
