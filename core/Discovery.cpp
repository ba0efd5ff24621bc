#include "core/Discovery.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>

#include "core/AnsweringMac.h"
#include "core/NetworkStart.h"
#include "core/ScriptOutput.h"

namespace {

// Reverse lookups for the whole range get this long: where no DNS server
// answers, each lookup alone would wait out the resolver's time-out.
constexpr std::chrono::milliseconds kNamesBudget{1000};

std::uint32_t HostMask(int prefix) {
    return prefix >= 32 ? 0u : prefix <= 0 ? 0xFFFFFFFFu : 0xFFFFFFFFu >> prefix;
}

bool Holds(const Ipv4Range& network, std::uint32_t address) {
    return (address & ~HostMask(network.prefix)) == network.network;
}

// The network of this computer's cards that holds `address`, the narrowest
// where several do; only networks with a broadcast address (a /30 or wider).
std::optional<Ipv4Range> CardNetworkOf(std::uint32_t address, const std::vector<OwnAddress>& own) {
    std::optional<Ipv4Range> best;
    for (const OwnAddress& card : own) {
        if (card.prefix < 0 || card.prefix > 30) continue;
        const Ipv4Range network{card.address & ~HostMask(card.prefix), card.prefix};
        if (Holds(network, address) && (!best || network.prefix > best->prefix)) best = network;
    }
    return best;
}

std::string RangeText(const Ipv4Range& range) {
    return Ipv4Text(range.network) + "/" + std::to_string(range.prefix);
}

std::string Machines(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " machine" : " machines");
}

}  // namespace

bool IsOwnAddress(std::uint32_t address, const std::vector<OwnAddress>& own) {
    if (address >> 24 == 127) return true;
    return std::any_of(own.begin(), own.end(), [address](const OwnAddress& o) { return o.address == address; });
}

BroadcastChoice ChooseBroadcast(const Ipv4Range& range, const std::vector<std::uint32_t>& machines,
                                const std::vector<OwnAddress>& own) {
    // The range's own directed broadcast, for what no card's network holds;
    // a /31 or /32 has none, and only the limited broadcast reaches an
    // on-link machine from every card.
    const std::string outside = range.prefix <= 30 ? DirectedBroadcast(range) : "255.255.255.255";
    BroadcastChoice choice;
    if (machines.empty()) {
        const std::optional<Ipv4Range> card = CardNetworkOf(range.network, own);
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
        const std::optional<Ipv4Range> network = CardNetworkOf(machine, own);
        const std::string broadcast = network ? DirectedBroadcast(*network) : outside;
        auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.broadcast == broadcast; });
        if (found == groups.end()) found = groups.insert(groups.end(), Group{network, broadcast, 0});
        ++found->count;
        groupOf.push_back(static_cast<std::size_t>(found - groups.begin()));
    }
    // The most machines; among equals, the one met first.
    std::size_t line = 0;
    for (std::size_t g = 1; g < groups.size(); ++g)
        if (groups[g].count > groups[line].count) line = g;
    choice.line = groups[line].broadcast;
    for (const std::size_t g : groupOf)
        choice.wakeFields.push_back(g == line ? std::nullopt : std::optional<std::string>(groups[g].broadcast));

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
    if (!address || bits.empty() || bits.size() > 2 ||
        !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }) || std::stoi(bits) > 32) {
        reading.error = wanted;
        return reading;
    }
    const int prefix = std::stoi(bits);
    if (prefix < kWidestDiscoveryPrefix) {
        reading.error = "the range " + text + " is wider than a /" + std::to_string(kWidestDiscoveryPrefix) +
                        " (65,536 addresses): give a /" + std::to_string(kWidestDiscoveryPrefix) +
                        " or a narrower range";
        return reading;
    }
    reading.range = Ipv4Range{address->value & ~HostMask(prefix), prefix};
    return reading;
}

std::string Ipv4Text(std::uint32_t address) {
    return std::to_string(address >> 24) + '.' + std::to_string(address >> 16 & 0xFF) + '.' +
           std::to_string(address >> 8 & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::vector<std::string> RangeHosts(const Ipv4Range& range) {
    const std::uint32_t last = range.network | HostMask(range.prefix);
    std::uint32_t first = range.network;
    std::uint32_t end = last;
    // A /31 is a point-to-point link and a /32 one host: no network or
    // broadcast address to leave out.
    if (range.prefix < 31) {
        ++first;
        --end;
    }
    std::vector<std::string> hosts;
    hosts.reserve(end - first + 1);
    for (std::uint32_t address = first;; ++address) {
        hosts.push_back(Ipv4Text(address));
        if (address == end) break;
    }
    return hosts;
}

std::string DirectedBroadcast(const Ipv4Range& range) {
    return Ipv4Text(range.network | HostMask(range.prefix));
}

std::string ListName(const std::optional<std::string>& dnsName, const std::string& ip) {
    std::string name = dnsName.value_or("");
    if (!name.empty() && name.back() == '.') name.pop_back();
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ',' || byte < 0x20 || byte == 0x7F) c = '-';
    }
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty() && name.front() == '#') name.front() = '-';
    if (!name.empty()) return name;
    std::string host = "host-" + ip;
    std::replace(host.begin(), host.end(), '.', '-');
    return host;
}

int Discover(const DiscoveryRequest& request, Platform& console, Network& net, std::ostream& out, std::ostream& err) {
    StartNetwork(net, console);
    const std::vector<std::string> hosts = RangeHosts(request.range);
    const std::uint32_t firstHost = request.range.prefix < 31 ? request.range.network + 1 : request.range.network;
    std::vector<ProbeAnswer> answers;
    answers.reserve(hosts.size());
    std::string reason;  // why the last slice that said one left machines unknown
    for (std::size_t from = 0; from < hosts.size(); from += kDiscoverySlice) {
        const std::size_t to = std::min(hosts.size(), from + kDiscoverySlice);
        std::vector<ProbeTarget> targets;
        for (std::size_t i = from; i < to; ++i)
            targets.push_back({hosts[i], Ipv4Number{firstHost + static_cast<std::uint32_t>(i)}, request.tcpPort});
        ProbeResults slice = net.ProbeAllNow(targets);
        for (std::size_t i = 0; i < targets.size(); ++i)
            answers.push_back(i < slice.answers.size() ? slice.answers[i] : ProbeAnswer::Unknown);
        if (!slice.unknownReason.empty()) reason = std::move(slice.unknownReason);
        if (hosts.size() > kDiscoverySlice) {
            err << "rousefleet: asked " << to << " of " << hosts.size() << " addresses\n";
            err.flush();
        }
    }

    // This computer's own addresses (a loopback range has thousands) are
    // one comment, and neither looked up nor written as machines.
    const std::vector<OwnAddress> own = net.OwnAddresses();
    std::vector<std::string> answered, ownAnswered;
    std::vector<std::optional<Ipv4Number>> answeredAddresses;
    std::size_t unknown = 0;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::uint32_t address = firstHost + static_cast<std::uint32_t>(i);
        if (answers[i] == ProbeAnswer::Answered) {
            if (IsOwnAddress(address, own)) {
                ownAnswered.push_back(hosts[i]);
            } else {
                answered.push_back(hosts[i]);
                answeredAddresses.push_back(Ipv4Number{address});
            }
        }
        if (answers[i] == ProbeAnswer::Unknown) ++unknown;
    }
    // Both are asked only after the probe: its requests are what fill the
    // neighbour table.
    const std::vector<std::optional<MacBytes>> macs = net.AnsweredFromEach(answeredAddresses);
    const std::vector<std::optional<std::string>> names = net.NamesOf(answered, kNamesBudget);

    // One MAC answering for several addresses is a router's proxy ARP, an
    // extender that rewrites MACs, or one card with several addresses:
    // waking that MAC wakes none of the machines behind it.
    std::map<MacBytes, std::size_t> answersOf;
    for (std::size_t k = 0; k < answered.size() && k < macs.size(); ++k)
        if (macs[k]) ++answersOf[*macs[k]];
    const auto shared = [&](std::size_t k) {
        return k < macs.size() && macs[k] && answersOf[*macs[k]] > 1;
    };
    std::vector<std::uint32_t> wakeable;
    for (std::size_t k = 0; k < answered.size(); ++k)
        if (k < macs.size() && macs[k] && !shared(k)) wakeable.push_back(answeredAddresses[k]->value);
    const BroadcastChoice choice = ChooseBroadcast(request.range, wakeable, own);
    err << choice.note;

    out << "#machines that answered in " << request.rangeText << " (rousefleet --discover)\n" << choice.line << '\n';
    const std::string tcp = request.tcpPort ? ",tcp:" + std::to_string(request.tcpPort) : std::string();
    std::size_t written = 0;
    for (std::size_t k = 0; k < answered.size(); ++k) {
        const std::string name = ListName(k < names.size() ? names[k] : std::nullopt, answered[k]);
        const std::optional<MacBytes> mac = k < macs.size() ? macs[k] : std::nullopt;
        if (mac && shared(k)) {
            out << "#" << name << " (" << answered[k] << ") answered from MAC " << MacText(*mac)
                << ", which answered for " << answersOf[*mac]
                << " addresses (a router's proxy ARP, an extender that rewrites MACs, or one card with several "
                   "addresses): left out, since a packet to that MAC may not wake it\n";
        } else if (mac) {
            const std::optional<std::string>& wake = choice.wakeFields[written++];
            out << name << ',' << MacText(*mac) << ',' << answered[k] << tcp << (wake ? ",wake:" + *wake : "")
                << '\n';
        } else {
            out << "#" << name << " (" << answered[k]
                << ") answers, but this system holds no MAC for it (this machine itself, or one behind a "
                   "router): it cannot be woken from here\n";
        }
    }
    std::size_t leftOut = 0;
    for (std::size_t k = 0; k < answered.size(); ++k) leftOut += shared(k);
    if (ownAnswered.size() == 1)
        out << "#" << ownAnswered.front() << " is this computer itself: it is not written as a machine\n";
    else if (!ownAnswered.empty())
        out << "#" << ownAnswered.size() << " addresses, " << ownAnswered.front() << " to " << ownAnswered.back()
            << ", are this computer itself: they are not written as machines\n";
    out.flush();

    if (leftOut > 0) {
        err << "rousefleet: " << Machines(leftOut)
            << " left out as comments: one MAC answered for several addresses, so it is not theirs alone\n";
        err.flush();
    }
    if (unknown > 0) {
        err << "rousefleet: " << unknown << " of " << hosts.size() << " addresses could not be asked"
            << (reason.empty() ? "." : ": " + reason) << '\n';
        err.flush();
        return kExitUnknown;
    }
    if (answered.empty() && ownAnswered.empty()) {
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
