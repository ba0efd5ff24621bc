#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/UniqueFd.h"

// Raw ICMP sockets opened once at start, while CAP_NET_RAW (from setcap or
// root) is still held, and lent to the probe's batches after the capability
// has been dropped for good, as ping keeps the one raw socket it opened
// first. Nothing loaded later (a Qt plugin, a theme, a library named by the
// environment) can then open a raw or packet socket of its own.
class RawEchoSockets {
public:
    // Up to `count` raw echo sockets, with the capabilities that are
    // permitted raised meanwhile; none where a ping socket opens (it needs no
    // right, so no raw one is ever wanted) or where raw ones are refused.
    // Their receive and send buffers are made `bufferBytes` large now, as
    // forcing them later would need CAP_NET_ADMIN.
    static std::shared_ptr<RawEchoSockets> OpenAtStart(std::size_t count, int bufferBytes);

    // How many were opened at start: 0 means the probe opens its own.
    std::size_t Held() const { return held_; }
    // One socket, or none while all are lent (batches running side by side).
    UniqueFd Lend();
    // Back from a batch; it stops receiving until lent again.
    void Return(UniqueFd socket);

private:
    std::mutex mutex_;
    std::vector<UniqueFd> free_;
    std::size_t held_ = 0;
};
