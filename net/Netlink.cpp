/*
 * Carries requests to the kernel's routing socket and walks through what comes back. A caller
 * opens the socket, builds a body with AppendAttribute, passes it to AskRouteSocket and takes each
 * answer apart with ForEachAttribute inside the callback. The sequence counter is shared by all
 * threads, the receive buffer by all calls on one thread. An answer points into that buffer, so it
 * must not be kept after the callback, nor may the callback call AskRouteSocket itself.
 */
#include "net/Netlink.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

UniqueFd OpenRouteSocket() {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.Valid()) return fd;
    // The kernel answers at once; the timeout only guards against a reply
    // that never comes.
    const timeval wait{0, 200000};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

bool AskRouteSocket(int netlink, std::uint16_t type, std::uint16_t flags, const std::vector<std::uint8_t>& body,
                    std::uint16_t answerType, const std::function<void(const nlmsghdr&)>& each, int* error) {
    static std::atomic<std::uint32_t> sequence{0};
    const auto fail = [error](int code) {
        if (error) *error = code;
        return false;
    };
    // The 16-byte message header comes first: a body of 12 bytes makes a request of 28.
    std::vector<std::uint8_t> request(NLMSG_LENGTH(body.size()));
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(request.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    header.nlmsg_seq = ++sequence;
    std::memcpy(request.data(), &header, sizeof header);
    std::copy(body.begin(), body.end(), request.begin() + NLMSG_HDRLEN);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(request.size()))
        return fail(errno);

    // NLM_F_DUMP is made of two bits, so both are compared; one of them alone does not make a
    // dump.
    const bool dump = (flags & NLM_F_DUMP) == NLM_F_DUMP;
    alignas(nlmsghdr) static thread_local char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(netlink, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // The receive timeout applies to each recv, not to the dump as a whole, and arrives here
        // as EAGAIN.
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            // An earlier call that gave up can leave its answers queued on the same socket; their
            // older number tells them apart.
            if (h->nlmsg_seq != header.nlmsg_seq) continue;  // a stale answer
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* refusal = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return fail(EIO);
                // The kernel sends the errno negated, and 0 as a plain acknowledgement, which
                // counts as success without calling `each`.
                return refusal->error == 0 ? true : fail(-refusal->error);
            }
            if (h->nlmsg_type == answerType) each(*h);
            // A plain request has one answer and no end of dump.
            if (!dump) return true;
        }
    }
}

void ForEachAttribute(const nlmsghdr& answer, std::size_t headerSize, const std::function<void(const rtattr&)>& each) {
    // Keeps the subtraction below from wrapping when the message is shorter than its own headers.
    if (answer.nlmsg_len < NLMSG_LENGTH(headerSize)) return;
    int left = static_cast<int>(answer.nlmsg_len - NLMSG_LENGTH(headerSize));
    const char* start = static_cast<const char*>(NLMSG_DATA(&answer)) + NLMSG_ALIGN(headerSize);
    for (auto* a = reinterpret_cast<const rtattr*>(start); RTA_OK(a, left); a = RTA_NEXT(a, left)) each(*a);
}

void AppendAttribute(std::vector<std::uint8_t>& body, std::uint16_t type, const void* data, std::size_t size) {
    const std::size_t at = body.size();
    // The space is padded to four bytes but rta_len is not: 6 bytes of data take 12 in the body
    // and state a length of 10. The body must already end on a four-byte boundary, as RequestBody
    // and this padding leave it.
    body.resize(at + RTA_SPACE(size));
    rtattr attribute{};
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    attribute.rta_type = type;
    std::memcpy(body.data() + at, &attribute, sizeof attribute);
    std::memcpy(body.data() + at + RTA_LENGTH(0), data, size);
}
