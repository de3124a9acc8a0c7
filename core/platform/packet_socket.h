// Raw Ethernet capture and send for one interface and one EtherType (Linux: AF_PACKET).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The one place a packet socket is opened, so a privileged opener can be swapped in.
// Binds to the interface, attaches a kernel filter that passes only etherType, does not
// capture own transmissions. Returns the descriptor or -1 (errno set).
int open_packet_socket(const std::string& interfaceName, uint16_t etherType);

}  // namespace platform
