// Feeds arbitrary station bytes through the PH16 reply reader (over a real socket pair,
// as a station would send them) and picks values from whatever reply comes out.
// Input: one byte n (the low 4 bits), n bytes of a key, then the bytes the station sends.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/ph16.h"

namespace {

// The keys the client looks up in real replies, plus the fuzzer's own.
const char* const kKeys[] = {"takes",  "ssrc", "size", "cnt", "res", "firstfr",
                             "lastfr", "name", "ox",   "w",   "vw",  "model"};

void check_value(const std::string& reply, const std::string& key) {
    const std::string value = ph16_value(reply, key);
    if (value.size() > reply.size()) __builtin_trap();
    for (char c : value) {
        // A value ends at ',', '\\' or LF: none of them can be inside it.
        if (c == ',' || c == '\\' || c == '\n') __builtin_trap();
    }
}

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fds[0] = fds[1] = -1;
    }
    ~SocketPair() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t keyLength = data[0] & 0x0F;
    if (size < 1 + keyLength) return 0;
    const std::string ownKey(reinterpret_cast<const char*>(data + 1), keyLength);
    const uint8_t* station = data + 1 + keyLength;
    const size_t stationBytes = size - 1 - keyLength;

    SocketPair pair;
    if (pair.fds[0] < 0) return 0;
    // The station's side: everything it says, then it hangs up. What does not fit in the
    // socket buffer is cut (the reader caps replies far below any buffer anyway).
    fcntl(pair.fds[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < stationBytes) {
        const ssize_t n = send(pair.fds[1], station + sent, stationBytes - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(pair.fds[1], SHUT_WR);

    std::string reply;
    if (!ph16_command(pair.fds[0], "get mag.takes", reply)) {
        if (!reply.empty() && reply.size() > kPh16MaxReply) __builtin_trap();
        return 0;
    }
    // A reply is whole lines, CRs dropped, within the cap.
    if (reply.empty() || reply.back() != '\n') __builtin_trap();
    if (reply.find('\r') != std::string::npos) __builtin_trap();
    if (reply.size() > kPh16MaxReply) __builtin_trap();

    for (const char* key : kKeys)
        check_value(reply, key);
    if (!ownKey.empty()) check_value(reply, ownKey);
    return 0;
}
