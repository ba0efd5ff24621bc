#pragma once

#include <cstddef>
#include <cstdint>

// What the process may do, kept as small as the probe allows.

// Raises the soft limit on open descriptors to the hard one: every TCP knock
// in flight holds a socket, and the common soft limit of 1,024 is far below
// what a list of thousands of machines needs. True when the soft limit now
// equals the hard one. Call once at start, before any thread is made.
bool RaiseDescriptorLimit();

// Clears the effective capability set (and the ambient one) of the calling
// thread, keeping the permitted set: a binary given cap_net_raw+ep then holds
// CAP_NET_RAW only while an echo socket is being opened (as ping does). Call
// at start, before any thread is made, so that every thread inherits the
// empty set. True when the effective set is empty afterwards.
bool DropEffectiveCapabilities();

// Takes CAP_NET_RAW and CAP_NET_ADMIN out of every set of the calling
// thread (effective, permitted, inheritable, ambient) so that they cannot
// come back: call at start, after RawSockets::OpenAtStart and before any
// thread is made or any library that reads the environment is loaded. True
// when neither is permitted afterwards.
bool DropNetCapabilitiesForGood();

// Raises CAP_NET_RAW and CAP_NET_ADMIN, those of them that are permitted,
// in the effective set of the calling thread for its own lifetime, then puts
// the set back as it was. Around opening echo sockets (raw ones, forced
// buffer sizes) only. Capabilities are per thread: it must end on the thread
// that made it.
class ScopedNetCapabilities {
public:
    ScopedNetCapabilities();
    ~ScopedNetCapabilities();
    ScopedNetCapabilities(const ScopedNetCapabilities&) = delete;
    ScopedNetCapabilities& operator=(const ScopedNetCapabilities&) = delete;

private:
    bool raised_ = false;
    std::uint32_t saved_[2] = {0, 0};  // the effective set before
};

// Whether CAP_NET_RAW is in the permitted set: the process may open raw
// sockets, so they must be opened apart from it (ProbeHelper).
bool NetRawPermitted();

// Descriptors this process has open now; 0 when /proc cannot tell.
std::size_t OpenDescriptorCount();

// How many TCP knocks a batch keeps in flight at most: half of what the
// soft descriptor limit leaves free now, so that the rest of the program
// keeps room; at least a few, at most a few thousand.
std::size_t KnockRoom();
