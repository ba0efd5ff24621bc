#pragma once

// Confines the probe helper once its raw sockets are open: every capability
// out of every set (the bounding set too, where the process may change it),
// no new privileges ever (no set-user-ID or file capabilities through an
// exec), not dumpable, and a seccomp filter that lets through only the calls
// the probe's loop makes: memory, time, the descriptors it has, new IPv4 and
// routing sockets (never a packet or raw one; without the capability the
// kernel would refuse them anyway), files opened for reading only, and of
// ioctl only the questions about a card. Anything else fails with EPERM.
// True when all of it is in place.
bool ConfineProbeHelper();
