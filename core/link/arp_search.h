// The searches on one wired port at the Ethernet level: the station on any subnet
// (phantom_find_on_link) and a free address next to it (phantom_pick_local_ip).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/interfaces.h"

// One range of ARP probes: prefix | 1 .. prefix | 254 for the port's own /24, the whole
// /16 above prefix for the fixed prefixes.
struct ProbePrefix {
    uint32_t prefix = 0;  // host byte order
    bool ownSlash24 = false;
};

// The probe ranges for interfaceName, in order: the /24 of each of its own addresses,
// then 100.100.0.0, 192.168.0.0, 172.16.0.0 and 10.0.0.0 as /16s.
std::vector<ProbePrefix> probe_prefixes(const std::string& interfaceName,
                                        const std::vector<LocalInterface>& inventory);

// The last octets tried for this computer next to a station whose last octet is last:
// last + 1, last - 1, last + 2, last - 2, ... up to 40 away, skipping anything outside 1..254.
std::vector<int> pick_candidates(int last);
