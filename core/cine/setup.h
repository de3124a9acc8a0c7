// The take description the .cine setup block is built from, and the block's defaults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cine {

// Size of the setup block in a .cine file.
constexpr std::size_t kSetupSize = 10416;

// Default contents of the setup block; buildSetup writes the take's values over a copy.
extern const std::array<uint8_t, kSetupSize> kCineSetupTemplate;

// Everything the download knows about a take, filled from the station's settings.
struct Setup {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t serial = 0;
    double frameRate = 0;
    uint32_t exposureNs = 0;
    uint32_t edrExposureNs = 0;
    uint32_t postTrigger = 0;
    uint32_t cfa = 0;  // colour-filter-array code; 0 = monochrome
    uint32_t hwVersion = 0;
    uint32_t swVersion = 0;
    uint32_t realBpp = 10;
    int32_t blackLevel = 64;
    int32_t whiteLevel = 1014;
    float wbTemp = 0;
    float wbCc = 0;
    std::array<float, 9> cmatrix = {};
    bool cmatrixValid = false;
    float wbRed = 1.0f;
    float wbBlue = 1.0f;
    float gain = 1.0f;
    float gamma = 1.0f;
    float rgamma = 0;
    float bgamma = 0;
    float offset = 0;
    float sat = 1.0f;
    float hue = 0;
    float flare = 0;
    float rped = 0;
    float gped = 0;
    float bped = 0;
    float chroma = 1.0f;
    float toe = 1.0f;
    uint32_t useMatrix = 1;
    uint32_t logMode = 0;
    std::string toneLabel;
    std::vector<float> tonePoints;  // x, y pairs
    int32_t firstImage = 0;
    uint32_t imageCount = 0;
    std::string description;
    std::string takeName;
    std::string cameraModel;
};

}  // namespace cine
