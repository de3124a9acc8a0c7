// Inventory of the local IPv4 interfaces, fastest first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LocalInterface {
    std::string name;
    uint32_t addr = 0;      // host byte order
    uint32_t mask = 0;      // host byte order
    uint64_t baudrate = 0;  // bits per second, 0 when unknown
};

// Honours REELBAY_INTERFACES (comma-separated names; set and empty means none).
std::vector<LocalInterface> list_interfaces();
// False for a name REELBAY_INTERFACES leaves out (the searches never touch such a port).
bool interface_allowed(const std::string& name);
bool iface_mac(const char* name, uint8_t mac[6]);
bool ip_in_local_subnet(uint32_t ip);
std::string interface_for_station();

// An IPv4 address in host byte order as "a.b.c.d".
std::string dotted_ipv4(uint32_t ip);

// The pieces of phantom_describe_interfaces: "1000Mb", "2500Mb", "10G" (4 Gb/s and up) ...
std::string interface_speed_label(uint64_t baudrate);
// ... and "en7 169.254.12.5/16 10G; en0 192.168.1.20/24 1000Mb".
std::string describe_interfaces(const std::vector<LocalInterface>& interfaces);
