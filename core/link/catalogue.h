// The catalogue of takes on the magazine and the station summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "link/view_area.h"

// Seconds the catalogue read waits on a silent station.
constexpr int kCatalogueTimeoutSeconds = 5;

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

// Replaced whole by each refresh, under both the camera lock and g_catalogueMutex: readers
// hold either of them (the copy-out calls take g_catalogueMutex, never the camera lock,
// which a download keeps for minutes).
extern std::vector<RemoteClip> g_realClips;
// The number of records in g_realClips, readable without the camera lock (a refresh
// updates it under the lock).
extern std::atomic<int32_t> g_clipCount;
extern PhantomStationInfo g_station;
extern std::mutex g_catalogueMutex;

// The trailing fields of a record, from width on.
PhantomClipDetails clip_details(const RemoteClip& clip);

// Take number of a PH16 take name: the decimal number after "fc" (3 for "fc3"); -1 for a
// name not of that form.
int take_number_of(const std::string& cineName);

// Fills clip from the reply to "get fcN": frame range and sizes, picture, rate, trigger,
// exposure, camera, and the whole-picture viewing area; takeName gets the "name" value.
// False, with nothing filled, when the reply does not describe a take (no "STR"). Index,
// file name and PH16 name are the caller's.
bool parse_take_reply(const std::string& reply, RemoteClip& clip, std::string& takeName);

// The viewing-area keys of a take's ".meta" reply (missing keys read as 0).
ViewMeta parse_view_meta(const std::string& reply);
