// The system's interface list, as the link layer needs it (Linux: getifaddrs and sysfs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of an interface that is up and running, neither loopback nor
// point-to-point, and has a netmask; in the system's enumeration order.
struct Ipv4Entry {
    std::string name;
    uint32_t addr = 0;  // host byte order
    uint32_t mask = 0;  // host byte order
};

// Fills out with the usable IPv4 entries. False (out empty) when the list cannot be read.
bool usable_ipv4_entries(std::vector<Ipv4Entry>& out);

// Reported link speed in bits per second; 0 when the interface does not know it.
uint64_t link_speed_bps(const std::string& name);

// The 6-byte hardware address of the Ethernet interface of that name (the last
// link-layer entry seen wins). False when there is none or the list cannot be read.
bool ethernet_address(const std::string& name, uint8_t mac[6]);

// The interface's MTU in bytes; 0 when it cannot be read.
int link_mtu(const std::string& name);

// True only when the interface exists, is up and the kernel reports carrier (lower up).
bool link_active(const std::string& name);

}  // namespace platform
