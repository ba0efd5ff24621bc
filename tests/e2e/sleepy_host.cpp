// A sleeping machine for the end-to-end test, run inside a network namespace
// of its own: it ignores ping until a magic packet for its MAC arrives on UDP
// port 9 (or PORT), with PASSWORD (hex, six or four bytes) after it where one
// is given, as a card with a SecureOn password set wants it; then it "boots"
// after a delay and answers ping from then on.
//
//   sleepy_host MAC BOOT_SECONDS WAIT_SECONDS [PORT [PASSWORD]]
//
// Prints "listening" once the socket is bound, one "received" line per
// datagram (length, source, destination, bytes in hex), "magic packet" for
// the one that matches byte for byte, and "awake" once echo replies are back
// on. Exits 0 after that, 1 when no matching packet came within WAIT_SECONDS,
// 2 on a setup error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "MagicListener.h"

namespace {

// Per namespace: the kernel's echo replies are this host's "power".
constexpr const char* kEchoIgnore = "/proc/sys/net/ipv4/icmp_echo_ignore_all";

bool WriteEchoIgnore(const char* value) {
    FILE* f = std::fopen(kEchoIgnore, "w");
    if (!f) return false;
    const bool ok = std::fputs(value, f) >= 0;
    return std::fclose(f) == 0 && ok;
}

bool ParseMac(const char* text, magic::Mac& mac) {
    unsigned v[6];
    char tail;
    if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(v[i]);
    return true;
}

std::string Hex(const unsigned char* data, std::size_t len) {
    std::string out;
    char byte[3];
    for (std::size_t i = 0; i < len; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        out += byte;
    }
    return out;
}

int Fail(const char* what) {
    std::printf("error: %s: %s\n", what, std::strerror(errno));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    magic::Mac mac{};
    if (argc < 4 || argc > 6 || !ParseMac(argv[1], mac)) {
        std::fprintf(stderr, "usage: sleepy_host aa:bb:cc:dd:ee:ff BOOT_SECONDS WAIT_SECONDS [PORT [PASSWORD]]\n");
        return 2;
    }
    const int bootSeconds = std::atoi(argv[2]);
    const int waitSeconds = std::atoi(argv[3]);
    const int port = argc > 4 ? std::atoi(argv[4]) : 9;
    const std::string password = argc > 5 ? argv[5] : "";

    if (!WriteEchoIgnore("1")) return Fail("switching echo replies off");

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail("socket");
    // The destination address tells a broadcast from a packet sent to us alone.
    if (port <= 0 || port > 65535 || !magic::Listen(fd, "0.0.0.0", static_cast<std::uint16_t>(port)))
        return Fail("listening on its port");
    std::printf("listening\n");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::printf("no magic packet within %d s\n", waitSeconds);
            return 1;
        }
        // Room for more than a magic packet, so a longer datagram shows its true length.
        int error = 0;
        const std::optional<magic::Datagram> got = magic::Receive(fd, left, &error);
        if (!got) {
            if (error == 0 || error == EINTR) continue;
            errno = error;
            return Fail("recvmsg");
        }
        char dst[INET_ADDRSTRLEN] = "?";
        if (got->to != 0) ::inet_ntop(AF_INET, &got->to, dst, sizeof dst);
        char src[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &got->from, src, sizeof src);
        std::printf("received %zu bytes from %s:%u to %s: %s\n", got->size, src, got->fromPort, dst,
                    Hex(got->bytes.data(), got->bytes.size()).c_str());
        // The magic packet, then the password: byte for byte, nothing more.
        const std::size_t tail = password.size() / 2;
        const bool whole = got->size == magic::kPacketSize + tail && got->bytes.size() == got->size;
        if (whole && magic::MacIn(got->bytes.data(), magic::kPacketSize) == mac &&
            Hex(got->bytes.data() + magic::kPacketSize, tail) == password) {
            std::printf("magic packet for %s\n", argv[1]);
            break;
        }
        std::printf("not a magic packet for %s\n", argv[1]);
    }
    ::close(fd);

    std::this_thread::sleep_for(std::chrono::seconds(bootSeconds));
    if (!WriteEchoIgnore("0")) return Fail("switching echo replies on");
    std::printf("awake\n");
    return 0;
}
