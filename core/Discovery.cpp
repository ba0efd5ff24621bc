/*
 * Builds a wake list by asking the network, either over an IPv4 range or over one card's IPv6
 * link, and holds the readers that turn the user's text into one or the other. For a range,
 * control runs from the host addresses through sliced probes to the neighbour table and reverse
 * DNS, then to the choice of broadcast line and the written lines. The card path sends one echo to
 * the group, asks each answering address again, and folds the addresses into one line per MAC. On
 * both paths the probe has to come before the neighbour table is read, since its traffic is what
 * fills the table. Results travel in parallel vectors matched by index, so short replies are
 * padded and order is kept throughout. The list goes to `out`, while progress, notes and failures
 * go to `err`.
 */
#include "core/Discovery.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>

#include "core/AnsweringMac.h"
#include "core/NetworkStart.h"
#include "core/ScriptOutput.h"
#include "base/TerminalText.h"
#include "inventory/Ipv6.h"

namespace {

// Reverse lookups for the whole range get this long: where no DNS server
// answers, each lookup alone would wait out the resolver's time-out.
constexpr std::chrono::milliseconds kNamesBudget{1000};

// Compares only the network bits, so it relies on `network.network` having its host bits clear; a
// range with host bits set would match nothing.
bool Holds(const Ipv4Range& network, std::uint32_t address) {
    return (address & ~HostMask(network.prefix)) == network.network;
}

// The network of this computer's cards that holds `address`, the narrowest
// where several do; only networks with a broadcast address (a /30 or wider).
std::optional<Ipv4Range> CardNetworkOf(std::uint32_t address, const std::vector<CardAddress>& cards) {
    std::optional<Ipv4Range> best;
    for (const CardAddress& card : cards) {
        if (!card.up || card.family != AddressFamily::Ipv4 || card.prefixLength > 30) continue;
        const int prefix = static_cast<int>(card.prefixLength);
        const Ipv4Range network{Ipv4Number::Of(card.address).value & NetworkMask(prefix), prefix};
        if (Holds(network, address) && (!best || network.prefix > best->prefix)) best = network;
    }
    return best;
}

std::string RangeText(const Ipv4Range& range) {
    return Ipv4Text(Ipv4Number{range.network}) + "/" + std::to_string(range.prefix);
}

std::string Machines(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " machine" : " machines");
}

}  // namespace

bool IsOwnAddress(std::uint32_t address, const std::vector<CardAddress>& cards) {
    if (address >> 24 == 127) return true;
    return std::any_of(cards.begin(), cards.end(), [address](const CardAddress& card) {
        return card.up && card.family == AddressFamily::Ipv4 && Ipv4Number::Of(card.address).value == address;
    });
}

// Groups the machines by the broadcast address their packets would need, makes the largest group's
// address the list's line, and gives the machines of the other groups a wake: field. `wakeFields`
// gets one entry per element of `machines`, in the same order; it stays empty when there are no
// machines.
BroadcastChoice ChooseBroadcast(const Ipv4Range& range, const std::vector<std::uint32_t>& machines,
                                const std::vector<CardAddress>& cards) {
    // The range's own directed broadcast, for what no card's network holds;
    // a /31 or /32 has none, and only the limited broadcast reaches an
    // on-link machine from every card.
    const std::string outside = range.prefix <= 30 ? DirectedBroadcast(range) : "255.255.255.255";
    BroadcastChoice choice;
    if (machines.empty()) {
        const std::optional<Ipv4Range> card = CardNetworkOf(range.network, cards);
        choice.line = card && card->prefix <= range.prefix ? DirectedBroadcast(*card) : DirectedBroadcast(range);
        return choice;
    }
    struct Group {
        std::optional<Ipv4Range> network;  // nothing: on none of this computer's
        std::string broadcast;
        std::size_t count = 0;
    };
    std::vector<Group> groups;
    std::vector<std::size_t> groupOf;
    for (const std::uint32_t machine : machines) {
        const std::optional<Ipv4Range> network = CardNetworkOf(machine, cards);
        const std::string broadcast = network ? DirectedBroadcast(*network) : outside;
        // Groups are told apart by the address text alone, because that is all the list can
        // express: machines whose packets go to the same address need no wake: field to separate
        // them. A group keeps the network of the first machine that opened it.
        auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.broadcast == broadcast; });
        // `found` must take insert's result, since growing the vector may invalidate the iterator
        // it held. For the same reason `groupOf` keeps indices and not iterators.
        if (found == groups.end()) found = groups.insert(groups.end(), Group{network, broadcast, 0});
        ++found->count;
        groupOf.push_back(static_cast<std::size_t>(found - groups.begin()));
    }
    // The most machines; among equals, the one met first.
    std::size_t line = 0;
    // Group 0 exists here because `machines` is not empty, so the search can start at 1. With
    // counts 3, 5, 5 the second group wins, as a later equal count does not replace it.
    for (std::size_t g = 1; g < groups.size(); ++g)
        if (groups[g].count > groups[line].count) line = g;
    choice.line = groups[line].broadcast;
    // An empty entry means the broadcast line already serves that machine. Entries are pushed for
    // those machines too, so that the positions still match `machines`.
    for (const std::size_t g : groupOf)
        choice.wakeFields.push_back(g == line ? std::nullopt : std::optional<std::string>(groups[g].broadcast));

    // The plain case leaves `note` empty, so nothing is said on standard error. A single group
    // that is on none of the cards' networks still goes on to be explained.
    if (groups.size() == 1 && groups.front().network) return choice;
    const auto described = [&](const Group& g) {
        return (g.network ? "on " + RangeText(*g.network) : "on none of this computer's networks") + " (" +
               Machines(g.count) + "): " + g.broadcast;
    };
    choice.note = "rousefleet: the broadcast line is " + choice.line + ", for the machines " + described(groups[line]);
    if (!groups[line].network)
        choice.note += range.prefix <= 30 ? ", the range's directed broadcast"
                                          : ", the limited broadcast, since a /" + std::to_string(range.prefix) +
                                                " has no broadcast address of its own";
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (g != line) choice.note += "; a wake: field for the machines " + described(groups[g]);
    choice.note += '\n';
    return choice;
}

RangeReading ReadDiscoveryRange(const std::string& text) {
    RangeReading reading;
    const std::string wanted = "--discover needs a range such as 192.168.1.0/24, not \"" + text + "\"";
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        reading.error = wanted;
        return reading;
    }
    const std::optional<Ipv4Number> address = ReadRangeAddress(std::string_view(text).substr(0, slash));
    const std::string bits = text.substr(slash + 1);
    // The order of these tests matters: std::stoi throws on an empty text or one without digits,
    // so it is reached only after the length and digit checks. Two digits at most also keep it
    // from overflowing; "/24" passes, while "/", "/033", "/+8" and "/33" are refused.
    if (!address || bits.empty() || bits.size() > 2 ||
        !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }) || std::stoi(bits) > 32) {
        reading.error = wanted;
        return reading;
    }
    const int prefix = std::stoi(bits);
    // A smaller prefix means a wider range: /16 passes and /15 is refused. This bounds what
    // RangeHosts has to hold in memory to 65,534 addresses.
    if (prefix < kWidestDiscoveryPrefix) {
        reading.error = "the range " + text + " is wider than a /" + std::to_string(kWidestDiscoveryPrefix) +
                        " (65,536 addresses): give a /" + std::to_string(kWidestDiscoveryPrefix) +
                        " or a narrower range";
        return reading;
    }
    // Clearing the host bits keeps the rule of Ipv4Range that RangeHosts and DirectedBroadcast
    // build on: both OR or count up from `network`.
    reading.range = Ipv4Range{address->value & ~HostMask(prefix), prefix};
    return reading;
}

// Gives ascending addresses, which Discover relies on when it names the first and last of this
// computer's own. A /24 gives .1 to .254, 254 addresses; a /30 gives two; a /31 gives both of its
// addresses and a /32 its single one.
std::vector<std::uint32_t> RangeHosts(const Ipv4Range& range) {
    const std::uint32_t last = range.network | HostMask(range.prefix);
    std::uint32_t first = range.network;
    std::uint32_t end = last;
    // A /31 is a point-to-point link and a /32 one host: no network or
    // broadcast address to leave out.
    if (range.prefix < 31) {
        ++first;
        --end;
    }
    std::vector<std::uint32_t> hosts;
    hosts.reserve(end - first + 1);
    for (std::uint32_t address = first;; ++address) {
        hosts.push_back(address);
        if (address == end) break;
    }
    return hosts;
}

std::string DirectedBroadcast(const Ipv4Range& range) {
    return Ipv4Text(Ipv4Number{range.network | HostMask(range.prefix)});
}

// The steps depend on their order: blanks are trimmed before the '#' test, so " #pc" becomes "#pc"
// and then "-pc", and emptiness is tested last, so a name of nothing but blanks or a lone dot
// falls back to the address.
std::string ListName(const std::optional<std::string>& dnsName, const std::string& ip) {
    std::string name = dnsName.value_or("");
    if (!name.empty() && name.back() == '.') name.pop_back();
    for (char& c : name) {
        // Where char is signed, bytes of 0x80 and up would be negative and count as below 0x20;
        // the cast lets the bytes of a UTF-8 name through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == ',' || byte < 0x20 || byte == 0x7F) c = '-';
    }
    // For a name of blanks only, find_first_not_of gives npos and the erase clears the whole text.
    // The next line then works on an empty string, where npos + 1 is 0 and erases nothing.
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty() && name.front() == '#') name.front() = '-';
    if (!name.empty()) return name;
    std::string host = "host-" + ip;
    for (char& c : host)
        if (c == '.' || c == ':' || c == '%') c = '-';
    return host;
}

// The tests run from the most specific form to the least: a '/' decides for a range whatever else
// the text holds, then ':' or '%' for IPv6, and only what is left can be a card's name. When
// `error` is empty, exactly one of `range` and `card` is set.
DiscoveryReading ReadDiscoveryTarget(const std::string& text) {
    DiscoveryReading reading;
    const std::string wanted =
        "--discover needs a range such as 192.168.1.0/24 or a card such as eth0, not \"" + text + "\"";
    if (text.find('/') != std::string::npos) {
        RangeReading range = ReadDiscoveryRange(text);
        reading.range = range.range;
        reading.error = std::move(range.error);
        return reading;
    }
    if (text.find_first_of(":%") != std::string::npos) {
        // Only the group of every node, on the card its zone names: any
        // other group or address would ask other machines than the link's.
        const Ipv6Reading group = ReadIpv6WakeAddress(text);
        if (group.address && group.address->AllNodes() && !group.address->zone.empty()) {
            reading.card = group.address->zone;
        } else {
            reading.error = "--discover on IPv6 takes a card (eth0) or the group of every node on it "
                            "(ff02::1%eth0), not \"" + text + "\"";
        }
        return reading;
    }
    const bool dotsAndDigits = text.find('.') != std::string::npos &&
                               text.find_first_not_of("0123456789.") == std::string::npos;
    // The card's name is later written into the list's opening comment, where a line break would
    // end the comment and start a line of its own.
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (text.empty() || dotsAndDigits || control || text.front() == ' ' || text.back() == ' ') {
        reading.error = wanted;
        return reading;
    }
    reading.card = text;
    return reading;
}

namespace {

// The range's answers, a slice at a time, progress told on `err` where there
// is more than one; `reason`: why the last slice that said one left
// machines unknown.
std::vector<ProbeAnswer> ProbeRange(const std::vector<std::uint32_t>& hosts, std::uint16_t tcpPort, Network& net,
                                    std::ostream& err, std::string& reason) {
    // Holds one answer per host at the same index once the loop is done; Discover reads it side by
    // side with `hosts`.
    std::vector<ProbeAnswer> answers;
    answers.reserve(hosts.size());
    for (std::size_t from = 0; from < hosts.size(); from += kDiscoverySlice) {
        const std::size_t to = std::min(hosts.size(), from + kDiscoverySlice);
        std::vector<ProbeTarget> targets;
        for (std::size_t i = from; i < to; ++i) targets.push_back({Ipv4Text(Ipv4Number{hosts[i]}), Ipv4Number{hosts[i]}, tcpPort});
        ProbeResults slice = net.ProbeAllNow(targets);
        // A reply shorter than the slice is filled up with Unknown. Without that, the answers of
        // later slices would move onto the wrong addresses, and unasked machines would not be
        // counted as such.
        for (std::size_t i = 0; i < targets.size(); ++i)
            answers.push_back(i < slice.answers.size() ? slice.answers[i] : ProbeAnswer::Unknown);
        if (!slice.unknownReason.empty()) reason = std::move(slice.unknownReason);
        // A /22 has 1,022 hosts and fits one slice, so it stays silent; a /16 has 65,534 and
        // reports 64 times, the last with 65534 of 65534.
        if (hosts.size() > kDiscoverySlice) {
            err << "rousefleet: asked " << to << " of " << hosts.size() << " addresses\n";
            err.flush();
        }
    }
    return answers;
}

// The machines that answered (not this computer's own), what the neighbour
// table and reverse DNS say of each, and the MACs that answered for several
// addresses: a router's proxy ARP, an extender that rewrites MACs, or one
// card with several addresses. Waking such a MAC wakes none of the machines
// behind it.
struct Answered {
    // `addresses`, `macs` and `names` run in parallel: index k means the same machine in all
    // three, and the constructor leaves them at equal length.
    std::vector<std::uint32_t> addresses;
    std::vector<std::optional<MacBytes>> macs;
    std::vector<std::optional<std::string>> names;
    // How many of the addresses each MAC answered for. Every MAC present in `macs` has an entry,
    // which is why Shared can use at() without it throwing.
    std::map<MacBytes, std::size_t> answersOf;

    Answered(std::vector<std::uint32_t> answered, Network& net) : addresses(std::move(answered)) {
        // Both are asked only after the probe: its requests are what fill
        // the neighbour table.
        std::vector<std::optional<Ipv4Number>> numbers;
        std::vector<std::string> texts;
        for (const std::uint32_t address : addresses) {
            numbers.push_back(Ipv4Number{address});
            texts.push_back(Ipv4Text(Ipv4Number{address}));
        }
        macs = net.AnsweredFromEach(numbers);
        names = net.NamesOf(texts, kNamesBudget);
        // A reply with too few entries is padded with empty ones, so that every later index k is
        // valid and a missing answer reads as no MAC or no name.
        macs.resize(addresses.size());
        names.resize(addresses.size());
        for (const std::optional<MacBytes>& mac : macs)
            if (mac) ++answersOf[*mac];
    }
    // An address without a MAC is not shared; that test comes first because the MAC is
    // dereferenced after it.
    bool Shared(std::size_t k) const { return macs[k] && answersOf.at(*macs[k]) > 1; }
    // Its order and its condition, a MAC that is not shared, must stay the same as those of the
    // machine lines in WriteMachines: ChooseBroadcast makes one wake: entry per address given
    // here, and WriteMachines takes them one by one.
    std::vector<std::uint32_t> Wakeable() const {
        std::vector<std::uint32_t> wakeable;
        for (std::size_t k = 0; k < addresses.size(); ++k)
            if (macs[k] && !Shared(k)) wakeable.push_back(addresses[k]);
        return wakeable;
    }
};

// The list's machine lines and comments for what answered; gives how many
// machines it wrote.
std::size_t WriteMachines(const Answered& answered, const BroadcastChoice& choice, std::uint16_t tcpPort,
                          std::ostream& out) {
    const std::string tcp = tcpPort ? ",tcp:" + std::to_string(tcpPort) : std::string();
    // Serves as the count returned and as the position in `choice.wakeFields`. It moves only for
    // machine lines, so with the second of three addresses left out, the third takes entry 1 and
    // not entry 2.
    std::size_t written = 0;
    for (std::size_t k = 0; k < answered.addresses.size(); ++k) {
        const std::string ip = Ipv4Text(Ipv4Number{answered.addresses[k]});
        const std::string name = ListName(answered.names[k], ip);
        const std::optional<MacBytes>& mac = answered.macs[k];
        if (mac && answered.Shared(k)) {
            out << "#" << name << " (" << ip << ") answered from MAC " << MacText(*mac) << ", which answered for "
                << answered.answersOf.at(*mac)
                << " addresses (a router's proxy ARP, an extender that rewrites MACs, or one card with several "
                   "addresses): left out, since a packet to that MAC may not wake it\n";
        } else if (mac) {
            // The index stays in bounds only while this branch is taken for exactly the addresses
            // Wakeable gave to ChooseBroadcast.
            const std::optional<std::string>& wake = choice.wakeFields[written++];
            out << name << ',' << MacText(*mac) << ',' << ip << tcp << (wake ? ",wake:" + *wake : "") << '\n';
        } else {
            out << "#" << name << " (" << ip
                << ") answers, but this system holds no MAC for it (this machine itself, or one behind a "
                   "router): it cannot be woken from here\n";
        }
    }
    return written;
}

}  // namespace

int Discover(const DiscoveryRequest& request, Platform& console, Network& net, std::ostream& out, std::ostream& err) {
    // A card takes precedence: when one is named, `request.range` and `request.tcpPort` are not
    // read.
    if (!request.card.empty()) return DiscoverOnCard(request, console, net, out, err);
    StartNetwork(net, console);
    const std::vector<std::uint32_t> hosts = RangeHosts(request.range);
    std::string reason;  // why machines were left unknown
    const std::vector<ProbeAnswer> answers = ProbeRange(hosts, request.tcpPort, net, err, reason);

    // This computer's own addresses (a loopback range has thousands) are
    // one comment, and neither looked up nor written as machines.
    const std::vector<CardAddress> cards = CardsOf(net.CardAddresses(), AddressFamily::Ipv4);
    std::vector<std::uint32_t> machines, ownAnswered;
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        // The conditional picks which of the two vectors receives the address. Own addresses are
        // split off before the look-ups, so a loopback range does not use up the time meant for
        // names.
        if (answers[i] == ProbeAnswer::Answered) (IsOwnAddress(hosts[i], cards) ? ownAnswered : machines).push_back(hosts[i]);
        if (answers[i] == ProbeAnswer::Unknown) ++unknown;
    }
    // `machines` is moved from here on; later steps read `answered.addresses` instead.
    const Answered answered(std::move(machines), net);
    const BroadcastChoice choice = ChooseBroadcast(request.range, answered.Wakeable(), cards);
    // Said on `err`, so that `out` holds nothing but the list even when it is redirected into a
    // file.
    err << choice.note;

    out << "#machines that answered in " << request.rangeText << " (rousefleet --discover)\n" << choice.line << '\n';
    const std::size_t written = WriteMachines(answered, choice, request.tcpPort, out);
    // front() and back() are the lowest and highest own address, because the hosts were walked in
    // ascending order.
    if (ownAnswered.size() == 1)
        out << "#" << Ipv4Text(Ipv4Number{ownAnswered.front()}) << " is this computer itself: it is not written as a machine\n";
    else if (!ownAnswered.empty())
        out << "#" << ownAnswered.size() << " addresses, " << Ipv4Text(Ipv4Number{ownAnswered.front()}) << " to "
            << Ipv4Text(Ipv4Number{ownAnswered.back()}) << ", are this computer itself: they are not written as machines\n";
    out.flush();

    std::size_t leftOut = 0;
    // Shared gives a bool, which adds 1 for each address left out. The count is of addresses, so
    // one MAC behind three of them adds 3.
    for (std::size_t k = 0; k < answered.addresses.size(); ++k) leftOut += answered.Shared(k);
    if (leftOut > 0) {
        err << "rousefleet: " << Machines(leftOut)
            << " left out as comments: one MAC answered for several addresses, so it is not theirs alone\n";
        err.flush();
    }
    // Tested before the cases of nothing found: with addresses unasked, silence proves nothing
    // about them. The list is already written by now, so this exit code can go with a list that
    // has machines in it.
    if (unknown > 0) {
        err << "rousefleet: " << unknown << " of " << hosts.size() << " addresses could not be asked"
            << (reason.empty() ? "." : ": " + reason) << '\n';
        err.flush();
        return kExitUnknown;
    }
    // Tells a silent range from one where something answered but nothing could be written as a
    // machine, which the next test handles; both give the same exit code.
    if (answered.addresses.empty() && ownAnswered.empty()) {
        err << "rousefleet: nothing in " << request.rangeText << " answered\n";
        err.flush();
        return kExitNotAllAwake;
    }
    if (written == 0) {
        err << "rousefleet: nothing wakeable in " << request.rangeText
            << " answered: only this computer, or machines without a MAC here\n";
        err.flush();
        return kExitNotAllAwake;
    }
    return kExitOk;
}

namespace {

// Global before unique-local (fc00::/7) before link-local.
int Rank(const Ipv6Host& address) {
    if (address.LinkLocal()) return 2;
    // fc00::/7 fixes only the first seven bits, so the last bit of the byte is masked away: 0xfd &
    // 0xfe is 0xfc and ranks 1, while 0x20 of a 2001: address ranks 0.
    return (address.bytes[0] & 0xfe) == 0xfc ? 1 : 0;
}

}  // namespace

std::optional<Ipv6Host> PreferredAddress(const std::vector<Ipv6Host>& addresses) {
    // Rank decides first and the bytes only break ties, so the choice does not depend on which
    // address answered first. From fe80::1, fd00::5, 2001:db8::9 and 2001:db8::2 it picks
    // 2001:db8::2. For an empty vector min_element gives end(), which must not be dereferenced.
    const auto best = std::min_element(addresses.begin(), addresses.end(), [](const Ipv6Host& a, const Ipv6Host& b) {
        return Rank(a) != Rank(b) ? Rank(a) < Rank(b) : a.bytes < b.bytes;
    });
    if (best == addresses.end()) return std::nullopt;
    return *best;
}

int DiscoverOnCard(const DiscoveryRequest& request, Platform& console, Network& net, std::ostream& out,
                   std::ostream& err) {
    StartNetwork(net, console);
    const std::string where = "ff02::1 on " + request.card;
    const LinkEchoes echoes = net.EchoAllNodes6(request.card);
    // Every outcome but Asked returns before anything is written on `out`, so a failed request
    // leaves no half-made list behind.
    switch (echoes.outcome) {
    case LinkEchoes::Outcome::Asked: break;
    case LinkEchoes::Outcome::NoSuchCard:
        err << "rousefleet: --discover: " << TerminalText(request.card) << " is none of this computer's network cards"
            << (echoes.reason.empty() ? "" : " (" + echoes.reason + ")") << '\n';
        err.flush();
        return kExitUsage;
    case LinkEchoes::Outcome::Unsupported:
        err << "rousefleet: discovery over IPv6 is not supported on this system: " << echoes.reason << '\n';
        err.flush();
        return kExitUnknown;
    case LinkEchoes::Outcome::NotAsked:
        err << "rousefleet: the machines on " << TerminalText(request.card) << " could not be asked: " << echoes.reason
            << '\n';
        err.flush();
        return kExitUnknown;
    }

    // Each asked once more by itself: its answer makes this computer
    // resolve it, so the neighbour table holds its MAC when read next.
    std::vector<ProbeTarget> targets;
    std::vector<std::optional<Ipv6Host>> hosts;
    std::vector<std::string> texts;
    for (const Ipv6Host& host : echoes.answered) {
        targets.emplace_back(Ipv6Text(host), std::nullopt, std::uint16_t{0}, host);
        hosts.push_back(host);
        texts.push_back(Ipv6Text(host));
    }
    // The answers are dropped on purpose of the next step: only the neighbour entries this leaves
    // behind matter, so it has to stay ahead of AnsweredFromEach6. An address that is silent this
    // time is still listed, by its MAC or as a comment.
    if (!targets.empty()) net.ProbeAllNow(targets);
    std::vector<std::optional<MacBytes>> macs = net.AnsweredFromEach6(hosts);
    std::vector<std::optional<std::string>> names = net.NamesOf(texts, kNamesBudget);
    macs.resize(hosts.size());
    names.resize(hosts.size());

    // One machine per MAC, in the order its first address answered.
    std::vector<MacBytes> order;
    // Several addresses behind one MAC are normal in IPv6, a link-local one beside a global one,
    // so they are joined into one machine here, where the IPv4 path leaves a shared MAC out. The
    // map sorts by MAC, hence the separate `order`.
    std::map<MacBytes, std::vector<std::size_t>> addressesOf;
    std::vector<std::size_t> withoutMac;
    for (std::size_t k = 0; k < hosts.size(); ++k) {
        if (!macs[k]) {
            withoutMac.push_back(k);
            continue;
        }
        // Looking up a new MAC creates an empty vector, so emptiness marks its first address. With
        // MACs A, B, A, `order` is A, B and A holds the indices 0 and 2.
        auto& of = addressesOf[*macs[k]];
        if (of.empty()) order.push_back(*macs[k]);
        of.push_back(k);
    }

    out << "#machines that answered " << where << " (rousefleet --discover)\n";
    for (const MacBytes& mac : order) {
        std::vector<Ipv6Host> addresses;
        for (const std::size_t k : addressesOf[mac]) addresses.push_back(*hosts[k]);
        // The dereference holds because a MAC enters `order` only together with its first address,
        // so `addresses` is never empty here.
        const Ipv6Host chosen = *PreferredAddress(addresses);
        const std::string ip = Ipv6Text(chosen);
        // The chosen address's name, else any other's of the machine.
        std::optional<std::string> name;
        for (const std::size_t k : addressesOf[mac])
            if (names[k] && (!name || *hosts[k] == chosen)) name = names[k];
        out << ListName(name, ip) << ',' << MacText(mac) << ',' << ip << '\n';
    }
    for (const std::size_t k : withoutMac)
        out << "#" << ListName(names[k], texts[k]) << " (" << texts[k]
            << ") answers, but this system holds no MAC for it: it cannot be woken from here\n";
    out.flush();

    if (hosts.empty()) {
        err << "rousefleet: nothing answered " << where
            << " (a machine that answers only to its own address is not found this way)\n";
        err.flush();
        return kExitNotAllAwake;
    }
    // Reached when addresses answered but none had a MAC; the list then holds only comment lines.
    if (order.empty()) {
        err << "rousefleet: nothing wakeable answered " << where << ": no machine with a MAC here\n";
        err.flush();
        return kExitNotAllAwake;
    }
    return kExitOk;
}
