#pragma once

// IPv6 in the private test network (the lab of TestNet.h, whose links carry
// these addresses too): the addresses, and a responder that answers ICMPv6
// echo requests in the script namespace as scripted.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestNet.h"
#include "net/NetAddress.h"
#include "net/NetTarget.h"

namespace lab6 {

inline constexpr const char* kOwnAddress = "fd00:213:7::1";
inline constexpr const char* kPeerAddress = "fd00:213:7::2";   // the peer's kernel answers
inline constexpr const char* kPeerLinkLocal = "fe80::b%rfA";  // the same machine by its link-local address
inline constexpr const char* kOwnLinkLocal = "fe80::a%rfA";
inline constexpr const char* kSilentAddress = "fd00:213:7::50";  // permanent neighbour, a MAC nobody owns
inline constexpr const char* kRoutedAwake = "fd00:99::2";       // the peer, behind itself as router
inline constexpr const char* kAllNodes = "ff02::1%rfA";         // the peer and we answer it
inline constexpr const char* kScriptSide = "fd00:213:8::1";
inline constexpr const char* kScriptAddress = "fd00:213:8::2";
inline constexpr const char* kScriptOther = "fd00:213:8::3";  // a wrong sender for faults

// "fd00:213:8::<n>", n in 10..29: answered as scripted by Echo6Responder.
inline std::string ScriptHost(int n) { return "fd00:213:8::" + std::to_string(n); }

// The n-th address of the sleeping /64 on rfE, n in 2..0xfeff asleep; from
// kFirstAwakeInSubnet to kLastAwakeInSubnet the peer answers (NDP and echo).
inline constexpr int kFirstAwakeInSubnet = 0xff00;
inline constexpr int kLastAwakeInSubnet = 0xff03;
std::string SubnetHost(int n);

// The n-th silent machine behind the router nobody owns.
std::string SilentRoutedHost(int n);

inline NetAddress Address(const std::string& text) { return ReadNetAddress(text).value_or(NetAddress{}); }

// A UDP socket bound to [::]:port, in the namespace given (-1: this one),
// with `receiveBuffer` bytes to hold a long pass unread.
UniqueFd Listener6(int ns, std::uint16_t port, int receiveBuffer = 0);

// The magic packets that reach `port` in a namespace of the lab, how many
// of each MAC ("aa:bb:cc:dd:ee:ff"), until none has come for a second.
class Heard6 {
public:
    Heard6(int ns, std::uint16_t port);
    ~Heard6();
    Heard6(const Heard6&) = delete;
    Heard6& operator=(const Heard6&) = delete;
    bool Ok() const { return sock_.Valid(); }
    // Waits for the quiet second that ends the count.
    std::map<std::string, int> Macs();

private:
    UniqueFd sock_;
    std::map<std::string, int> macs_;
    std::thread thread_;
};

// Answers ICMPv6 echo requests in the script namespace from user space, as
// scripted per destination address (testnet::Answer: delay, copies, faults
// of identifier, sequence, source, type and code; a request to a group,
// "ff02::1", is answered from kScriptAddress; the kernel fills every
// ICMPv6 checksum in, so a bad one cannot be scripted); addresses without a
// script stay silent.
class Echo6Responder {
public:
    explicit Echo6Responder(std::map<std::string, testnet::Script> scripts);
    Echo6Responder(const Echo6Responder&) = delete;
    Echo6Responder& operator=(const Echo6Responder&) = delete;

    bool Ok() const { return ok_; }
    // Requests seen, by destination.
    int Seen(const std::string& address) const;

private:
    struct Pending {
        std::chrono::steady_clock::time_point at;
        in6_addr from{};
        in6_addr to{};
        std::vector<std::uint8_t> message;
    };
    int SendDueReplies();
    void ReadRequests();
    void Respond(const std::uint8_t* data, std::size_t len, const in6_addr& from, const in6_addr& to);

    bool ok_ = false;
    std::map<std::string, testnet::Script> scripts_;  // by canonical text
    UniqueFd socket_;
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::vector<Pending> pending_;
    testnet::ResponderThread thread_;
};

}  // namespace lab6
