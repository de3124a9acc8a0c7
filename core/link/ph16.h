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
// socket or -1. The caller closes it. A stop request (see link/station_wait.h) ends the
// wait for the connection.
int tcp_connect(const char* ip, int port, int timeoutSeconds);

// Puts a reply together from the bytes as they arrive: complete lines, CRs dropped, each
// ending in one LF, continuation backslashes kept; a reply ends with the first line that
// does not end in a continuation backslash. A line or a reply beyond its cap is refused.
class Ph16ReplyAssembler {
  public:
    enum class Step { More, Done, TooLong };

    explicit Ph16ReplyAssembler(std::string& reply, std::size_t maxLine = kPh16MaxLine,
                                std::size_t maxReply = kPh16MaxReply);
    // Takes the next byte of the reply; after Done or TooLong nothing more may be added.
    Step add(char byte);

  private:
    std::string& reply_;
    std::string current_;
    std::size_t maxLine_;
    std::size_t maxReply_;
};

// Sends command + CR LF and reads the reply: complete lines, CRs dropped, each ending in
// one LF, continuation backslashes kept. False when the send was short, or the reply did
// not end (no line, half a line, or a last line ending in a continuation backslash) within
// the socket's receive time-out, before the station closed, or before a stop request. A
// failed exchange shuts the connection down: the rest of its reply would otherwise answer
// the next command.
bool ph16_command(int sock, const std::string& command, std::string& reply);

// The value of key in a reply (empty when absent); outer double quotes removed.
std::string ph16_value(const std::string& text, const std::string& key);

// "get path" and the value of the path's last component; empty on failure or "ERR".
std::string get_leaf(int sock, const std::string& path);
// The same, also telling a failed exchange (the connection is then of no further use)
// apart from an empty or "ERR" answer.
std::string get_leaf(int sock, const std::string& path, bool& exchangeFailed);
