// The playback engine: one open take at a time, read a run of frames, decode to RGBA.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "PhantomBridge.h"
#include "image/geometry.h"
#include "image/look.h"
#include "transfer/session.h"
#include "transfer/ximg_capture.h"

struct Player {
    Session session;
    XimgCapture capture;
    bool fast = false;       // the capture opened: try the raw-Ethernet path first
    int32_t takeNumber = 0;  // 3 for fc3
    PhantomClipDetails details{};
    int32_t cfa = 0;
    DecodeGeometry geometry;      // x0, y0, srcW, srcH, outW, outH
    uint64_t frameBytes = 0;      // one packed frame: (W * H * 5) >> 2
    std::vector<uint8_t> frames;  // the packed frames of the current read
    Look look;
};

// The one open player; empty when no take is open. Accessed only under g_cameraMutex.
extern std::unique_ptr<Player> g_player;

// Decodes one packed frame src (frameBytes bytes) into one picture dst
// (outW * outH * 4 bytes) with the player's geometry, cfa and look, rows in parallel.
void player_decode(const Player& player, const uint8_t* src, uint8_t* dst);
