#pragma once

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Network.h"

// The network as a script: which hosts answer, which MACs fail to send or
// are malformed; every probe and packet is recorded. A window's probes
// finish only when the test says so (FinishProbes); with `pacedWakes`, a
// Wake pass's packets settle only as the test delivers them (DeliverWakes),
// as a paced pass does from the event loop.
class FakeNetwork : public Network {
public:
    bool startOk = true;
    bool probeThrows = false;
    bool pacedWakes = false;
    std::set<std::string> answering;
    std::set<std::string> unknown;  // hosts the probe cannot ask
    std::string unknownReason;
    std::set<std::string> failingMacs;
    std::set<std::string> malformedMacs;
    std::vector<std::string> probedAtStart;
    std::vector<std::vector<ProbeTarget>> tickProbes;
    std::vector<std::string> wakes;
    std::vector<Ipv4Bytes> destinations;
    std::vector<WakePacket> packets;  // every datagram's, as asked for
    // Frames: refused with this reason when it is not empty; else each is
    // recorded with the card it was asked out of.
    std::string frameRefusal;
    std::vector<std::pair<WakePacket, WakeVia>> frames;
    std::function<void()> onProbeAllNow;

    bool Start() override { return startOk; }
    ProbeResults ProbeAllNow(const std::vector<ProbeTarget>& targets) override {
        if (onProbeAllNow) onProbeAllNow();
        for (const auto& target : targets) probedAtStart.push_back(target.ip);
        return {Answers(targets), unknownReason};
    }
    void ProbeAll(const std::vector<ProbeTarget>& targets, ProbeDone done) override {
        if (probeThrows) throw std::runtime_error("no socket");
        tickProbes.push_back(targets);
        probes_.push_back({targets, std::move(done)});
    }
    WakeOutcome Wake(const WakePacket& packet, const Ipv4Bytes& to) override {
        wakes.push_back(packet.mac);
        destinations.push_back(to);
        packets.push_back(packet);
        return OutcomeFor(packet.mac);
    }
    void WakeAll(const std::vector<WakePacket>& packets, const Ipv4Bytes& to, WakeSettled settled,
                 std::function<void()> done) override {
        if (!pacedWakes) return Network::WakeAll(packets, to, std::move(settled), std::move(done));
        pass_ = {packets, to, std::move(settled), std::move(done), 0};
        passOpen_ = true;
    }
    // Datagrams by IPv6: each packet with its destination as written
    // ("ff02::1%eth0").
    std::vector<std::pair<WakePacket, std::string>> packets6;
    std::vector<WakeOutcome> WakeAllNow6(const std::vector<WakePacket>& packets, const Ipv6Host& to) override {
        std::vector<WakeOutcome> outcomes;
        for (const WakePacket& packet : packets) {
            wakes.push_back(packet.mac);
            packets6.emplace_back(packet, Ipv6Text(to));
            outcomes.push_back(OutcomeFor(packet.mac));
        }
        return outcomes;
    }
    std::string FrameRefusal() override { return frameRefusal; }
    std::vector<WakeOutcome> WakeFramesNow(const std::vector<WakePacket>& packets, const std::optional<Ipv4Bytes>& to,
                                           const WakeVia& via) override {
        if (!frameRefusal.empty()) return Network::WakeFramesNow(packets, to, via);
        std::vector<WakeOutcome> outcomes;
        for (const WakePacket& packet : packets) {
            wakes.push_back(packet.mac);
            frames.emplace_back(packet, via);
            outcomes.push_back(OutcomeFor(packet.mac));
        }
        return outcomes;
    }
    WakeOutcome OutcomeFor(const std::string& mac) const {
        if (malformedMacs.count(mac)) return {WakeOutcome::Result::MalformedMac, 0};
        if (failingMacs.count(mac)) return {WakeOutcome::Result::SendFailed, EACCES};
        return {};
    }

    // Answers every probe under way as the hosts stand now.
    void FinishProbes() {
        auto probes = std::move(probes_);
        probes_.clear();
        for (auto& p : probes) p.done(Answers(p.targets));
    }
    bool Probing() const { return !probes_.empty(); }
    // Sends the next `count` packets of the paced pass under way (and ends
    // it after its last); false when no pass is under way.
    bool DeliverWakes(std::size_t count) {
        if (!passOpen_) return false;
        for (; count > 0 && pass_.next < pass_.packets.size(); --count, ++pass_.next)
            pass_.settled(pass_.next, Wake(pass_.packets[pass_.next], pass_.to));
        if (pass_.next == pass_.packets.size()) {
            passOpen_ = false;
            // `done` may start the next pass, which takes pass_'s place.
            const auto done = std::move(pass_.done);
            done();
        }
        return true;
    }
    bool PassOpen() const { return passOpen_; }

    std::map<std::string, MacBytes> answeredFrom;  // the neighbour table: address -> MAC
    std::optional<MacBytes> AnsweredFrom(Ipv4Number address) override {
        for (const auto& [ip, mac] : answeredFrom)
            if (ReadMachineAddress(ip) == address) return mac;
        return std::nullopt;
    }
    std::size_t tableReads = 0;  // each AnsweredFromEach reads the whole table once
    std::vector<std::optional<MacBytes>> AnsweredFromEach(
        const std::vector<std::optional<Ipv4Number>>& addresses) override {
        ++tableReads;
        return Network::AnsweredFromEach(addresses);
    }
    std::vector<std::optional<MacBytes>> AnsweredFromEach6(const std::vector<std::optional<Ipv6Host>>& addresses) override {
        ++tableReads;
        std::vector<std::optional<MacBytes>> macs;
        for (const auto& address : addresses) {
            const auto found = address ? answeredFrom.find(Ipv6Text(*address)) : answeredFrom.end();
            macs.push_back(found == answeredFrom.end() ? std::nullopt : std::optional<MacBytes>(found->second));
        }
        return macs;
    }
    std::map<std::string, std::string> names;  // reverse DNS: address -> name
    std::vector<std::chrono::milliseconds> nameBudgets;
    std::vector<std::optional<std::string>> NamesOf(const std::vector<std::string>& ips,
                                                    std::chrono::milliseconds budget) override {
        nameBudgets.push_back(budget);
        std::vector<std::optional<std::string>> out;
        for (const auto& ip : ips) {
            const auto found = names.find(ip);
            out.push_back(found == names.end() ? std::nullopt : std::optional<std::string>(found->second));
        }
        return out;
    }
    // An echo to ff02::1: what it finds (its answered as written,
    // "fe80::1%eth0"), and the cards it was asked on.
    LinkEchoes::Outcome linkOutcome = LinkEchoes::Outcome::Asked;
    std::string linkReason;
    std::vector<std::string> linkAnswered;
    std::vector<std::string> linkAsked;
    LinkEchoes EchoAllNodes6(const std::string& card) override {
        linkAsked.push_back(card);
        LinkEchoes echoes{linkOutcome, linkReason, {}};
        for (const std::string& text : linkAnswered) {
            const Ipv6Reading reading = ReadIpv6MachineAddress(text);
            if (!reading.address) throw std::logic_error("no address: " + text);
            echoes.answered.push_back(*reading.address);
        }
        return echoes;
    }
    std::vector<CardAddress> cards;              // this computer's cards, as the system gives them
    std::map<Ipv4Bytes, RouteFound> routes;      // destination -> what the routes say; others: none
    std::vector<Ipv4Bytes> routeQuestions;
    std::map<std::string, RouteFound> routes6;   // by the destination's text; others: none
    std::vector<std::string> routeQuestions6;
    std::vector<CardAddress> CardAddresses() override { return cards; }
    RouteFound RouteTo(const Ipv4Bytes& to) override {
        routeQuestions.push_back(to);
        const auto found = routes.find(to);
        return found == routes.end() ? RouteFound{} : found->second;
    }
    RouteFound RouteTo6(const Ipv6Host& to) override {
        routeQuestions6.push_back(Ipv6Text(to));
        const auto found = routes6.find(Ipv6Text(to));
        return found == routes6.end() ? RouteFound{} : found->second;
    }
    // The two-probe rule's answers as the hosts stand now.
    std::vector<ProbeAnswer> Answers(const std::vector<ProbeTarget>& targets) const {
        std::vector<ProbeAnswer> out;
        for (const auto& target : targets)
            out.push_back(answering.count(target.ip)  ? ProbeAnswer::Answered
                          : unknown.count(target.ip) ? ProbeAnswer::Unknown
                                                     : ProbeAnswer::Silent);
        return out;
    }

private:
    struct Probe {
        std::vector<ProbeTarget> targets;
        ProbeDone done;
    };
    struct Pass {
        std::vector<WakePacket> packets;
        Ipv4Bytes to{};
        WakeSettled settled;
        std::function<void()> done;
        std::size_t next = 0;
    };
    std::vector<Probe> probes_;
    Pass pass_;
    bool passOpen_ = false;
};
