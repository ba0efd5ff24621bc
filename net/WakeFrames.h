#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "inventory/Ipv4.h"
#include "inventory/WakePacket.h"
#include "net/ProbeHelperProtocol.h"
#include "net/WakePacer.h"

// The Wake-on-LAN Ethernet frame: to ff:ff:ff:ff:ff:ff, EtherType 0x0842, the
// magic packet (and its password) as the payload, with no IP or UDP header,
// for machines behind a network that drops IP broadcasts or that have no IPv4
// configuration while asleep. Only a packet socket sends it, and only the
// probe helper keeps one (opened at start while the program held
// CAP_NET_RAW): the program asks it for frames by card, MAC and password.

// The helper's side: one frame for each of `frames` out of its card on
// `packetSocket` (AF_PACKET), paced as a wake pass is; the errno of each, 0
// when it left. A card that is gone (ENODEV), down (ENETDOWN), loopback or
// not Ethernet (EOPNOTSUPP) gets nothing. A full queue is waited out for a
// second at most. No socket (-1): EPERM for each.
std::vector<std::int32_t> SendWakeFrames(int packetSocket, const std::vector<probe_helper::Frame>& frames,
                                         const WakePacing& pacing = {});

// The program's side: the cards a frame leaves by, as the datagram's copies
// would: the card named, else each card that can broadcast for
// 255.255.255.255, else the one the route to `to` leaves by. Empty, with
// *error set (ENODEV: no card of that name; ENETUNREACH: no way out), when
// there is none.
std::vector<unsigned> FrameCards(const std::optional<Ipv4Bytes>& to, const WakeVia& via, int* error);
