// The catalogue of takes and the station summary, read over PH16.
#include "link/catalogue.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "link/c_number.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "link/station_wait.h"
#include "link/take_name.h"
#include "link/view_area.h"

std::vector<RemoteClip> g_realClips;
std::atomic<int32_t> g_clipCount{0};
PhantomStationInfo g_station{};
std::mutex g_catalogueMutex;

namespace {

std::atomic<int64_t> g_deadlineMs{int64_t{kCatalogueDeadlineSeconds} * 1000};
// Written with the catalogue, under g_catalogueMutex.
CatalogueDeadlineHit g_deadlineHit;

// Every take costs a round trip; a station claiming an absurd number of takes is read no
// further than this, so a bogus count cannot keep the refresh busy for hours.
constexpr int kMaxTakesRead = 10000;

// PH16 numbers: atoi/atoll/atof semantics (leading number, missing value is 0), but
// saturating instead of overflowing on absurd values.
int64_t to_i64(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

int32_t to_i32(const std::string& text) {
    const int64_t v = to_i64(text);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

double to_double(const std::string& text) {
    return c_strtod(text.c_str(), nullptr);
}

void copy_text(char* dst, size_t size, const std::string& src) {
    std::snprintf(dst, size, "%s", src.c_str());
}

// Sends command and returns the value of key in the reply (empty when either failed).
std::string query(int sock, const std::string& command, const char* key) {
    std::string reply;
    if (!ph16_command(sock, command, reply)) return {};
    return ph16_value(reply, key);
}

void read_summary(int sock, PhantomStationInfo& station) {
    station.takes = to_i32(query(sock, "get mag.takes", "takes"));
    copy_text(station.model, sizeof station.model, query(sock, "get info.model", "model"));
    station.serial = to_i32(query(sock, "get info.serial", "serial"));
    copy_text(station.magId, sizeof station.magId, query(sock, "get mag.id", "id"));
    station.magSize = to_i64(query(sock, "get mag.size", "size"));
    station.magUsed = to_i64(query(sock, "get mag.used", "used"));
}

// Frames and bytes of a take; absurd device values give 0 instead of overflowing.
void fill_sizes(RemoteClip& clip, int64_t frameBytes) {
    int64_t frames = 0;
    if (clip.firstFrame <= clip.lastFrame &&
        (__builtin_sub_overflow(clip.lastFrame, clip.firstFrame, &frames) ||
         __builtin_add_overflow(frames, 1, &frames))) {
        frames = 0;
    }
    clip.totalFrames = frames;
    int64_t bytes = 0;
    if (frameBytes < 0 || __builtin_mul_overflow(frameBytes, frames, &bytes)) bytes = 0;
    clip.totalBytes = bytes;
    clip.fileSizeMB = bytes / 1048576;
}

void apply_area(RemoteClip& clip, const ViewArea& area) {
    clip.viewX = area.viewX;
    clip.viewY = area.viewY;
    clip.viewWidth = area.viewWidth;
    clip.viewHeight = area.viewHeight;
    clip.squeeze = area.squeeze;
    clip.displayAspect = area.displayAspect;
}

// Failed: the "get" exchange failed; AddedThenFailed: the take was read but its ".meta"
// exchange failed. Either way the connection is out of step and no further take is read.
enum class TakeRead { Added, Skipped, Failed, AddedThenFailed };

TakeRead read_take(int sock, int takeIndex, std::vector<RemoteClip>& clips) {
    const std::string name = "fc" + std::to_string(takeIndex);
    std::string reply;
    if (!ph16_command(sock, "get " + name, reply)) return TakeRead::Failed;
    RemoteClip clip;
    std::string takeName;
    if (!parse_take_reply(reply, clip, takeName)) return TakeRead::Skipped;
    std::string meta;
    const bool metaAnswered = ph16_command(sock, "get " + name + ".meta", meta);
    if (metaAnswered && meta.rfind("ERR", 0) != 0) {
        apply_area(clip, compute_view_area(clip.width, clip.height, parse_view_meta(meta)));
    }

    clip.index = static_cast<int32_t>(clips.size());
    make_take_file_name(takeName, takeIndex + 1, clip.fileName, sizeof clip.fileName);
    clip.cineName = name;
    clips.push_back(std::move(clip));
    return metaAnswered ? TakeRead::Added : TakeRead::AddedThenFailed;
}

}  // namespace

ViewMeta parse_view_meta(const std::string& reply) {
    auto f = [&reply](const char* key) { return to_double(ph16_value(reply, key)); };
    ViewMeta m;
    m.vw = f("vw");
    m.vh = f("vh");
    m.vow = f("vow");
    m.voh = f("voh");
    m.vox = f("vox");
    m.voy = f("voy");
    m.pax = f("pax");
    m.pay = f("pay");
    m.w = f("w");
    m.h = f("h");
    m.ox = f("ox");
    m.oy = f("oy");
    m.crop = f("crop");
    return m;
}

bool parse_take_reply(const std::string& reply, RemoteClip& clip, std::string& takeName) {
    if (reply.find("STR") == std::string::npos) return false;
    clip.firstFrame = to_i64(ph16_value(reply, "firstfr"));
    clip.lastFrame = to_i64(ph16_value(reply, "lastfr"));
    const int64_t frameBytes = to_i64(ph16_value(reply, "frsize"));
    takeName = ph16_value(reply, "name");
    unsigned width = 0, height = 0;
    std::sscanf(ph16_value(reply, "res").c_str(), "%u x %u", &width, &height);
    clip.width = width;
    clip.height = height;
    clip.frameRate = to_double(ph16_value(reply, "rate"));
    clip.triggerSecs = to_i64(ph16_value(reply, "secs"));
    clip.exposureNs = to_i64(ph16_value(reply, "exp"));
    copy_text(clip.cameraModel, sizeof clip.cameraModel, ph16_value(reply, "model"));
    clip.serial = to_i32(ph16_value(reply, "serial"));
    fill_sizes(clip, frameBytes);
    apply_area(clip, whole_picture_area(clip.width, clip.height));
    return true;
}

int take_number_of(const std::string& cineName) {
    if (cineName.size() < 3 || cineName.compare(0, 2, "fc") != 0) return -1;
    if (cineName[2] < '0' || cineName[2] > '9') return -1;
    return std::atoi(cineName.c_str() + 2);
}

void set_catalogue_deadline(std::chrono::milliseconds deadline) {
    g_deadlineMs.store(deadline.count());
}

std::chrono::milliseconds catalogue_deadline() {
    return std::chrono::milliseconds(g_deadlineMs.load());
}

CatalogueDeadlineHit last_catalogue_deadline_hit() {
    std::lock_guard<std::mutex> lock(g_catalogueMutex);
    return g_deadlineHit;
}

extern "C" int32_t phantom_refresh_clips(void) {
    std::lock_guard<std::timed_mutex> lock(g_cameraMutex);
    // The new catalogue and summary are built aside and put in place at once, so the
    // copy-out calls on other threads see either the old ones or the new ones, whole.
    // g_clipCount keeps the last count until then: a download started meanwhile waits for
    // the lock and checks its index again.
    std::vector<RemoteClip> clips;
    PhantomStationInfo station{};

    const auto deadline = catalogue_deadline();
    const auto started = std::chrono::steady_clock::now();
    CatalogueDeadlineHit hit;
    const int sock = tcp_connect(station_ip().c_str(), kPh16Port, kCatalogueTimeoutSeconds);
    if (sock >= 0) {
        read_summary(sock, station);
        const int takes = station.takes < kMaxTakesRead ? station.takes : kMaxTakesRead;
        for (int i = 0; i < takes; ++i) {
            if (std::chrono::steady_clock::now() - started >= deadline) {
                hit = {i, station.takes, deadline};
                break;
            }
            if (wait_stop_requested()) break;
            const TakeRead read = read_take(sock, i, clips);
            if (read == TakeRead::Failed || read == TakeRead::AddedThenFailed) break;
        }
        close(sock);
    }
    const auto count = static_cast<int32_t>(clips.size());
    {
        std::lock_guard<std::mutex> published(g_catalogueMutex);
        g_realClips.swap(clips);
        g_station = station;
        g_clipCount.store(count);
        g_deadlineHit = hit;
    }
    return count;
}

extern "C" int32_t phantom_get_clip_count(void) {
    return phantom_refresh_clips();
}

extern "C" int32_t phantom_get_clip_info(int32_t index, PhantomClipInfo* out) {
    std::lock_guard<std::mutex> lock(g_catalogueMutex);
    if (out == nullptr || index < 0 || static_cast<size_t>(index) >= g_realClips.size()) {
        return -1;
    }
    const RemoteClip& clip = g_realClips[static_cast<size_t>(index)];
    out->index = clip.index;
    std::memcpy(out->fileName, clip.fileName, sizeof out->fileName);
    out->totalFrames = clip.totalFrames;
    out->fileSizeMB = clip.fileSizeMB;
    return 0;
}

PhantomClipDetails clip_details(const RemoteClip& clip) {
    PhantomClipDetails d{};
    d.width = clip.width;
    d.height = clip.height;
    d.frameRate = clip.frameRate;
    d.firstFrame = clip.firstFrame;
    d.lastFrame = clip.lastFrame;
    d.triggerSecs = clip.triggerSecs;
    d.exposureNs = clip.exposureNs;
    std::memcpy(d.cameraModel, clip.cameraModel, sizeof d.cameraModel);
    d.cameraModel[sizeof d.cameraModel - 1] = '\0';
    d.serial = clip.serial;
    d.viewX = clip.viewX;
    d.viewY = clip.viewY;
    d.viewWidth = clip.viewWidth;
    d.viewHeight = clip.viewHeight;
    d.squeeze = clip.squeeze;
    d.displayAspect = clip.displayAspect;
    return d;
}

extern "C" int32_t phantom_get_clip_details(int32_t index, PhantomClipDetails* out) {
    std::lock_guard<std::mutex> lock(g_catalogueMutex);
    if (out == nullptr || index < 0 || static_cast<size_t>(index) >= g_realClips.size()) {
        return -1;
    }
    *out = clip_details(g_realClips[static_cast<size_t>(index)]);
    return 0;
}

extern "C" int32_t phantom_get_station_info(PhantomStationInfo* out) {
    if (out == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_catalogueMutex);
    *out = g_station;
    return 0;
}
