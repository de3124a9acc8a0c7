// The kernel filter every capture socket carries, for the application's own sockets and
// for those the privileged helper keeps. Header only: the helper builds without the core.
#pragma once

#include <linux/filter.h>
#include <net/if_arp.h>

#include <array>
#include <cstdint>

namespace platform {

// Passes whole frames of etherType that arrive on interface ifindex over an Ethernet link,
// and drops everything else. The link type and the interface are checked before the
// EtherType bytes are read: on a link without an Ethernet header (tun, WireGuard) bytes
// 12-13 are part of an IP address, and a socket bound again elsewhere must still see
// nothing.
inline std::array<sock_filter, 8> ether_type_filter(uint16_t etherType, uint32_t ifindex) {
    return {{
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_HATYPE)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 5, ARPHRD_ETHER},
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_IFINDEX)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, ifindex},
        {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},  // EtherType
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, etherType},
        {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFFu},  // keep the whole frame
        {BPF_RET | BPF_K, 0, 0, 0},            // drop
    }};
}

}  // namespace platform
