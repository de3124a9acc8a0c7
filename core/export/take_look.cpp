#include "export/take_look.h"

#include <charconv>
#include <string>

namespace {

// A text that reads back as exactly value, parsed as a float or as a double then narrowed
// (the value is written as the double it widens to; no locale involved).
std::string number_text(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
    return std::string(buffer, result.ptr);
}

std::string number_list(const float* values, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += number_text(values[i]);
    }
    return out;
}

}  // namespace

Look look_from_setup(const cine::Setup& setup) {
    Look look;
    std::string tone = setup.toneLabel;
    const std::string points = number_list(setup.tonePoints.data(), setup.tonePoints.size());
    if (!points.empty()) tone += (tone.empty() ? "" : " ") + points;
    read_look(look, [&](const char* name) -> std::string {
        const std::string n = name;
        if (n == "wbred") return number_text(setup.wbRed);
        if (n == "wbblue") return number_text(setup.wbBlue);
        if (n == "cmatrix") return number_list(setup.cmatrix.data(), setup.cmatrix.size());
        if (n == "matrix") return setup.useMatrix ? "1" : "0";
        if (n == "tone") return tone;
        if (n == "gamma") return number_text(setup.gamma);
        return {};
    });
    return look;
}
