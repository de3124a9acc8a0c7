/*
 * PhantomBridge: the C-linkage API of the Reelbay core.
 *
 * Every function returns a 32-bit signed code: 0 (or a count) for success, -1 for a bad
 * argument or nothing found, -2 when no data session or capture device could be opened,
 * -5 for a file error, -6 for an unreadable take or a broken transfer, -8 when stopped.
 * Text results go into caller-owned buffers, truncated and always NUL-terminated.
 * Usable from C and C++; no exceptions cross this boundary.
 */
#ifndef PHANTOM_BRIDGE_H
#define PHANTOM_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of a station search. */
typedef struct PhantomDevice {
    char ipAddress[64]; /* dotted IPv4 text, empty when nothing was found */
    int32_t port;       /* PH16 control port: 7115 */
    int32_t isFound;    /* 1 when a station was found */
} PhantomDevice;

/* Leading fields of a catalogue record. */
typedef struct PhantomClipInfo {
    int32_t index;
    char fileName[256];
    int64_t totalFrames;
    int64_t fileSizeMB;
} PhantomClipInfo;

/* Trailing fields of a catalogue record, from width on. */
typedef struct PhantomClipDetails {
    uint32_t width;
    uint32_t height;
    double frameRate;
    int64_t firstFrame;
    int64_t lastFrame;
    int64_t triggerSecs;
    int64_t exposureNs;
    char cameraModel[64];
    int32_t serial;
    int32_t viewX;
    int32_t viewY;
    int32_t viewWidth;
    int32_t viewHeight;
    double squeeze;
    double displayAspect;
} PhantomClipDetails;

/* Station and magazine summary. */
typedef struct PhantomStationInfo {
    char model[64];
    int32_t serial;
    char magId[64];
    int64_t magSize;
    int64_t magUsed;
    int32_t takes;
} PhantomStationInfo;

/* Progress of a download: fraction done (0..1) and average speed in MiB/s. */
typedef void (*PhantomProgressCallback)(float fraction, float speedMBps);

/* --- Camera link ------------------------------------------------------------------ */
void phantom_disconnect(void);

int32_t phantom_refresh_clips(void);
int32_t phantom_get_clip_count(void);
int32_t phantom_get_clip_info(int32_t index, PhantomClipInfo* out);
int32_t phantom_get_clip_details(int32_t index, PhantomClipDetails* out);
int32_t phantom_get_station_info(PhantomStationInfo* out);

int32_t phantom_interface_link_active(const char* interfaceName);
int32_t phantom_describe_interfaces(char* buffer, int32_t size);
const char* phantom_last_interface(void);

int32_t phantom_auto_discover(const char* hintAddress, PhantomDevice* device);
int32_t phantom_connect(const char* hintAddress);
int32_t phantom_find_on_link(const char* interfaceName, char* outAddress, int32_t outSize,
                             uint32_t* outLocal);
int32_t phantom_pick_local_ip(const char* interfaceName, const char* stationAddress,
                              char* outAddress, int32_t outSize);

/* --- Clip transfer ---------------------------------------------------------------- */
int32_t phantom_fast_transfer_available(void);
int32_t phantom_last_transfer_fast(void);
int32_t phantom_download_clip(int32_t index, const char* path, PhantomProgressCallback progress);
void phantom_cancel_download(void);

/* --- Image pipeline --------------------------------------------------------------- */
int32_t phantom_get_thumbnail(int32_t index, int32_t maxWidth, uint8_t* out, int32_t outSize,
                              uint32_t* outWidth, uint32_t* outHeight);
int32_t phantom_player_open(int32_t index, uint32_t* outWidth, uint32_t* outHeight);
int32_t phantom_player_read(int64_t first, int32_t count, uint8_t* out, int64_t outSize);
void phantom_player_close(void);

#ifdef __cplusplus
}
#endif

#endif /* PHANTOM_BRIDGE_H */
