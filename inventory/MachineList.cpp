#include "inventory/MachineList.h"

#include <algorithm>
#include <optional>

#include "base/ScanSpace.h"
#include "inventory/MacAddress.h"
#include "inventory/RegularFile.h"

namespace {


// A line's fields are cut at every comma; a comma that ends the line adds no
// empty field, and an empty line has none. These helpers look only at the
// fields needed, so a line of a million commas costs no memory.
std::size_t FieldCount(std::string_view line) {
    if (line.empty()) return 0;
    std::size_t commas = 0;
    for (const char c : line) commas += c == ',';
    return commas + 1 - (line.back() == ',' ? 1 : 0);
}

std::string_view LastField(std::string_view line) {
    if (line.back() == ',') line.remove_suffix(1);
    const auto comma = line.rfind(',');
    return comma == std::string_view::npos ? line : line.substr(comma + 1);
}

// Blanks around a field that names an address or a port are no part of it:
// spreadsheets and people write "pc, 00:1A:2B:3C:4D:5E, 192.168.1.20".
std::string_view Trimmed(std::string_view field) {
    while (!field.empty() && IsScanSpace(field.front())) field.remove_prefix(1);
    while (!field.empty() && IsScanSpace(field.back())) field.remove_suffix(1);
    return field;
}

std::string_view NextField(std::string_view& rest) {
    const auto comma = rest.find(',');
    const std::string_view field = rest.substr(0, comma);
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    return field;
}

}  // namespace

ExtraField ReadExtraField(std::string_view field) {
    // "tcp:22", "TCP: 22", " wake : 10.0.0.255 ": the key in any case, blanks
    // anywhere around key and value, so that a typo is not silently a field
    // that means nothing.
    field = Trimmed(field);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view key = Trimmed(field.substr(0, colon));
    const auto is = [key](std::string_view name) {
        return key.size() == name.size() &&
               std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
               });
    };
    const ExtraField::Kind kind = is("tcp")        ? ExtraField::Kind::Tcp
                                  : is("wake")     ? ExtraField::Kind::Wake
                                  : is("password") ? ExtraField::Kind::Password
                                  : is("port")     ? ExtraField::Kind::Port
                                  : is("via")      ? ExtraField::Kind::Via
                                                   : ExtraField::Kind::Other;
    if (kind == ExtraField::Kind::Other) return {};
    return {kind, Trimmed(field.substr(colon + 1))};
}

std::uint16_t ReadTcpPort(std::string_view text) {
    // Decimal, leading zeros too (as in the addresses); no sign, no inner
    // blank, nothing after.
    text = Trimmed(text);
    if (text.empty()) return 0;
    std::uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return 0;
    }
    return static_cast<std::uint16_t>(port);
}

std::uint16_t ParseTcpField(std::string_view field) {
    const ExtraField extra = ReadExtraField(field);
    return extra.kind == ExtraField::Kind::Tcp ? ReadTcpPort(extra.value) : 0;
}

std::optional<WakePassword> ReadWakePassword(std::string_view text) {
    text = Trimmed(text);
    WakePassword password;
    if (const std::optional<MacBytes> six = ParseMac(std::string(text))) {
        password.bytes = *six;
        password.size = 6;
        return password;
    }
    // The broadcast line's grammar: four decimal numbers, never a short form
    // that would be a different secret from the one meant.
    if (const std::optional<Ipv4Number> four = ReadBroadcastAddress(text)) {
        const Ipv4Bytes bytes = four->Bytes();
        std::copy(bytes.begin(), bytes.end(), password.bytes.begin());
        password.size = 4;
        return password;
    }
    return std::nullopt;
}

std::optional<WakeVia> ReadWakeVia(std::string_view text) {
    text = Trimmed(text);
    const auto colon = text.find(':');
    const std::string_view kind = Trimmed(text.substr(0, colon));
    if (kind.size() != 5 || !std::equal(kind.begin(), kind.end(), "ether", [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
        }))
        return std::nullopt;
    WakeVia via{true, {}};
    if (colon == std::string_view::npos) return via;
    // Linux's own rule for a card's name (dev_valid_name).
    const std::string_view card = Trimmed(text.substr(colon + 1));
    if (card.empty() || card.size() > 15 || card == "." || card == "..") return std::nullopt;
    for (const char c : card)
        if (c == '/' || c == ':' || IsScanSpace(c) || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    via.card = std::string(card);
    return via;
}

std::string TextModeContent(std::string raw) {
    // In place, so a large file is held in memory once.
    const auto end = raw.find('\x1a');
    if (end != std::string::npos) raw.resize(end);
    raw.erase(std::remove(raw.begin(), raw.end(), '\r'), raw.end());
    return raw;
}

std::string Utf8FromUtf16List(std::string raw) {
    const std::string_view bytes = raw;
    const bool little = bytes.substr(0, 2) == kUtf16LeBom;
    if (!little && bytes.substr(0, 2) != kUtf16BeBom) return raw;
    std::string text;
    text.reserve(bytes.size());
    const auto put = [&text](std::uint32_t point) {
        if (point < 0x80) {
            text += static_cast<char>(point);
        } else if (point < 0x800) {
            text += static_cast<char>(0xC0 | (point >> 6));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            text += static_cast<char>(0xE0 | (point >> 12));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (point >> 18));
            text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
    };
    constexpr std::uint32_t kReplacement = 0xFFFD;
    const auto unit = [&](std::size_t at) -> std::uint32_t {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return little ? first | (second << 8u) : (first << 8u) | second;
    };
    std::size_t at = 2;
    for (; at + 1 < bytes.size(); at += 2) {
        const std::uint32_t u = unit(at);
        if (u >= 0xD800 && u <= 0xDBFF && at + 3 < bytes.size()) {
            const std::uint32_t low = unit(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        put(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
    }
    if (at < bytes.size()) put(kReplacement);
    return text;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* why, bool* readableByOthers) {
    auto raw = ReadRegularFile(path, why, readableByOthers);
    if (!raw) return std::nullopt;
    // Before the text-mode rules: a UTF-16 unit may hold a CR or 0x1A byte.
    return TextModeContent(Utf8FromUtf16List(std::move(*raw)));
}

ParsedList ParseMachineList(std::string_view content) {
    ParsedList parsed;
    // Notepad's "UTF-8 with BOM" puts these three bytes first; left in, they
    // would turn the first comment into the broadcast line.
    if (content.substr(0, kUtf8Bom.size()) == kUtf8Bom) content.remove_prefix(kUtf8Bom.size());
    std::size_t counted = 0;
    while (!content.empty()) {
        const auto lineEnd = content.find('\n');
        const std::string_view line = content.substr(0, lineEnd);
        content.remove_prefix(lineEnd == std::string_view::npos ? content.size() : lineEnd + 1);

        if (!line.empty() && line.front() == '#') continue;
        const std::size_t fields = FieldCount(line);
        // A list of IPv6 machines needs no IPv4 broadcast line: a first line
        // whose third field is an IPv6 machine's address is a machine. (An
        // IPv4 one still stands for the broadcast line, as it always did.)
        const bool ipv6Machine = counted == 0 && fields >= 3 && [line] {
            std::string_view rest = line;
            NextField(rest);
            NextField(rest);
            return ReadIpv6MachineAddress(Trimmed(NextField(rest))).address.has_value();
        }();
        if (counted == 0 && !ipv6Machine) {
            // A label may stand before the address: the last field wins.
            if (fields > 0) parsed.broadcastText = std::string(LastField(line));
            parsed.broadcastLine = std::string(line);
        } else if (fields >= 3) {
            std::string_view rest = line;
            Machine machine;
            machine.name = std::string(NextField(rest));
            machine.mac = std::string(NextField(rest));
            // The MAC text stays as written (its reading skips the blanks),
            // so that messages show it as the user wrote it.
            machine.ip = std::string(Trimmed(NextField(rest)));
            if (LooksIpv6(machine.ip)) machine.address6 = ReadIpv6MachineAddress(machine.ip).address;
            else machine.address = ReadMachineAddress(machine.ip);
            // Further fields in any order: tcp:PORT, wake:ADDR, password:,
            // port:N, via: (the first of each counts; for tcp: the first that
            // names a port), anything else ignored.
            bool passwordSeen = false, portSeen = false, viaSeen = false;
            for (std::size_t field = 3; field < fields; ++field) {
                const ExtraField extra = ReadExtraField(NextField(rest));
                if (extra.kind == ExtraField::Kind::Tcp && machine.tcpPort == 0) {
                    machine.tcpPort = ReadTcpPort(extra.value);
                    if (machine.tcpPort == 0 && !machine.badTcpText) machine.badTcpText = std::string(extra.value);
                }
                if (extra.kind == ExtraField::Kind::Wake && !machine.wakeText) {
                    machine.wakeText = std::string(extra.value);
                    if (LooksIpv6(*machine.wakeText))
                        machine.wakeAddress6 = ReadIpv6WakeAddress(*machine.wakeText).address;
                    else if (const auto address = ReadBroadcastAddress(*machine.wakeText))
                        machine.wakeAddress = address->Bytes();
                }
                if (extra.kind == ExtraField::Kind::Password && !passwordSeen) {
                    passwordSeen = true;
                    machine.password = ReadWakePassword(extra.value);
                    machine.badPassword = !machine.password;
                }
                if (extra.kind == ExtraField::Kind::Port && !portSeen) {
                    portSeen = true;
                    if (const std::uint16_t port = ReadTcpPort(extra.value)) machine.wakePort = port;
                    else machine.badPortText = std::string(extra.value);
                }
                if (extra.kind == ExtraField::Kind::Via && !viaSeen) {
                    viaSeen = true;
                    if (const std::optional<WakeVia> via = ReadWakeVia(extra.value)) machine.via = *via;
                    else machine.badViaText = std::string(extra.value);
                }
            }
            if (machine.tcpPort != 0) machine.badTcpText.reset();
            parsed.machines.push_back(std::move(machine));
        } else if (!parsed.otherSeparator) {
            for (const char separator : {';', '\t'})
                if (line.find(separator) != std::string_view::npos) {
                    parsed.otherSeparator = separator;
                    break;
                }
        }
        // Shorter lines make no machine but still count, so the first line
        // that is not a comment is always the broadcast line.
        ++counted;
    }
    return parsed;
}

bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) length = 2, point = lead & 0x1Fu;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, point = lead & 0x0Fu;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, point = lead & 0x07u;
        else return false;
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        // Overlong forms, UTF-16 surrogates and points past U+10FFFF.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

std::optional<MachineTable> ReadMachineTable(const std::string& path, std::string* why) {
    bool readableByOthers = false;
    const std::optional<std::string> content = ReadWholeFile(path, why, &readableByOthers);
    if (!content) return std::nullopt;
    ParsedList parsed = ParseMachineList(*content);
    MachineTable table;
    table.machines = std::move(parsed.machines);
    table.broadcastText = std::move(parsed.broadcastText);
    table.broadcastLine = std::move(parsed.broadcastLine);
    table.otherSeparator = parsed.otherSeparator;
    // Anything but an address as written sends nothing anywhere: 0.0.0.0 is
    // no destination, and the broken line is told at load.
    const std::optional<Ipv4Number> address = ReadBroadcastAddress(table.broadcastText);
    table.broadcastValid = address.has_value();
    table.broadcastAddress = address.value_or(Ipv4Number{}).Bytes();
    table.namesUtf8 = IsUtf8(*content);
    table.notText = content->find('\0') != std::string::npos;
    table.readableByOthers = readableByOthers;
    return table;
}
