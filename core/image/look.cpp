// Reading a take's colour look from its station settings.
#include "image/look.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "cine/cmatrix.h"
#include "link/ph16.h"
#include "text/c_number.h"

namespace {

// A minus sign, a point or a digit counts as the start of a number; a leading plus does not, so a
// word such as "+x" is skipped as text.
bool starts_number(char c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// A white-balance multiplier: 0 or less, unparsable or not finite counts as 1.
float multiplier(const std::string& text) {
    const double v = c_atof(text.c_str());
    // The negated test also catches a value that is not a number, so NaN, 0 and negative values
    // all give 1.
    if (!(v > 0) || !std::isfinite(v)) return 1.0f;
    // A finite double can still overflow the float cast: 1e300 becomes infinity here, and the
    // second check turns it into 1.
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : 1.0f;
}

// The points of a "tone" text, as the curve through (0,0), the points, (1,1).
void parse_tone_curve(const std::string& text, std::vector<float>& xs, std::vector<float>& ys) {
    const char* p = text.c_str();
    // Each pass skips one word up to a space and then the spaces after it. For "curve 0.25 0.2
    // 0.75 0.8", parsing starts at "0.25".
    while (*p && !starts_number(*p)) {
        while (*p && *p != ' ')
            ++p;
        while (*p == ' ')
            ++p;
    }
    std::vector<float> numbers;
    while (*p) {
        char* end = nullptr;
        const float v = c_strtof(p, &end);
        // Parsing stops at the first text that does not parse as a number, and anything after it
        // is ignored.
        if (end == p) break;
        numbers.push_back(v);
        p = end;
    }
    xs.assign(1, 0.0f);
    ys.assign(1, 0.0f);
    // Numbers are taken in x y pairs. An odd count drops the last lone number, so "0.5" alone adds
    // no point.
    for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
        xs.push_back(numbers[i]);
        ys.push_back(numbers[i + 1]);
    }
    xs.push_back(1.0f);
    ys.push_back(1.0f);
}

}  // namespace

void fill_tone_lut(Look& look, const std::string& tone, const std::string& gamma) {
    std::vector<float> xs, ys;
    parse_tone_curve(tone, xs, ys);
    // A curve needs at least one point of its own beyond the two fixed ends.
    const bool curve = xs.size() > 2;

    const float g = static_cast<float>(c_atof(gamma.c_str()));
    // A gamma of 0.1 or less, or one that is not a number (the comparison fails then), falls back
    // to the fixed exponent.
    const float exponent = g > 0.1f ? 1.0f / g : 0.45454544f;

    for (int i = 0; i < 4096; ++i) {
        const float x = static_cast<float>(i) / 4095.0f;
        float v = 1.0f;
        if (curve) {
            for (size_t k = 0; k + 1 < xs.size(); ++k) {
                if (x <= xs[k + 1]) {
                    v = ys[k] +
                        (ys[k + 1] - ys[k]) * (x - xs[k]) / std::max(xs[k + 1] - xs[k], 0.000001f);
                    break;
                }
            }
        } else {
            v = powf(x, exponent);
        }
        if (!(v > 0.0f)) v = 0.0f;  // also a curve point that is not a number
        if (v > 1.0f) v = 1.0f;
        // Adding 0.5 before truncating rounds to nearest. v = 0.5 gives 0.5 * 255 + 0.5 = 128.0,
        // so the entry is 128.
        look.toneLut[i] = static_cast<uint8_t>(std::fma(v, 255.0f, 0.5f));
        look.toneLut16[i] = static_cast<uint16_t>(std::fma(v, 65535.0f, 0.5f));
    }
}

void read_look(Look& look, const LookSettingReader& read) {
    look.wbRed = multiplier(read("wbred"));
    look.wbBlue = multiplier(read("wbblue"));

    std::array<float, 9> m{};
    // Both conditions must hold. Otherwise useMatrix and matrix keep what look already held.
    if (cine::parse_cmatrix_values(read("cmatrix"), m) == 9 && read("matrix") != "0") {
        std::copy(m.begin(), m.end(), look.matrix);
        look.useMatrix = true;
    }

    const std::string tone = read("tone");
    const std::string gamma = read("gamma");
    fill_tone_lut(look, tone, gamma);
}

void build_look(int sock, const std::string& prefix, Look& look) {
    // With prefix "fc3", the setting "wbred" is read as the leaf "fc3.adj.wbred".
    read_look(look, [&](const char* name) { return get_leaf(sock, prefix + ".adj." + name); });
}
