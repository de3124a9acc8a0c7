// The simulated station's description of its magazine: the station identity and one
// record per take. Everything the station answers over PH16 is derived from these.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace station {

// The moving picture a take shows (frame 0 is the trigger, the moment of the event).
enum class SceneKind {
    Splash,   // a ball falls into water; crown of droplets and ripples after impact
    Balloon,  // a dart pops a water balloon; skin shreds fly off, the water blob falls
};

const char* scene_name(SceneKind kind);
bool parse_scene_name(const std::string& text, SceneKind& kind);

// Ordered setting leaves: dotted path (relative to the take or the station) -> value text.
using LeafList = std::vector<std::pair<std::string, std::string>>;

struct TakeSpec {
    std::string name = "Take";  // the take's name ("name" and ".meta.name")
    uint32_t width = 1280;
    uint32_t height = 800;
    int64_t firstFrame = 0;
    int64_t lastFrame = 99;
    double rate = 1000;           // frames per second
    int64_t exposureNs = 990000;  // ".exp"
    int64_t triggerSecs = 0;      // ".trigtime.secs", seconds since 1970 UTC
    int64_t triggerFracUs = 0;    // ".trigtime.frac", microseconds
    int cfa = 4;                  // ".info.cfa": 4 and 3 colour layouts, anything else mono
    std::string model;            // camera model; empty: the station's
    int64_t serial = -1;          // camera serial; negative: the station's
    SceneKind scene = SceneKind::Splash;
    int timeRecordSize = 0;  // bytes per "time" record; 0: the station's
    // Every further leaf (".adj.*", ".meta.vw", ".info.hwver", ".ptframes", ...).
    LeafList leaves;

    uint64_t frame_bytes() const { return (uint64_t{width} * height * 5) >> 2; }
    int64_t frame_count() const { return lastFrame >= firstFrame ? lastFrame - firstFrame + 1 : 0; }
    bool has_frame(int64_t frame) const { return frame >= firstFrame && frame <= lastFrame; }
    // The value of a further leaf, or null.
    const std::string* leaf(const std::string& path) const;
    void set_leaf(const std::string& path, const std::string& value);
    // The look value ".adj.<name>" answers: the configured leaf, else the station default.
    std::string look_value(const std::string& name) const;
};

// The ".adj.*" leaves every take answers, with the values used when a take sets none.
const LeafList& default_look_leaves();

struct StationSpec {
    std::string model = "Phantom VEO4K 990";
    int64_t serial = 21345;
    std::string magId = "CM512-0042";
    int64_t magSizeKiB = 512LL * 1024 * 1024;  // "mag.size", KiB (a 512 GiB magazine)
    int64_t magUsedKiB = -1;                   // "mag.used"; negative: the takes' total
    int64_t hwVersion = 7;
    int64_t swVersion = 1004;
    int timeRecordSize = 12;
    std::vector<TakeSpec> takes;

    // The camera model and serial a take reports.
    std::string take_model(const TakeSpec& take) const;
    int64_t take_serial(const TakeSpec& take) const;
    int64_t used_kib() const;
    int time_record_size(const TakeSpec& take) const;
};

// The built-in magazine: six takes of different sizes, colour layouts and looks.
StationSpec default_station_spec();

// Repeats the takes in order until there are COUNT (or keeps the first COUNT): the second
// round is named Splash2, Balloon2, ..., the third Splash3, ..., each round triggered an
// hour after the one before. No takes stay none.
void repeat_takes(StationSpec& spec, size_t count);

// True for a record size the "time" request can use.
bool valid_time_record_size(int size);

// Bounds on a take's picture: generous for real cameras, small enough that one frame is a
// sane allocation for the station and its clients.
constexpr uint32_t kMaxTakeDimension = 16384;
constexpr uint64_t kMaxFrameBytes = 256ULL * 1024 * 1024;

// Each drawn take keeps one still picture of a frame's size in memory; their total is
// bounded.
constexpr uint64_t kMaxTotalFrameBytes = 1024ULL * 1024 * 1024;

// Checks a take's numbers; empty when usable, else the reason.
std::string check_take(const TakeSpec& take);

}  // namespace station
