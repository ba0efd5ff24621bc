#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "inventory/Machines.h"
#include "net/EchoAccess.h"

// Machines that had to wait for room in the kernel's neighbour table before
// they could be asked, and the address (network order) of the first.
struct TableWait {
    std::size_t machines = 0;
    std::uint32_t first = 0;
};

// What a blocking probe of either system found: one answer per target, and
// with them what the caller may have to tell about them (why machines are
// unknown, what held the probe up).
struct ProbeReport {
    std::vector<ProbeAnswer> answers;
    EchoAccess echo;   // whether echo requests could be sent, and if not why
    TableWait waited;  // Linux only: Windows keeps no such table
    TableWait waited6; // the same of the IPv6 table (its first left 0)
};
