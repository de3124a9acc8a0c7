// PH16: the station's line-oriented command channel on TCP port 7115.
#pragma once

#include <cstddef>
#include <string>

constexpr int kPh16Port = 7115;
constexpr int kDataPort = 7116;

// A reply line or a whole reply that never ends must not grow without bound.
constexpr std::size_t kPh16MaxLine = 64 * 1024;
constexpr std::size_t kPh16MaxReply = 1024 * 1024;

// Connects to ip:port with send and receive time-outs of timeoutSeconds. Returns the
// socket or -1. The caller closes it.
int tcp_connect(const char* ip, int port, int timeoutSeconds);

// Sends command + CR LF and reads the reply: complete lines, CRs dropped, each ending in
// one LF, continuation backslashes kept. False when the send was short or no complete
// line arrived.
bool ph16_command(int sock, const std::string& command, std::string& reply);

// The value of key in a reply (empty when absent); outer double quotes removed.
std::string ph16_value(const std::string& text, const std::string& key);

// "get path" and the value of the path's last component; empty on failure or "ERR".
std::string get_leaf(int sock, const std::string& path);
// The same, also telling a failed exchange (the connection is then of no further use)
// apart from an empty or "ERR" answer.
std::string get_leaf(int sock, const std::string& path, bool& exchangeFailed);
