// The viewing area and anamorphic squeeze of a take, from its ".meta" settings.
#pragma once

#include <cstdint>

// The ".meta" keys the viewing area is computed from (missing keys read as 0).
struct ViewMeta {
    double vw = 0, vh = 0;    // viewing-area size
    double vow = 0, voh = 0;  // output size of the viewing area
    double vox = 0, voy = 0;  // viewing-area centre offset
    double pax = 0, pay = 0;  // pixel aspect numerator and denominator
    double w = 0, h = 0;      // crop size
    double ox = 0, oy = 0;    // crop centre offset
    double crop = 0;          // crop switch
};

struct ViewArea {
    int32_t viewX = 0;
    int32_t viewY = 0;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    double squeeze = 1.0;
    double displayAspect = 0;
};

// The whole picture, no squeeze: what a take without usable ".meta" gets.
ViewArea whole_picture_area(uint32_t width, uint32_t height);

// The viewing area of a width x height picture refined by the ".meta" settings.
ViewArea compute_view_area(uint32_t width, uint32_t height, const ViewMeta& meta);

// Snaps a raw squeeze to the nearest common anamorphic factor (first within 3 %), and
// replaces one outside 0.5..3.0 (or not a number) with 1.0.
double snap_squeeze(double raw);
