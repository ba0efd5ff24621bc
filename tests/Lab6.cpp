/*
 * Opens IPv6 sockets in the lab's namespaces, tallies magic packets heard on a UDP port, and plays
 * scripted hosts over a raw ICMPv6 socket. An echo request passes from ReadRequests to Respond,
 * which counts it and queues its replies, and SendDueReplies later sends those whose time has
 * come. Both callbacks are handed to the responder's thread, so a mutex guards the counts and the
 * queue that they share with Seen. Address keys go through Canonical on storing and on lookup, so
 * different spellings of one address meet.
 */
#include "Lab6.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <poll.h>

#include <cstdio>
#include <cstring>

#include "net/PacketInfo.h"

namespace lab6 {
namespace {

using Clock = std::chrono::steady_clock;

std::string Canonical(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

// "fd00:213:8:0::0a" becomes "fd00:213:8::a". Text that inet_pton rejects, such as an address with
// a "%rfA" zone, comes back unchanged and so matches no received destination.
std::string Canonical(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1 ? Canonical(address) : text;
}

}  // namespace

UniqueFd Listener6(int ns, std::uint16_t port, int receiveBuffer) {
    UniqueFd sock = ns < 0 ? UniqueFd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0))
                           : testnet::SocketIn(ns, AF_INET6, SOCK_DGRAM, 0);
    if (!sock.Valid()) return sock;
    // Best effort: the option needs CAP_NET_ADMIN, and without it the socket keeps its default
    // buffer.
    if (receiveBuffer > 0) ::setsockopt(sock.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_any;
    if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return UniqueFd();
    return sock;
}

// The socket is bound before the thread starts, so packets sent once the constructor returns are
// queued, up to the 8 MiB asked for. The quiet second also starts here: a first packet that comes
// later is not counted.
Heard6::Heard6(int ns, std::uint16_t port) : sock_(Listener6(ns, port, 8 << 20)) {
    if (sock_.Valid())
        thread_ = std::thread([this] {
            magic::ReceiveUntilQuiet(sock_.Get(), std::chrono::seconds(1), [this](const magic::Datagram& d) {
                if (const auto mac = magic::MacIn(d.bytes)) ++macs_[magic::MacText(*mac)];
            });
        });
}

// Destroying a joinable std::thread would terminate the program, and the thread still uses the
// members.
Heard6::~Heard6() {
    if (thread_.joinable()) thread_.join();
}

// The map has no lock; joining first is what makes reading it safe. A second call finds nothing to
// join and returns the same counts.
std::map<std::string, int> Heard6::Macs() {
    if (thread_.joinable()) thread_.join();
    return macs_;
}

// The number is written in hex: 0xff03 gives "fd00:214::ff03".
std::string SubnetHost(int n) {
    char text[48];
    std::snprintf(text, sizeof text, "fd00:214::%x", n);
    return text;
}

std::string SilentRoutedHost(int n) {
    char text[48];
    std::snprintf(text, sizeof text, "fd00:221::%x", n);
    return text;
}

Echo6Responder::Echo6Responder(std::map<std::string, testnet::Script> scripts) {
    for (auto& [address, script] : scripts) scripts_[Canonical(address)] = std::move(script);
    testnet::Lab& lab = testnet::Lab::Get();
    if (!lab.Ready()) return;
    socket_ = testnet::SocketIn(lab.ScriptNamespace(), AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    if (!socket_.Valid()) return;
    icmp6_filter filter{};
    // Block first, then pass one type: the reverse order would block echo requests too.
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
    const int on = 1;
    if (::setsockopt(socket_.Get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0 ||
        ::setsockopt(socket_.Get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0)
        return;
    // Started last, once the scripts and socket options are in place; the scripts are read without
    // change from then on.
    ok_ = thread_.Start(socket_.Get(), [this] { return SendDueReplies(); }, [this] { ReadRequests(); });
}

int Echo6Responder::Seen(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = counts_.find(Canonical(address));
    return found == counts_.end() ? 0 : found->second;
}

void Echo6Responder::Respond(const std::uint8_t* data, std::size_t len, const in6_addr& from, const in6_addr& to) {
    // A raw ICMPv6 socket delivers no IPv6 header, so byte 0 is the type. The faults below write
    // up to byte 7, hence the minimum of 8.
    if (len < 8 || data[0] != ICMP6_ECHO_REQUEST || data[1] != 0) return;
    const std::string destination = Canonical(to);
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the script is looked up, so Seen also reports requests to silent addresses.
    // The first request has ordinal 1.
    const int ordinal = ++counts_[destination];
    const auto script = scripts_.find(destination);
    if (script == scripts_.end()) return;
    const Clock::time_point now = Clock::now();
    for (const testnet::Answer& answer : script->second(ordinal)) {
        for (int copy = 0; copy < answer.copies; ++copy) {
            Pending reply;
            // With a delay of 50 ms, a spacing of 10 ms and 3 copies, replies fall due at 50, 60
            // and 70 ms.
            reply.at = now + answer.delay + copy * answer.spacing;
            reply.to = from;
            reply.from = to;
            // A group's request is answered from an address of one's own,
            // as a host's kernel does.
            if (to.s6_addr[0] == 0xff) ::inet_pton(AF_INET6, kScriptAddress, &reply.from);
            // Comes after the group case so that the wrong sender wins there too.
            if (answer.fault == testnet::Answer::Fault::WrongSource)
                ::inet_pton(AF_INET6, kScriptOther, &reply.from);
            reply.message.assign(data, data + len);
            reply.message[0] = ICMP6_ECHO_REPLY;
            reply.message[2] = reply.message[3] = 0;  // the kernel computes it
            // Bytes 4-5 hold the identifier and 6-7 the sequence, high byte first; flipping the
            // lowest bit turns 0x1234 into 0x1235.
            switch (answer.fault) {
            case testnet::Answer::Fault::WrongIdentifier: reply.message[5] ^= 0x01; break;
            case testnet::Answer::Fault::WrongSequence: reply.message[7] ^= 0x01; break;
            case testnet::Answer::Fault::WrongType: reply.message[0] = ICMP6_DST_UNREACH; break;
            case testnet::Answer::Fault::WrongCode: reply.message[1] = 1; break;
            default: break;
            }
            pending_.push_back(std::move(reply));
        }
    }
}

int Echo6Responder::SendDueReplies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return testnet::SendDue(pending_, [this](Pending& p) {
        // The sender named through IPV6_PKTINFO: any of the namespace's
        // addresses, the wrong one for a fault.
        sockaddr_in6 dest{};
        dest.sin6_family = AF_INET6;
        dest.sin6_addr = p.to;
        SendWithPacketInfo(socket_.Get(), p.message.data(), p.message.size(), reinterpret_cast<const sockaddr*>(&dest),
                           sizeof dest, 0, &p.from);
    });
}

void Echo6Responder::ReadRequests() {
    std::vector<std::uint8_t> buffer(2048);
    for (;;) {
        sockaddr_in6 from{};
        iovec data{buffer.data(), buffer.size()};
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))];
        // Rebuilt for each datagram, because recvmsg overwrites the name and control lengths with
        // what it received.
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket_.Get(), &message, MSG_DONTWAIT);
        // Nothing left to read ends the drain and gives the thread back.
        if (n <= 0) break;
        in6_addr to{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO)
                std::memcpy(&to, &reinterpret_cast<const in6_pktinfo*>(CMSG_DATA(c))->ipi6_addr, sizeof to);
        // Called without the mutex held, since Respond locks it itself and std::mutex is not
        // recursive.
        Respond(buffer.data(), static_cast<std::size_t>(n), from.sin6_addr, to);
    }
}

}  // namespace lab6
