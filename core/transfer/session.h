// A data session: the PH16 command connection plus the binary data connection.
#pragma once

#include <cstdint>

struct Session {
    int cmdSock = -1;
    int dataSock = -1;
    // A command exchange on this session failed (time-out, connection lost): the command
    // connection is gone or out of step, and no further request is sent on it.
    bool broken = false;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
};

bool session_open(Session& session);

// Receives exactly length bytes from sock into buffer, each recv asking for what is still
// missing. False when the peer closes, on an error or on the receive time-out.
bool recv_exact(int sock, uint8_t* buffer, uint64_t length);

// One "img" request; receives exactly length bytes straight into buffer.
bool tcp_read_frames(Session& session, int cine, int64_t start, int count, uint8_t* buffer,
                     uint64_t length);
