/*
 * Turns probe, wake-frame and all-nodes requests and their answers into flat byte records and
 * back. A request is read in two steps: a count function checks the 8-byte header and yields the
 * record count, which fixes the body's exact length, and the matching decode function then takes
 * that body whole. Answers are parsed from the front of a growing buffer instead, where
 * DecodeAnswer picks the layout by magic and says NeedMore until all of one is in. Nothing is
 * remembered between calls; encoder and decoder agree only through offsets written out in both, so
 * a field moved in one must move in the other.
 */
#include "net/ProbeHelperProtocol.h"

#include <algorithm>
#include <cstring>

namespace probe_helper {

namespace {

// Sum of the fixed fields EncodeAnswer writes for a probe: three 4-byte words (12), refusal and
// padding (4), two errors (8), the table wait (8 + 4), the line count (4) and the IPv6 wait (8).
// DecodeAnswer reads them at literal offsets, so a new field changes both.
constexpr std::size_t kAnswerHeaderBytes = 48;
constexpr std::uint8_t kFamily4 = 4;
constexpr std::uint8_t kFamily6 = 6;

// The width on the wire is that of the deduced T, which is why callers cast: a bare size() would
// go out as a std::size_t and shift every later field.
template <class T>
void Put(std::vector<std::uint8_t>& out, T value) {
    const auto at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Copies rather than casting the pointer, because fields may sit unaligned: after a 5-byte
// diagnostic line the next length starts at an odd offset. It checks no bounds; the caller must
// have made sure that at + sizeof(T) bytes are there.
template <class T>
T Get(const std::uint8_t* data, std::size_t at) {
    T value;
    std::memcpy(&value, data + at, sizeof value);
    return value;
}

}  // namespace

// Appends exactly kAddressBytes for either family: 1 + 3 + 16 + 4 = 24. The fixed size lets the
// decoders find record i by multiplication.
void EncodeAddress(std::vector<std::uint8_t>& out, const NetAddress& address) {
    Put(out, address.IsV6() ? kFamily6 : kFamily4);
    for (int pad = 0; pad < 3; ++pad) Put(out, std::uint8_t{0});
    const std::size_t used = address.IsV6() ? 16 : 4;
    out.insert(out.end(), address.bytes.begin(), address.bytes.begin() + used);
    out.insert(out.end(), 16 - used, 0);
    // An IPv4 address goes out with zone 0 whatever its scope holds, since DecodeAddress refuses
    // any other value there.
    Put(out, address.IsV6() ? address.scope : std::uint32_t{0});
}

// Reads 24 bytes without a size of its own, so the caller checks the length first. Unused bytes
// must be zero, which leaves one accepted encoding per address.
std::optional<NetAddress> DecodeAddress(const std::uint8_t* bytes) {
    const std::uint8_t family = bytes[0];
    if ((family != kFamily4 && family != kFamily6) || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0)
        return std::nullopt;
    const std::uint32_t scope = Get<std::uint32_t>(bytes, 20);
    if (family == kFamily4) {
        // For IPv4 the address fills bytes 4 to 7, so 8 to 19 are unused and 20 to 23 hold the
        // zone.
        if (scope != 0 || std::any_of(bytes + 8, bytes + 20, [](std::uint8_t b) { return b != 0; }))
            return std::nullopt;
        // The four bytes are passed on in network order, as they arrived, with no swap.
        return NetAddress::V4(Get<std::uint32_t>(bytes, 4));
    }
    in6_addr six{};
    std::memcpy(&six, bytes + 4, 16);
    const NetAddress address = NetAddress::V6(six, scope);
    if (address.scope != scope) return std::nullopt;  // a zone where none belongs
    return address;
}

std::vector<std::uint8_t> EncodeRequest(const std::vector<Target>& targets) {
    std::vector<std::uint8_t> out;
    out.reserve(kRequestHeaderBytes + targets.size() * kTargetBytes);
    Put(out, kRequestMagic);
    Put(out, static_cast<std::uint32_t>(targets.size()));
    for (const Target& target : targets) {
        EncodeAddress(out, target.address);
        Put(out, target.tcpPort);
        Put(out, std::uint16_t{0});
    }
    return out;
}

// Judges the header alone, so the reader can learn the body's length, count × kTargetBytes, before
// taking it. A count of 0 is accepted and means an empty body.
std::optional<std::uint32_t> RequestCount(const std::uint8_t* header, std::size_t size) {
    if (size != kRequestHeaderBytes || Get<std::uint32_t>(header, 0) != kRequestMagic) return std::nullopt;
    const auto count = Get<std::uint32_t>(header, 4);
    if (count > kMostTargets) return std::nullopt;
    return count;
}

std::optional<std::vector<Target>> DecodeTargets(const std::uint8_t* body, std::size_t size, std::uint32_t count) {
    // The count is capped again before the vector is sized by it, so this function does not depend
    // on RequestCount having run. The length must match exactly: 3 targets need 84 bytes, and 83
    // or 85 are refused.
    if (count > kMostTargets || size != std::size_t{count} * kTargetBytes) return std::nullopt;
    std::vector<Target> targets(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * kTargetBytes;
        // Within a 28-byte record the port is at 24 and this padding at 26.
        if (Get<std::uint16_t>(body, at + kAddressBytes + 2) != 0) return std::nullopt;
        const auto address = DecodeAddress(body + at);
        if (!address) return std::nullopt;
        targets[i] = {*address, Get<std::uint16_t>(body, at + kAddressBytes)};
    }
    return targets;
}

// Each record is 4 + 6 + 1 + 1 + 6 + 2 = 20 bytes, kFrameBytes. The password's size is written at
// its own type's width and read back as one byte at offset 10, so that type has to stay one byte
// wide.
std::vector<std::uint8_t> EncodeFrames(const std::vector<Frame>& frames) {
    std::vector<std::uint8_t> out;
    out.reserve(kRequestHeaderBytes + frames.size() * kFrameBytes);
    Put(out, kFramesMagic);
    Put(out, static_cast<std::uint32_t>(frames.size()));
    for (const Frame& frame : frames) {
        Put(out, frame.card);
        out.insert(out.end(), frame.mac.begin(), frame.mac.end());
        Put(out, frame.password.size);
        Put(out, std::uint8_t{0});
        out.insert(out.end(), frame.password.bytes.begin(), frame.password.bytes.end());
        Put(out, std::uint16_t{0});
    }
    return out;
}

std::optional<std::uint32_t> FramesCount(const std::uint8_t* header, std::size_t size) {
    if (size != kRequestHeaderBytes || Get<std::uint32_t>(header, 0) != kFramesMagic) return std::nullopt;
    const auto count = Get<std::uint32_t>(header, 4);
    if (count > kMostTargets) return std::nullopt;
    return count;
}

// One bad record refuses the whole request; no partial list is returned.
std::optional<std::vector<Frame>> DecodeFrames(const std::uint8_t* body, std::size_t size, std::uint32_t count) {
    if (count > kMostTargets || size != std::size_t{count} * kFrameBytes) return std::nullopt;
    std::vector<Frame> frames(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* record = body + i * kFrameBytes;
        Frame& frame = frames[i];
        frame.card = Get<std::uint32_t>(record, 0);
        std::memcpy(frame.mac.data(), record + 4, 6);
        frame.password.size = record[10];
        std::memcpy(frame.password.bytes.data(), record + 12, 6);
        const bool sized = frame.password.size == 0 || frame.password.size == 4 || frame.password.size == 6;
        // The upper bound keeps the index within a positive signed int, the type Linux uses for
        // interface indexes.
        if (frame.card == 0 || frame.card > 0x7FFFFFFFu || !sized || record[11] != 0 || record[18] != 0 ||
            record[19] != 0)
            return std::nullopt;
        // Starts at the password's own size: with size 4, bytes 4 and 5 must be zero; with size 0,
        // all six. The size was limited to 6 just above.
        for (std::size_t k = frame.password.size; k < 6; ++k)
            if (frame.password.bytes[k] != 0) return std::nullopt;
    }
    return frames;
}

std::vector<std::uint8_t> EncodeAllNodes(const AllNodesAsk& ask) {
    std::vector<std::uint8_t> out;
    Put(out, kAllNodesMagic);
    // Counts the addresses only. The card and the zero word after it belong to the body, so a
    // request with 2 addresses has a body of 8 + 2 × 24 = 56 bytes.
    Put(out, static_cast<std::uint32_t>(ask.from.size()));
    Put(out, ask.card);
    Put(out, std::uint32_t{0});
    for (const NetAddress& address : ask.from) EncodeAddress(out, address);
    return out;
}

std::optional<std::uint32_t> AllNodesCount(const std::uint8_t* header, std::size_t size) {
    if (size != kRequestHeaderBytes || Get<std::uint32_t>(header, 0) != kAllNodesMagic) return std::nullopt;
    const auto count = Get<std::uint32_t>(header, 4);
    if (count > kMostAllNodesAddresses) return std::nullopt;
    return count;
}

std::optional<AllNodesAsk> DecodeAllNodes(const std::uint8_t* body, std::size_t size, std::uint32_t count) {
    if (count > kMostAllNodesAddresses || size != kAllNodesCardBytes + std::size_t{count} * kAddressBytes)
        return std::nullopt;
    AllNodesAsk ask;
    ask.card = Get<std::uint32_t>(body, 0);
    if (ask.card == 0 || ask.card > 0x7FFFFFFFu || Get<std::uint32_t>(body, 4) != 0) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::optional<NetAddress> address = DecodeAddress(body + kAllNodesCardBytes + std::size_t{i} * kAddressBytes);
        // Ties a link-local address to the card asked for: with card 3, an address whose zone is 2
        // is refused. Other addresses skip the zone comparison.
        if (!address || !address->IsV6() || address->IsMulticast() || address->bytes == NetAddress{}.bytes ||
            (address->IsLinkLocal() && address->scope != ask.card))
            return std::nullopt;
        ask.from.push_back(*address);
    }
    return ask;
}

// The flags choose the layout, and allNodes is tested first, so it wins if both are set. Each
// layout has its own magic, by which DecodeAnswer tells them apart.
std::vector<std::uint8_t> EncodeAnswer(const Answer& answer) {
    std::vector<std::uint8_t> out;
    if (answer.allNodes) {
        Put(out, kAllNodesAnswerMagic);
        Put(out, static_cast<std::uint32_t>(answer.status));
        Put(out, static_cast<std::uint32_t>(answer.sources.size()));
        Put(out, static_cast<std::uint8_t>(answer.report.echo.refusal));
        for (int pad = 0; pad < 3; ++pad) Put(out, std::uint8_t{0});
        Put(out, static_cast<std::int32_t>(answer.report.echo.pingError));
        Put(out, static_cast<std::int32_t>(answer.report.echo.rawError));
        for (const NetAddress& source : answer.sources) EncodeAddress(out, source);
        return out;
    }
    if (answer.frames) {
        Put(out, kFramesAnswerMagic);
        Put(out, static_cast<std::uint32_t>(answer.status));
        Put(out, static_cast<std::uint32_t>(answer.frameErrors.size()));
        for (const std::int32_t error : answer.frameErrors) Put(out, error);
        return out;
    }
    const ProbeReport& report = answer.report;
    // Cut here because DecodeAnswer calls a larger line count malformed, which would lose the
    // machines' answers along with the diagnostics. The count written and the loop below use the
    // same value.
    const auto lines = static_cast<std::uint32_t>(std::min<std::size_t>(answer.lines.size(), kMostLines));
    Put(out, kAnswerMagic);
    Put(out, static_cast<std::uint32_t>(answer.status));
    Put(out, static_cast<std::uint32_t>(report.answers.size()));
    Put(out, static_cast<std::uint8_t>(report.echo.refusal));
    for (int pad = 0; pad < 3; ++pad) Put(out, std::uint8_t{0});
    Put(out, static_cast<std::int32_t>(report.echo.pingError));
    Put(out, static_cast<std::int32_t>(report.echo.rawError));
    // Widened to 64 bits so that the field's size, and the offsets after it, do not depend on
    // std::size_t.
    Put(out, static_cast<std::uint64_t>(report.waited.machines));
    Put(out, report.waited.first);
    Put(out, lines);
    Put(out, static_cast<std::uint64_t>(report.waited6.machines));
    for (const ProbeAnswer a : report.answers) Put(out, static_cast<std::uint8_t>(a));
    for (std::uint32_t i = 0; i < lines; ++i) {
        const std::string& line = answer.lines[i];
        // The same cut length is announced and copied: a line of 5000 bytes goes out as 4096.
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(line.size(), kMostLineBytes));
        Put(out, length);
        out.insert(out.end(), line.begin(), line.begin() + length);
    }
    return out;
}

namespace {

// Entered once the magic has matched, so only the rest is checked. *answer and *used stay
// untouched unless the result is Complete.
Parsed DecodeFramesAnswer(const std::uint8_t* data, std::size_t size, Answer* answer, std::size_t* used) {
    if (size < kFramesAnswerHeaderBytes) return Parsed::NeedMore;
    const auto status = Get<std::uint32_t>(data, 4);
    const auto count = Get<std::uint32_t>(data, 8);
    // Comes before the wait for the body, so an impossible count is refused at once instead of
    // asking for bytes that may never arrive.
    if (status > static_cast<std::uint32_t>(Status::Refused) || count > kMostTargets) return Parsed::Malformed;
    const std::size_t whole = kFramesAnswerHeaderBytes + std::size_t{count} * 4;
    // Bytes beyond the whole are no error, as they belong to what follows. Three frames make 12 +
    // 3 × 4 = 24 bytes, and that is what *used reports.
    if (size < whole) return Parsed::NeedMore;
    Answer got;
    got.frames = true;
    got.status = static_cast<Status>(status);
    got.frameErrors.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        got.frameErrors[i] = Get<std::int32_t>(data, kFramesAnswerHeaderBytes + std::size_t{i} * 4);
        // Each entry is 0 or a positive errno, so a negative one marks the answer as garbled.
        if (got.frameErrors[i] < 0) return Parsed::Malformed;
    }
    *answer = std::move(got);
    *used = whole;
    return Parsed::Complete;
}

Parsed DecodeAllNodesAnswer(const std::uint8_t* data, std::size_t size, Answer* answer, std::size_t* used) {
    if (size < kAllNodesAnswerHeaderBytes) return Parsed::NeedMore;
    const auto status = Get<std::uint32_t>(data, 4);
    const auto count = Get<std::uint32_t>(data, 8);
    const auto refusal = Get<std::uint8_t>(data, 12);
    if (status > static_cast<std::uint32_t>(Status::Refused) || count > kMostAllNodesAnswers ||
        refusal > static_cast<std::uint8_t>(EchoAccess::Refusal::Failed) || data[13] != 0 || data[14] != 0 ||
        data[15] != 0)
        return Parsed::Malformed;
    const std::size_t whole = kAllNodesAnswerHeaderBytes + std::size_t{count} * kAddressBytes;
    if (size < whole) return Parsed::NeedMore;
    Answer got;
    got.allNodes = true;
    got.status = static_cast<Status>(status);
    // The braces are positional: refusal, then the ping error from 16, then the raw error from 20.
    got.report.echo = {static_cast<EchoAccess::Refusal>(refusal), Get<std::int32_t>(data, 16), Get<std::int32_t>(data, 20)};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::optional<NetAddress> source = DecodeAddress(data + kAllNodesAnswerHeaderBytes + std::size_t{i} * kAddressBytes);
        // Only an IPv6 address of a single node can be the source of a reply, so IPv4 or a group
        // address spoils the whole answer.
        if (!source || !source->IsV6() || source->IsMulticast()) return Parsed::Malformed;
        got.sources.push_back(*source);
    }
    *answer = std::move(got);
    *used = whole;
    return Parsed::Complete;
}

}  // namespace

// Starts again at byte 0 on every call, so the caller keeps the bytes after NeedMore and calls
// again with more. With 2 machines and one line of 5 bytes, the answer ends at 48 + 2 + 4 + 5 =
// 59, which goes to *used.
Parsed DecodeAnswer(const std::uint8_t* data, std::size_t size, Answer* answer, std::size_t* used) {
    if (size >= 4 && Get<std::uint32_t>(data, 0) == kFramesAnswerMagic)
        return DecodeFramesAnswer(data, size, answer, used);
    if (size >= 4 && Get<std::uint32_t>(data, 0) == kAllNodesAnswerMagic)
        return DecodeAllNodesAnswer(data, size, answer, used);
    if (size < kAnswerHeaderBytes) {
        // A wrong magic is told as soon as it is in, not after a header's worth.
        if (size >= 4 && Get<std::uint32_t>(data, 0) != kAnswerMagic) return Parsed::Malformed;
        return Parsed::NeedMore;
    }
    if (Get<std::uint32_t>(data, 0) != kAnswerMagic) return Parsed::Malformed;
    const auto status = Get<std::uint32_t>(data, 4);
    const auto count = Get<std::uint32_t>(data, 8);
    const auto refusal = Get<std::uint8_t>(data, 12);
    const auto lineCount = Get<std::uint32_t>(data, 36);
    if (status > static_cast<std::uint32_t>(Status::Refused) || count > kMostTargets ||
        refusal > static_cast<std::uint8_t>(EchoAccess::Refusal::Failed) || lineCount > kMostLines)
        return Parsed::Malformed;
    std::size_t at = kAnswerHeaderBytes;
    // Written as a subtraction so that no sum can overflow; `at` never passes `size`, here or in
    // the loop over the lines, so the difference cannot wrap. Once it passes, the resize and the
    // reads below are covered.
    if (size - at < count) return Parsed::NeedMore;
    Answer got;
    got.status = static_cast<Status>(status);
    got.report.echo.refusal = static_cast<EchoAccess::Refusal>(refusal);
    got.report.echo.pingError = Get<std::int32_t>(data, 16);
    got.report.echo.rawError = Get<std::int32_t>(data, 20);
    got.report.waited.machines = static_cast<std::size_t>(Get<std::uint64_t>(data, 24));
    got.report.waited.first = Get<std::uint32_t>(data, 32);
    got.report.waited6.machines = static_cast<std::size_t>(Get<std::uint64_t>(data, 40));
    got.report.answers.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t a = data[at + i];
        if (a > static_cast<std::uint8_t>(ProbeAnswer::Unknown)) return Parsed::Malformed;
        got.report.answers[i] = static_cast<ProbeAnswer>(a);
    }
    at += count;
    for (std::uint32_t i = 0; i < lineCount; ++i) {
        // The lines' total length is in no header field, so each length must arrive before the
        // next step is known. Running short drops what was built in `got`, and the next call
        // builds it anew.
        if (size - at < 4) return Parsed::NeedMore;
        const auto length = Get<std::uint32_t>(data, at);
        if (length > kMostLineBytes) return Parsed::Malformed;
        at += 4;
        if (size - at < length) return Parsed::NeedMore;
        got.lines.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    *answer = std::move(got);
    *used = at;
    return Parsed::Complete;
}

}  // namespace probe_helper
