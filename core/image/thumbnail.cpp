// phantom_get_thumbnail: the middle frame of a take, reduced to a small RGBA picture.
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "image/look.h"
#include "image/thumbnail_reduce.h"
#include "link/catalogue.h"
#include "link/interfaces.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "transfer/session.h"
#include "transfer/take_settings.h"
#include "transfer/transfer_state.h"
#include "transfer/ximg_capture.h"

namespace {

int32_t make_thumbnail(const RemoteClip& clip, int32_t maxWidth, uint8_t* out, int32_t outSize,
                       uint32_t* outWidth, uint32_t* outHeight) {
    if (clip.width < 4 || clip.height < 4) return -1;
    // The size comes from the station: a frame no download could take is refused before
    // anything is sized by it.
    if ((static_cast<uint64_t>(clip.width) * clip.height * 5 >> 2) > kMaxFrameBytes) return -1;

    Session session;
    if (!session_open(session)) return -2;

    const int takeNumber = take_number_of(clip.cineName);
    const std::string prefix = "fc" + std::to_string(takeNumber);
    const int cfa = std::atoi(get_leaf(session.cmdSock, prefix + ".info.cfa").c_str());

    const uint64_t frameBytes = (static_cast<uint64_t>(clip.width) * clip.height * 5) >> 2;
    std::vector<uint8_t> frame(frameBytes);
    // Wide arithmetic: the frame numbers come from the station and may span all of int64.
    const int64_t mid = static_cast<int64_t>(
        clip.firstFrame + (static_cast<__int128>(clip.lastFrame) - clip.firstFrame) / 2);

    uint8_t done = 0;
    {
        XimgCapture capture;
        if (capture.open(interface_for_station())) {
            ximg_read_frames(session, capture, takeNumber, mid, 1, frameBytes, frame.data(), &done,
                             nullptr);
        }
    }
    if (!done && !tcp_read_frames(session, takeNumber, mid, 1, frame.data(), frameBytes)) {
        return -6;
    }

    const ThumbnailSize size = thumbnail_size(clip.width, clip.height, clip.viewWidth,
                                              clip.viewHeight, clip.squeeze, maxWidth);
    if (outSize < 0 ||
        static_cast<uint64_t>(outSize) < static_cast<uint64_t>(size.width) * size.height * 4) {
        return -1;
    }

    Look look;
    build_look(session.cmdSock, prefix, look);

    ThumbnailSource source;
    source.frame = frame.data();
    source.frameBytes = frameBytes;
    source.width = clip.width;
    source.height = clip.height;
    source.viewX = clip.viewX;
    source.viewY = clip.viewY;
    source.viewWidth = clip.viewWidth;
    source.viewHeight = clip.viewHeight;
    source.cfa = cfa;
    source.look = &look;
    reduce_thumbnail(source, size, out);

    if (outWidth) *outWidth = size.width;
    if (outHeight) *outHeight = size.height;
    return 0;
}

}  // namespace

extern "C" int32_t phantom_get_thumbnail(int32_t index, int32_t maxWidth, uint8_t* out,
                                         int32_t outSize, uint32_t* outWidth, uint32_t* outHeight) {
    if (index < 0 || maxWidth < 16 || out == nullptr) return -1;
    std::lock_guard<std::timed_mutex> lock(g_cameraMutex);
    claim_stop_flag(nullptr);  // only a stop made from now on cuts the raw-Ethernet wait
    // The catalogue is only stable under the lock.
    if (static_cast<size_t>(index) >= g_realClips.size()) return -1;
    try {
        const RemoteClip clip = g_realClips[static_cast<size_t>(index)];
        return make_thumbnail(clip, maxWidth, out, outSize, outWidth, outHeight);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
