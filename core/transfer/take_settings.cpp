/*
 * Turns a take's PH16 leaf values, fetched through a LeafReader callback, into a TakeGeometry and
 * a cine::Setup. read_take_geometry runs first and rejects any geometry whose frame size or frame
 * count could oversize later buffers. read_take_setup then copies width, height, first frame and
 * count from that geometry into the setup, reads the other settings, and uses defaults for absent
 * look values. parse_tone splits the tone leaf into an optional label and an even-length list of
 * curve points.
 */
#include "transfer/take_settings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "cine/cmatrix.h"
#include "text/c_number.h"

namespace {

// Keeps the low 32 bits of the two's-complement value: -1 gives 0xFFFFFFFF and 4294967301 gives 5.
uint32_t low32(long long value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

long long leaf_ll(const LeafReader& leaf, const char* suffix) {
    return std::atoll(leaf(suffix).c_str());
}

double leaf_f(const LeafReader& leaf, const char* suffix) {
    return c_atof(leaf(suffix).c_str());
}

// A look value: atof of the text, or the default when the station gave nothing.
float look_value(const LeafReader& leaf, const char* name, float fallback) {
    const std::string text = leaf(std::string(".adj.") + name);
    return text.empty() ? fallback : static_cast<float>(c_atof(text.c_str()));
}

}  // namespace

bool read_take_geometry(const LeafReader& leaf, TakeGeometry& geometry) {
    // first and last are stored before any check, so a false return can leave them set while
    // width, height, frameBytes and imageCount stay untouched.
    geometry.first = leaf_ll(leaf, ".firstfr");
    geometry.last = leaf_ll(leaf, ".lastfr");
    const std::string res = leaf(".res");
    unsigned w = 0;
    unsigned h = 0;
    // For "1920 x 1080" this gives w 1920 and h 1080; each space in the format matches any run of
    // spaces in the text, including none.
    if (std::sscanf(res.c_str(), "%u x %u", &w, &h) != 2) return false;
    if (geometry.last < geometry.first || w == 0 || h == 0) return false;
    // Both numbers come from the station: bound them before anything is sized by them.
    const uint64_t pixels = uint64_t{w} * h;  // cannot overflow: both below 2^32
    if (pixels > kMaxFrameBytes) return false;
    // Ten bits a pixel: 1920 x 1080 = 2073600 pixels gives 2592000 bytes.
    const uint64_t frameBytes = pixels * 5 / 4;
    if (frameBytes == 0 || frameBytes > kMaxFrameBytes) return false;
    // Since last >= first here, these two bounds put both numbers in int32 range, which the cast
    // of first in read_take_setup relies on.
    if (geometry.first < INT32_MIN || geometry.last > INT32_MAX) return false;
    // For first -100 and last 899 the count is 1000; the difference of two int32 values cannot
    // overflow int64.
    const int64_t count = geometry.last - geometry.first + 1;
    if (count > kMaxTakeFrames) return false;
    geometry.width = w;
    geometry.height = h;
    geometry.frameBytes = frameBytes;
    geometry.imageCount = static_cast<uint32_t>(count);
    return true;
}

void parse_tone(const std::string& text, cine::Setup& setup) {
    setup.toneLabel.clear();
    setup.tonePoints.clear();
    size_t pos = 0;
    // Only spaces are skipped; the first word ends at the next space or at the end of the text.
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    size_t wordEnd = text.find(' ', pos);
    if (wordEnd == std::string::npos) wordEnd = text.size();

    const char* start = text.c_str() + pos;
    char* end = nullptr;
    c_strtof(start, &end);
    // A first word that does not start with a number becomes the label: "S 0 0 1 1" gives label
    // "S" and points 0 0 1 1, while "0 0 1 1" has no label.
    if (end == start && pos < wordEnd) {
        setup.toneLabel = text.substr(pos, wordEnd - pos);
        pos = wordEnd;
    }
    const char* p = text.c_str() + pos;
    const char* stop = text.c_str() + text.size();
    while (p < stop) {
        char* next = nullptr;
        const float value = c_strtof(p, &next);
        // Parsing stops at the first text that is not a number, and whatever follows is ignored.
        if (next == p) break;
        setup.tonePoints.push_back(value);
        p = next;
    }
    // Points are x y pairs, so "0 0 1" keeps only 0 0.
    if (setup.tonePoints.size() % 2 != 0) setup.tonePoints.pop_back();
}

void read_take_setup(const LeafReader& leaf, const TakeGeometry& geometry, cine::Setup& setup) {
    setup.width = geometry.width;
    setup.height = geometry.height;

    setup.frameRate = leaf_f(leaf, ".rate");
    setup.exposureNs = low32(leaf_ll(leaf, ".exp"));
    setup.edrExposureNs = low32(leaf_ll(leaf, ".edrexp"));
    const long long postTrigger = leaf_ll(leaf, ".ptframes");
    // Negative counts become 0; others keep their low 32 bits.
    setup.postTrigger = postTrigger < 0 ? 0 : low32(postTrigger);
    setup.serial = low32(leaf_ll(leaf, ".info.serial"));
    setup.hwVersion = low32(leaf_ll(leaf, ".info.hwver"));
    setup.swVersion = low32(leaf_ll(leaf, ".info.swver"));
    setup.cfa = low32(leaf_ll(leaf, ".info.cfa"));
    setup.wbTemp = static_cast<float>(leaf_f(leaf, ".adj.wbtemp"));
    setup.wbCc = static_cast<float>(leaf_f(leaf, ".adj.wbcc"));
    parse_cmatrix(leaf(".adj.cmatrix"), setup);
    setup.takeName = leaf(".meta.name");
    setup.cameraModel = leaf(".info.model");
    setup.firstImage = static_cast<int32_t>(geometry.first);
    setup.imageCount = geometry.imageCount;
    const float wbRed = static_cast<float>(leaf_f(leaf, ".adj.wbred"));
    // Only a positive ratio replaces the value the setup already held; the same goes for blue.
    if (wbRed > 0) setup.wbRed = wbRed;
    const float wbBlue = static_cast<float>(leaf_f(leaf, ".adj.wbblue"));
    if (wbBlue > 0) setup.wbBlue = wbBlue;

    setup.gain = look_value(leaf, "gain", 1);
    setup.gamma = look_value(leaf, "gamma", 1);
    setup.rgamma = look_value(leaf, "rgamma", 0);
    setup.bgamma = look_value(leaf, "bgamma", 0);
    setup.offset = look_value(leaf, "offset", 0);
    setup.sat = look_value(leaf, "sat", 1);
    setup.hue = look_value(leaf, "hue", 0);
    setup.flare = look_value(leaf, "flare", 0);
    setup.rped = look_value(leaf, "rped", 0);
    setup.gped = look_value(leaf, "gped", 0);
    setup.bped = look_value(leaf, "bped", 0);
    setup.chroma = look_value(leaf, "chroma", 1);
    setup.toe = look_value(leaf, "toe", 1);
    // Any non-zero value turns the matrix on, and so does an absent leaf through its default of 1.
    setup.useMatrix = look_value(leaf, "matrix", 1) != 0 ? 1 : 0;
    const float logMode = look_value(leaf, "log", 0);
    // Truncated toward zero; negative (and NaN) give 0, huge values saturate.
    setup.logMode = !(logMode > 0)             ? 0
                    : logMode >= 4294967296.0f ? UINT32_MAX
                                               : static_cast<uint32_t>(logMode);

    parse_tone(leaf(".adj.tone"), setup);
}
