/*
 * Holds the plain data behind the simulated magazine and the few rules over it. Take settings live
 * in ordered leaf lists searched linearly, and look values fall back to a fixed table of defaults.
 * A take's model, serial and time-record size fall back to the station's. check_take bounds a
 * take's numbers, repeat_takes multiplies the takes in rounds, and default_station_spec builds six
 * takes that differ in size, colour layout, scene and look.
 */
#include "take_definition.h"

#include <algorithm>
#include <cmath>

namespace station {

const char* scene_name(SceneKind kind) {
    switch (kind) {
        case SceneKind::Splash:
            return "splash";
        case SceneKind::Balloon:
            return "balloon";
    }
    // Reached only for a value outside the named enumerators, which is then reported as a splash.
    return "splash";
}

// Exact, case-sensitive match; on false, kind is left as it was.
bool parse_scene_name(const std::string& text, SceneKind& kind) {
    if (text == "splash") {
        kind = SceneKind::Splash;
        return true;
    }
    if (text == "balloon") {
        kind = SceneKind::Balloon;
        return true;
    }
    return false;
}

const std::string* TakeSpec::leaf(const std::string& path) const {
    for (const auto& [key, value] : leaves) {
        if (key == path) return &value;
    }
    return nullptr;
}

// Replaces an existing value in place, keeping the leaf's position; a new path is appended at the
// end.
void TakeSpec::set_leaf(const std::string& path, const std::string& value) {
    for (auto& [key, existing] : leaves) {
        if (key == path) {
            existing = value;
            return;
        }
    }
    leaves.emplace_back(path, value);
}

// A function-local static, built on the first call and returned to every caller afterwards.
const LeafList& default_look_leaves() {
    // A camera always reports a colour matrix; "matrix" says whether the look uses it.
    static const LeafList kDefaults = {{"adj.wbred", "1"},
                                       {"adj.wbblue", "1"},
                                       {"adj.wbtemp", "5600"},
                                       {"adj.wbcc", "0"},
                                       {"adj.cmatrix", "1 0 0 0 1 0 0 0 1"},
                                       {"adj.matrix", "0"},
                                       {"adj.tone", ""},
                                       {"adj.gain", "1"},
                                       {"adj.gamma", "2.2"},
                                       {"adj.rgamma", "0"},
                                       {"adj.bgamma", "0"},
                                       {"adj.offset", "0"},
                                       {"adj.sat", "1"},
                                       {"adj.hue", "0"},
                                       {"adj.flare", "0"},
                                       {"adj.rped", "0"},
                                       {"adj.gped", "0"},
                                       {"adj.bped", "0"},
                                       {"adj.chroma", "1"},
                                       {"adj.toe", "1"},
                                       {"adj.log", "0"}};
    return kDefaults;
}

// For name "gamma" the path is "adj.gamma": MonoDrop answers its own "2.0", while a take without
// that leaf gets the default "2.2". A name in neither list gives an empty string.
std::string TakeSpec::look_value(const std::string& name) const {
    const std::string path = "adj." + name;
    if (const std::string* v = leaf(path)) return *v;
    for (const auto& [key, value] : default_look_leaves()) {
        if (key == path) return value;
    }
    return {};
}

std::string StationSpec::take_model(const TakeSpec& take) const {
    return take.model.empty() ? model : take.model;
}

int64_t StationSpec::take_serial(const TakeSpec& take) const {
    return take.serial < 0 ? serial : take.serial;
}

// A non-negative configured value wins; otherwise the bytes of all frames of all takes are rounded
// up to whole KiB. Balloon alone has 120 frames of 1150200 bytes, which is 138024000 bytes; that
// is 64 bytes over 134789 KiB, so the result is 134790.
int64_t StationSpec::used_kib() const {
    if (magUsedKiB >= 0) return magUsedKiB;
    uint64_t bytes = 0;
    for (const auto& take : takes)
        bytes += take.frame_bytes() * uint64_t(take.frame_count());
    return static_cast<int64_t>((bytes + 1023) / 1024);
}

int StationSpec::time_record_size(const TakeSpec& take) const {
    // Zero means the take inherits the station's size; check_take accepts only 0, 8, 12 or 28 for
    // a take.
    return take.timeRecordSize != 0 ? take.timeRecordSize : timeRecordSize;
}

bool valid_time_record_size(int size) {
    return size == 8 || size == 12 || size == 28;
}

std::string check_take(const TakeSpec& take) {
    // Each frame packs four samples into five bytes. The dimension bounds alone would still allow
    // 16384 x 16384, which is 335544320 bytes, so the byte check below is needed too.
    if (take.width < 2 || take.height < 2) return "width and height must be at least 2";
    if (take.width > kMaxTakeDimension || take.height > kMaxTakeDimension) {
        return "width and height must be at most " + std::to_string(kMaxTakeDimension);
    }
    if (take.frame_bytes() > kMaxFrameBytes) return "frame larger than 256 MiB";
    if (take.lastFrame < take.firstFrame) return "last frame before first frame";
    // Frame numbers stay far from the 64-bit limits so that counts never overflow.
    constexpr int64_t kFrameLimit = 1LL << 40;
    if (take.firstFrame < -kFrameLimit || take.lastFrame > kFrameLimit) {
        return "frame numbers out of range";
    }
    // Written as !(rate > 0) so that a NaN rate is rejected as well.
    if (!(take.rate > 0) || !std::isfinite(take.rate)) return "rate must be positive";
    if (take.exposureNs < 0 || take.exposureNs > 60LL * 1000000000) {
        return "exposure must be 0 to 60 s";
    }
    // Accepts 0 through 4294967295, the range of an unsigned 32-bit count of seconds.
    if (take.triggerSecs < 0 || take.triggerSecs > 0xFFFFFFFFLL) {
        return "trigger seconds must fit 32 bits";
    }
    if (take.triggerFracUs < 0 || take.triggerFracUs > 999999) {
        return "trigger fraction must be 0 to 999999 microseconds";
    }
    if (take.timeRecordSize != 0 && !valid_time_record_size(take.timeRecordSize)) {
        return "time record size must be 8, 12 or 28";
    }
    return {};
}

namespace {

TakeSpec make_take(std::string name, uint32_t w, uint32_t h, int64_t first, int64_t last,
                   double rate, int64_t expNs, int64_t trigSecs, int64_t trigFracUs, int cfa,
                   SceneKind scene) {
    TakeSpec t;
    t.name = std::move(name);
    t.width = w;
    t.height = h;
    t.firstFrame = first;
    t.lastFrame = last;
    t.rate = rate;
    t.exposureNs = expNs;
    t.triggerSecs = trigSecs;
    t.triggerFracUs = trigFracUs;
    t.cfa = cfa;
    t.scene = scene;
    return t;
}

}  // namespace

void repeat_takes(StationSpec& spec, size_t count) {
    // A copy, taken before resize, because shrinking spec.takes would drop takes that later rounds
    // repeat.
    const std::vector<TakeSpec> round = spec.takes;
    if (round.empty()) return;
    // Shrinks to COUNT when fewer are asked for; the loop then adds nothing, since it starts at
    // the round's size. With six takes and COUNT 8, i = 6 and 7 give n = 1 and add Splash2 and
    // Balloon2, each triggered 3600 s later.
    spec.takes.resize(std::min(count, round.size()));
    for (size_t i = round.size(); i < count; ++i) {
        const size_t n = i / round.size();  // 1 for the second round
        TakeSpec take = round[i % round.size()];
        take.name += std::to_string(n + 1);
        // A trigger of zero or below is left unshifted in every round.
        if (take.triggerSecs > 0) take.triggerSecs += int64_t(n) * 3600;
        spec.takes.push_back(std::move(take));
    }
}

StationSpec default_station_spec() {
    StationSpec s;

    // 2024-04-25 14:32:07.250000 UTC: a ball dropped into a tank, 16:9 viewing area.
    TakeSpec splash = make_take("Splash", 1280, 800, -20, 99, 10000, 95000, 1714055527, 250000, 4,
                                SceneKind::Splash);
    // Of the six takes, only this one sets adj.matrix to 1, so its look uses the colour matrix;
    // the rest keep the default 0.
    splash.leaves = {{"adj.wbred", "1.42"},
                     {"adj.wbblue", "1.78"},
                     {"adj.wbtemp", "5600"},
                     {"adj.cmatrix", "1.52 -0.38 -0.14 -0.21 1.43 -0.22 0.03 -0.41 1.38"},
                     {"adj.matrix", "1"},
                     {"adj.gamma", "2.2"},
                     {"meta.vw", "1280"},
                     {"meta.vh", "720"},
                     {"meta.vow", "1280"},
                     {"meta.voh", "720"}};
    s.takes.push_back(splash);

    // A width that is not a multiple of 4, the other colour layout and a tone curve.
    TakeSpec balloon = make_take("Balloon", 1278, 720, -40, 79, 7000, 140000, 1714056012, 4021, 3,
                                 SceneKind::Balloon);
    balloon.leaves = {{"adj.wbred", "1.31"},  {"adj.wbblue", "1.92"},
                      {"adj.wbtemp", "3200"}, {"adj.tone", "Rec709 0 0 0.18 0.42 0.5 0.78 1 1"},
                      {"adj.gamma", "1.8"},   {"adj.sat", "1.1"}};
    s.takes.push_back(balloon);

    // Monochrome.
    TakeSpec mono = make_take("MonoDrop", 640, 480, -100, 199, 20000, 48000, 1714057230, 999000, 0,
                              SceneKind::Splash);
    // cfa is 0 here, which is neither of the two colour layouts, so the take is monochrome.
    mono.leaves = {{"adj.gamma", "2.0"}, {"adj.gain", "1.2"}};
    s.takes.push_back(mono);

    // Anamorphic: a 1024 x 576 viewing area shown 1376 wide, a squeeze of 1.34 (1.33).
    TakeSpec scope = make_take("Scope", 1024, 576, -30, 89, 2000, 480000, 1714058801, 500000, 4,
                               SceneKind::Balloon);
    scope.leaves = {
        {"adj.wbred", "1.5"},  {"adj.wbblue", "1.6"}, {"meta.vw", "1024"},  {"meta.vh", "576"},
        {"meta.vow", "1376"},  {"meta.voh", "576"},   {"meta.vox", "0"},    {"meta.voy", "0"},
        {"meta.pax", "1"},     {"meta.pay", "1"},     {"adj.gamma", "2.4"}, {"adj.toe", "1.1"},
        {"adj.chroma", "0.9"}, {"adj.hue", "2.5"},    {"adj.flare", "0.5"}, {"adj.log", "0"}};
    s.takes.push_back(scope);

    // Thousands of small frames: the frame-time requests come in several chunks.
    TakeSpec burst = make_take("Burst", 256, 160, -500, 2999, 50000, 18000, 1714060005, 12345, 4,
                               SceneKind::Splash);
    // 3500 frames of 256 x 160, 51200 bytes each.
    burst.leaves = {{"adj.wbred", "1.2"}, {"adj.wbblue", "1.4"}, {"adj.gamma", "2.2"}};
    s.takes.push_back(burst);

    // A cropped take that starts at the trigger.
    TakeSpec crop =
        make_take("Crop", 512, 256, 0, 63, 1000, 990000, 1714061400, 0, 3, SceneKind::Balloon);
    crop.leaves = {{"adj.wbred", "1.25"}, {"adj.wbblue", "1.7"}, {"meta.crop", "1"},
                   {"meta.w", "448"},     {"meta.h", "224"},     {"meta.ox", "8"},
                   {"meta.oy", "-4"}};
    s.takes.push_back(crop);
    return s;
}

}  // namespace station
