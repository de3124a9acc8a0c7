// The station search over this computer's own subnets: hint, ARP-table candidates, sweeps, each
// confirmed by a parallel TCP check of the PH16 port and a "get info.model" answer.
#pragma once

#include <cstdint>
#include <vector>

#include "PhantomBridge.h"
#include "link/interfaces.h"

// Candidates checked at once, each batch with its own time-out window.
inline constexpr size_t kConnectBatch = 128;

// Connects to port 7115 of every candidate (in batches of kConnectBatch, one poll each),
// then asks the responders, in candidate order, for their model; the first whose answer
// contains "Phantom" is written to found.
bool first_phantom(const std::vector<uint32_t>& candidates, int timeoutMs, uint32_t& found);

// Records a found station in device, g_stationIP and g_lastInterface (empty when null).
void finish_discover(PhantomDevice* device, uint32_t stationIp, const char* interfaceName);

// The entries of a neighbour table worth checking on this interface record: inside its
// subnet, neither its own address nor the subnet's network or broadcast address.
std::vector<uint32_t> arp_table_candidates(const std::vector<uint32_t>& neighbours,
                                           const LocalInterface& record);

// The hosts swept on this interface record: its subnet when that is a /22 or longer,
// else the /24 around its own address; host numbers 1 to size - 2, without its own address.
std::vector<uint32_t> sweep_hosts(const LocalInterface& record);
