// Packet sockets for a process that may not open them itself: asks the small privileged
// helper reelbay-netcap (installed with CAP_NET_RAW by the fast-transfer set-up) to open
// one and hand it over through a socket pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Where the helper may be, in the order tried: the package's libexec folder (so that a
// package update takes effect at once), the copy the fast-transfer set-up installs
// (/usr/local/libexec/reelbay), and beside this program's binaries (<dir of the
// executable>/../libexec/reelbay, a build tree).
std::vector<std::string> netcap_helper_paths();

// A packet socket for etherType (0x88B7 or 0x0806 only) bound to interfaceName, from the
// first helper that gives one. It carries the helper's locked filter for that EtherType;
// the receive buffer is asked for as receiveBufferBytes (within the system limit) and
// anything already queued is discarded. Returns the descriptor or -1 with errno set
// (EPERM when no helper could help).
int netcap_open_packet_socket(const std::string& interfaceName, uint16_t etherType,
                              int receiveBufferBytes);

// Runs one helper at HELPERPATH and returns the socket it hands over, checked to be a
// raw packet socket, or -1 (errno set).
int netcap_receive_socket(const std::string& helperPath, const std::string& interfaceName,
                          uint16_t etherType);

}  // namespace platform
