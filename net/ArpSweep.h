#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "net/LinkSweep.h"

// Machines on one of this computer's links asked by ARP directly, as
// arp-scan does, before any echo request: a sleeping machine answers no ARP,
// so one that stays silent is asleep without ever taking an entry in the
// kernel's neighbour table (which holds about a thousand for the whole
// computer and would hold a large fleet up for seconds per thousand). Needs a
// packet socket, which only raw rights give (see KeptRawSockets).
//
// Driven as every LinkSweep is; the verdicts say answered ARP or not.
class ArpSweep final : public LinkSweep {
public:
    // `packet`: an AF_PACKET SOCK_DGRAM socket for ETH_P_ARP, used, not
    // owned. `addresses` in network order; 0 for a text that named none.
    ArpSweep(int packet, const std::vector<std::uint32_t>& addresses, const Options& options);
    ArpSweep(int packet, const std::vector<std::uint32_t>& addresses);

private:
    struct Link {
        int index = 0;
        std::uint32_t address = 0;  // ours, the requests' sender, network order
        std::uint8_t mac[6] = {};
    };
    void Read() override;
    bool Send(const Asked& asked) override;

    std::vector<std::uint32_t> addresses_;
    std::vector<Link> links_;
    std::unordered_map<std::uint32_t, std::size_t> byAddress_;  // the asked one's number
};
