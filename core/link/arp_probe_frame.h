// The ARP probe frame: a broadcast request with sender 0.0.0.0. Header only: the privileged
// helper, which sends the probes for an application without raw sockets, builds it too.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

// The 60-byte broadcast request for target (host order) with sender ownMac / 0.0.0.0.
inline std::array<uint8_t, 60> build_arp_probe(const uint8_t ownMac[6], uint32_t target) {
    std::array<uint8_t, 60> f{};
    std::memset(f.data(), 0xFF, 6);        // broadcast
    std::memcpy(f.data() + 6, ownMac, 6);  // source
    f[12] = 0x08;                          // EtherType ARP
    f[13] = 0x06;
    f[14] = 0x00;  // hardware type Ethernet
    f[15] = 0x01;
    f[16] = 0x08;  // protocol type IPv4
    f[17] = 0x00;
    f[18] = 6;
    f[19] = 4;
    f[20] = 0x00;  // request
    f[21] = 0x01;
    std::memcpy(f.data() + 22, ownMac, 6);  // sender hardware address
    // sender protocol address 0.0.0.0 and target hardware address zero: already zero
    f[38] = static_cast<uint8_t>(target >> 24);
    f[39] = static_cast<uint8_t>(target >> 16);
    f[40] = static_cast<uint8_t>(target >> 8);
    f[41] = static_cast<uint8_t>(target);
    return f;
}
