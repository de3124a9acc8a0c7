// The catalogue of takes on the magazine and the station summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PhantomBridge.h"

struct RemoteClip {
    int32_t index = 0;
    char fileName[256] = {};
    int64_t totalFrames = 0;
    int64_t fileSizeMB = 0;
    std::string cineName;
    int64_t totalBytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double frameRate = 0;
    int64_t firstFrame = 0;
    int64_t lastFrame = 0;
    int64_t triggerSecs = 0;
    int64_t exposureNs = 0;
    char cameraModel[64] = {};
    int32_t serial = 0;
    int32_t viewX = 0;
    int32_t viewY = 0;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    double squeeze = 1.0;
    double displayAspect = 0;
};

extern std::vector<RemoteClip> g_realClips;
extern PhantomStationInfo g_station;

// Take number of a PH16 take name: the decimal number after "fc" (3 for "fc3"); -1 for a
// name not of that form.
int take_number_of(const std::string& cineName);
