#include "link/view_area.h"

#include <cmath>
#include <limits>

namespace {

// Common anamorphic factors; the first one within 3 % wins.
constexpr double kSqueezeTable[] = {1.0, 1.25, 1.3, 1.33, 1.5, 1.6, 1.65, 1.8, 2.0};

// Truncates toward zero into an int32, saturating; not-a-number gives 0. The settings come
// from the device, so nothing here may overflow a conversion.
int32_t to_int32(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Left (or top) edge of an area of areaSize centred in size and moved by offset, kept
// inside the picture: the upper limit first, then the lower.
int32_t place(double size, double areaSize, double offset, int32_t viewSize) {
    double edge = std::trunc((size - areaSize) * 0.5 + offset);
    const double upper = size - viewSize;
    if (edge > upper) edge = upper;
    if (!(edge >= 0)) edge = 0;  // also catches not-a-number
    return to_int32(edge);
}

}  // namespace

ViewArea whole_picture_area(uint32_t width, uint32_t height) {
    ViewArea area;
    area.viewWidth = to_int32(width);
    area.viewHeight = to_int32(height);
    area.displayAspect = height >= 1 ? static_cast<double>(width) / height : 0.0;
    return area;
}

double snap_squeeze(double s) {
    for (double t : kSqueezeTable) {
        if (std::fabs(s - t) / t < 0.03) {
            s = t;
            break;
        }
    }
    if (std::isnan(s) || s > 3.0 || s < 0.5) s = 1.0;
    return s;
}

ViewArea compute_view_area(uint32_t width, uint32_t height, const ViewMeta& m) {
    const double W = width;
    const double H = height;
    double areaW = W, areaH = H, offX = 0, offY = 0;
    if (m.vw > 0 && m.vh > 0 && m.vw <= W && m.vh <= H) {
        areaW = m.vw;
        areaH = m.vh;
        offX = m.vox;
        offY = m.voy;
    } else if (m.crop != 0 && m.w > 0 && m.h > 0 && m.w <= W && m.h <= H) {
        areaW = m.w;
        areaH = m.h;
        offX = m.ox;
        offY = m.oy;
    }

    ViewArea area;
    area.viewWidth = to_int32(areaW);
    area.viewHeight = to_int32(areaH);
    area.viewX = place(W, areaW, offX, area.viewWidth);
    area.viewY = place(H, areaH, offY, area.viewHeight);

    double s = 1.0;
    if (m.vow > 0 && m.voh > 0 && m.vw > 0 && m.vh > 0) {
        s = (m.vow / m.voh) / (m.vw / m.vh);
    } else if (m.pax > 0 && m.pay > 0) {
        s = m.pax / m.pay;
    }
    area.squeeze = snap_squeeze(s);
    area.displayAspect = areaH > 0 ? areaW * area.squeeze / areaH : 0.0;
    return area;
}
