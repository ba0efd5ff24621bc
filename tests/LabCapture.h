#pragma once
// What the lab tests that run the program or catch its wake frames share:
// the program run with its output kept, frames caught at a card, and bytes
// written as hex.
#include <fcntl.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestNet.h"

extern char** environ;

namespace labcapture {

using nettest::Bytes;

// Two hex digits a byte: "ffff" is {0xFF, 0xFF}.
inline Bytes Hex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// Where a run's standard error goes: kept in Ran::err, or to the test's own.
enum class Errors { Kept, Shown };

// `argvText` run to its end (its first word looked up in PATH when it has no
// slash), its standard output kept in a file of `folder`.
inline Ran RunProgram(const std::filesystem::path& folder, std::vector<std::string> argvText,
                      Errors errors = Errors::Kept) {
    const std::filesystem::path out = folder / "out", err = folder / "err";
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errors == Errors::Kept)
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Ran ran;
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&files);
    ran.out = Slurp(out);
    if (errors == Errors::Kept) ran.err = Slurp(err);
    return ran;
}

// Every wake frame (EtherType 0x0842) that arrives at `card`, caught in the
// namespace `ns` (-1: our own) by a packet socket bound to that card alone.
inline UniqueFd FrameCapture(int ns, const char* card) {
    UniqueFd sock = ns < 0 ? UniqueFd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x0842)))
                           : testnet::SocketIn(ns, AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x0842));
    if (!sock.Valid()) return sock;
    ifreq request{};
    std::strncpy(request.ifr_name, card, IFNAMSIZ - 1);
    if (::ioctl(sock.Get(), SIOCGIFINDEX, &request) != 0) return UniqueFd();
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(0x0842);
    at.sll_ifindex = request.ifr_ifindex;
    if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return UniqueFd();
    return sock;
}

// The frames caught, whole, until none has come for a while.
inline std::vector<Bytes> Caught(int fd) {
    std::vector<Bytes> frames;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 300) != 1) return frames;
        Bytes frame(2048);
        const ssize_t n = ::recv(fd, frame.data(), frame.size(), MSG_DONTWAIT);
        if (n < 0) continue;
        frame.resize(static_cast<std::size_t>(n));
        frames.push_back(std::move(frame));
    }
}

}  // namespace labcapture
