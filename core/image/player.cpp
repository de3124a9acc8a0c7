// phantom_player_open / read / close.
#include "image/player.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "image/decode.h"
#include "link/catalogue.h"
#include "link/interfaces.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "transfer/take_settings.h"
#include "transfer/transfer_state.h"

// The one open player. Each open replaces it and close resets it; the entry points below reach it
// only while holding g_cameraMutex.
std::unique_ptr<Player> g_player;

namespace {

int32_t open_player(int32_t index, uint32_t* outWidth, uint32_t* outHeight) {
    // The previous player goes first, so any failed open leaves no player behind.
    g_player.reset();
    if (index < 0 || static_cast<size_t>(index) >= g_realClips.size()) return -1;
    const RemoteClip& clip = g_realClips[static_cast<size_t>(index)];

    auto player = std::make_unique<Player>();
    player->details = clip_details(clip);
    player->takeNumber = take_number_of(clip.cineName);
    const PhantomClipDetails& d = player->details;
    if (d.width < 4 || d.height < 4) return -1;
    // As for a download: a frame size from the station is bounded before it sizes buffers.
    if ((static_cast<uint64_t>(d.width) * d.height * 5 >> 2) > kMaxFrameBytes) return -1;
    // A viewing area that rounds to no picture pixel would give a player that shows nothing.
    const DecodeGeometry geometry =
        decode_geometry(d.width, d.height, d.viewX, d.viewY, d.viewWidth, d.viewHeight);
    if (geometry.outW <= 0 || geometry.outH <= 0) return -1;

    // -2 marks a session that did not open, apart from the -1 of a bad index or size.
    if (!session_open(player->session)) return -2;

    const std::string prefix = "fc" + std::to_string(player->takeNumber);
    // atoi gives 0 for an empty or non-numeric leaf.
    player->cfa = std::atoi(get_leaf(player->session.cmdSock, prefix + ".info.cfa").c_str());
    build_look(player->session.cmdSock, prefix, player->look);

    player->geometry = geometry;
    player->frameBytes = (static_cast<uint64_t>(d.width) * d.height * 5) >> 2;
    // fast records whether the capture opened; read_frames tries that path before TCP.
    player->fast = player->capture.open(interface_for_station());

    if (outWidth) *outWidth = static_cast<uint32_t>(player->geometry.outW);
    if (outHeight) *outHeight = static_cast<uint32_t>(player->geometry.outH);
    // The player becomes visible only after every step above succeeded.
    g_player = std::move(player);
    return 0;
}

int32_t read_frames(Player& p, int64_t first, int32_t count, uint8_t* out, int64_t outSize) {
    // The clamped run [start, last]; computed wide so that no frame number overflows.
    const __int128 wantedLast = static_cast<__int128>(first) + count - 1;
    // The sum is computed in 128 bits so it cannot wrap. For first = INT64_MAX and count = 2,
    // wantedLast lies past int64 and the result is clamped to lastFrame.
    const int64_t last =
        static_cast<int64_t>(wantedLast < p.details.lastFrame ? wantedLast : p.details.lastFrame);
    const int64_t start = std::max(first, p.details.firstFrame);
    if (last < start) return 0;
    // n never exceeds count: last is at most first + count - 1, and start is at least first.
    const int32_t n = static_cast<int32_t>(last - start + 1);  // at most count

    // Each picture takes four bytes per pixel. For example, 640 x 400 pixels give 1,024,000 bytes
    // a frame.
    const uint64_t picture = static_cast<uint64_t>(p.geometry.outW) * p.geometry.outH * 4;
    uint64_t needed = 0;
    if (__builtin_mul_overflow(picture, static_cast<uint64_t>(n), &needed)) return -1;
    if (outSize < 0 || static_cast<uint64_t>(outSize) < needed) return -1;

    uint64_t frameSpace = 0;
    if (__builtin_mul_overflow(p.frameBytes, static_cast<uint64_t>(n), &frameSpace)) return -1;
    // The raw buffer is kept across reads and only resized, so repeated reads of the same length
    // reuse it.
    p.frames.resize(frameSpace);
    std::vector<uint8_t> done(static_cast<size_t>(n), 0);
    uint8_t* frames = p.frames.data();

    if (p.fast) {
        // The bulk read marks each frame it delivered in done. The per-frame retries that follow
        // fill only the gaps.
        ximg_read_frames(p.session, p.capture, p.takeNumber, start, n, p.frameBytes, frames,
                         done.data(), nullptr);
        for (int32_t k = 0; k < n; ++k) {
            if (done[k]) continue;
            ximg_read_frames(p.session, p.capture, p.takeNumber, start + k, 1, p.frameBytes,
                             frames + k * p.frameBytes, &done[k], nullptr);
        }
    }

    int32_t got = n;
    // Frames still missing go over TCP, one at a time. The first failure ends the run: got becomes
    // k, so only frames before it are decoded and counted, even if later ones arrived on the fast
    // path.
    for (int32_t k = 0; k < n; ++k) {
        if (done[k]) continue;
        if (!tcp_read_frames(p.session, p.takeNumber, start + k, 1, frames + k * p.frameBytes,
                             p.frameBytes)) {
            got = k;
            break;
        }
    }

    // Pictures are laid end to end in out, in the same order as the frames.
    for (int32_t k = 0; k < got; ++k) {
        player_decode(p, frames + k * p.frameBytes, out + k * picture);
    }
    return got;
}

}  // namespace

void player_decode(const Player& player, const uint8_t* src, uint8_t* dst) {
    FrameDecode frame;
    frame.width = player.details.width;
    frame.frameBytes = player.frameBytes;
    frame.geometry = player.geometry;
    frame.cfa = player.cfa;
    frame.look = &player.look;
    decode_frame(frame, src, dst);
}

extern "C" int32_t phantom_player_open(int32_t index, uint32_t* outWidth, uint32_t* outHeight) {
    // A negative index is refused before the lock is taken.
    if (index < 0) return -1;
    std::lock_guard<std::timed_mutex> lock(g_cameraMutex);
    claim_stop_flag(nullptr);  // only a stop made from now on cuts the raw-Ethernet wait
    // The catalogue is only stable under the lock; a bad index leaves the player alone.
    if (static_cast<size_t>(index) >= g_realClips.size()) return -1;
    try {
        return open_player(index, outWidth, outHeight);
    } catch (const std::bad_alloc&) {
        g_player.reset();
        return -1;
    }
}

extern "C" int32_t phantom_player_read(int64_t first, int32_t count, uint8_t* out,
                                       int64_t outSize) {
    std::lock_guard<std::timed_mutex> lock(g_cameraMutex);
    claim_stop_flag(nullptr);  // only a stop made from now on cuts the raw-Ethernet wait
    // These checks run under the lock, so g_player cannot change between the test and the read.
    if (out == nullptr || count <= 0 || !g_player) return -1;
    try {
        return read_frames(*g_player, first, count, out, outSize);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

extern "C" void phantom_player_close(void) {
    std::lock_guard<std::timed_mutex> lock(g_cameraMutex);
    // Resetting under the lock keeps a running read from using a player that is being freed.
    g_player.reset();
}
