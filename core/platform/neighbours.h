// The kernel's IPv4 neighbour (ARP) table, as the station search needs it.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// The IPv4 addresses of the neighbour table that have a resolved hardware address
// (host byte order, table order). False (out empty) when the table cannot be read.
bool resolved_ipv4_neighbours(std::vector<uint32_t>& out);

}  // namespace platform
