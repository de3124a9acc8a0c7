// Raw Ethernet capture and send for one interface and one EtherType (Linux: AF_PACKET).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A packet socket of this process (which needs CAP_NET_RAW; without it captures go
// through the helper, netcap_client.h). Binds to the interface, attaches in the kernel the
// filter that passes only frames of etherType arriving over Ethernet on that interface
// (whole frames) and drops the rest, does not capture the host's own transmissions, and asks for a receive buffer of up to receiveBufferBytes
// (forced past the system limit when permitted). Whole frames written to the socket go
// out unchanged, with the source address they carry. Returns the descriptor or -1 with
// errno set.
int open_packet_socket(const std::string& interfaceName, uint16_t etherType,
                       int receiveBufferBytes);

// A packet socket for sending whole Ethernet frames out of the interface: bound to it, it
// receives nothing. With bypassQdisc the frames skip the interface's queueing discipline.
// Returns the descriptor or -1 with errno set.
int open_packet_sender(const std::string& interfaceName, bool bypassQdisc);

// True when this process may open packet sockets at all (no interface needed).
bool packet_sockets_permitted();

// Discards the frames queued on the socket, at most a full receive buffer's worth: frames
// that keep arriving while it runs do not keep it running.
void drain_packet_socket(int fd);

}  // namespace platform
