// ARP at the Ethernet level: probes with sender 0.0.0.0 and the senders heard in reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/arp_probe_frame.h"

// The hardware-address prefix of Vision Research equipment, the station included.
inline constexpr uint8_t kVisionResearchOUI[3] = {0x00, 0x13, 0x42};

// One sender seen in ARP traffic.
struct ArpHit {
    uint32_t ip = 0;  // sender protocol address, host byte order, never 0
    uint8_t mac[6] = {};
};

// A hit whose hardware address begins with kVisionResearchOUI.
bool is_station_hit(const ArpHit& hit);


// Adds the sender of one captured ARP frame to hits: frames shorter than 42 bytes, our
// own, and senders 0.0.0.0 are ignored, and an (address, hardware address) pair already
// present is not added again. The list stops growing at kMaxArpHits.
void arp_note_frame(const uint8_t* frame, size_t length, const uint8_t ownMac[6],
                    std::vector<ArpHit>& hits);
inline constexpr size_t kMaxArpHits = 4096;

// Opens a non-blocking capture of the ARP frames arriving on the interface (the host's
// own transmissions are not captured) and sizes buffer for one read. -1 on failure.
int bpf_open_arp(const char* interfaceName, std::vector<uint8_t>& buffer);

// Writes one probe for target (host order). A failed write goes unnoticed.
void arp_send_probe(int fd, const uint8_t ownMac[6], uint32_t target);

// Drains every pending captured frame into hits.
void arp_collect(int fd, std::vector<uint8_t>& buffer, const uint8_t ownMac[6],
                 std::vector<ArpHit>& hits);
