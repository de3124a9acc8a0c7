// The catalogue of takes on the magazine and the station summary.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "link/view_area.h"

// Seconds the catalogue read waits on a silent station.
constexpr int kCatalogueTimeoutSeconds = 5;
// Seconds a whole catalogue read may take: a station answering every query just inside
// the time-out, for thousands of takes, would otherwise hold it for hours.
constexpr int kCatalogueDeadlineSeconds = 120;

// The whole read's limit; tests shorten it.
void set_catalogue_deadline(std::chrono::milliseconds deadline);
std::chrono::milliseconds catalogue_deadline();

// How the last refresh ended when it ran out of time: takes asked for, takes the station
// claimed, and the limit; takesClaimed is 0 when the last refresh ended in time.
struct CatalogueDeadlineHit {
    int32_t takesRead = 0;
    int32_t takesClaimed = 0;
    std::chrono::milliseconds deadline{0};
};
CatalogueDeadlineHit last_catalogue_deadline_hit();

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
