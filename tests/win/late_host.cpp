// Answers ping late, for the Windows probe's tests: run in a namespace whose
// kernel echo is off, it replies to each echo request for an address after
// DELAY milliseconds, each on a thread of its own so that one late answer
// holds back no other. With :COUNT it answers only the first COUNT requests
// to each address and ignores the rest. A range FIRST-LAST of addresses (in
// one /24) takes the same rule.
//
//   late_host ADDRESS[-LAST]=DELAY[:COUNT]...
//
// Prints "listening" once the socket is open, then "request ADDRESS at MS"
// for every echo request to an address it looks after, as it comes (MS: its
// milliseconds since the start).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::uint16_t Checksum(const std::uint8_t* data, std::size_t len) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (len % 2) sum += static_cast<std::uint32_t>(data[len - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// The request turned into its reply (same identifier, sequence and data),
// sent from the address that was asked so that it matches.
void Reply(int sock, sockaddr_in from, std::uint32_t to, std::vector<std::uint8_t>& icmp) {
    icmp[0] = 0;
    icmp[2] = icmp[3] = 0;
    const std::uint16_t sum = Checksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
    iovec data{icmp.data(), icmp.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* source = CMSG_FIRSTHDR(&message);
    source->cmsg_level = IPPROTO_IP;
    source->cmsg_type = IP_PKTINFO;
    source->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = to;
    std::memcpy(CMSG_DATA(source), &info, sizeof info);
    ::sendmsg(sock, &message, 0);
}

}  // namespace

struct Rule {
    int delay = 0;
    int count = -1;  // requests answered; -1 for all
    int seen = 0;
};

int main(int argc, char** argv) {
    std::map<std::uint32_t, Rule> rules;  // by destination, network order
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos) return 2;
        const std::string addresses = arg.substr(0, eq);
        Rule rule;
        rule.delay = std::atoi(arg.c_str() + eq + 1);
        if (const auto colon = arg.find(':', eq); colon != std::string::npos)
            rule.count = std::atoi(arg.c_str() + colon + 1);
        const auto dash = addresses.find('-');
        const std::uint32_t first = ntohl(::inet_addr(addresses.substr(0, dash).c_str()));
        const std::uint32_t last =
            dash == std::string::npos ? first : (first & ~0xFFu) | std::stoul(addresses.substr(dash + 1));
        for (std::uint32_t address = first; address <= last; ++address) rules[htonl(address)] = rule;
    }
    const auto started = std::chrono::steady_clock::now();
    const int sock = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (sock < 0) return 2;
    std::printf("listening\n");
    std::fflush(stdout);
    std::uint8_t packet[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(sock, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 20) continue;
        const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        if (static_cast<std::size_t>(n) < header + 8 || packet[header] != 8) continue;  // echo requests only
        std::uint32_t to = 0;
        std::memcpy(&to, packet + 16, 4);
        const auto rule = rules.find(to);
        if (rule == rules.end()) continue;
        char asked[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, packet + 16, asked, sizeof asked);
        const auto since = std::chrono::steady_clock::now() - started;
        std::printf("request %s at %lld\n", asked,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
        std::fflush(stdout);
        if (rule->second.count >= 0 && rule->second.seen++ >= rule->second.count) continue;
        const int wait = rule->second.delay;
        std::thread([sock, from, to, wait, copy = std::vector<std::uint8_t>(packet + header, packet + n)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            Reply(sock, from, to, copy);
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            std::printf("answered %s after %d ms\n", text, wait);
            std::fflush(stdout);
        }).detach();
    }
}
