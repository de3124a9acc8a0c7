/*
 * PhantomBridge: the C-linkage API of the Reelbay core.
 *
 * Every function returns a 32-bit signed code: 0 (or a count) for success, -1 for a bad
 * argument or nothing found, -2 when no data session or capture device could be opened,
 * -5 for a file error, -6 for an unreadable take or a broken transfer, -8 when stopped,
 * -9 when a written file read back differently from what was written.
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
/* The interface through which the station was last found ("" when unknown). The text is a
 * copy owned by the calling thread: valid until that thread calls again. */
const char* phantom_last_interface(void);

int32_t phantom_auto_discover(const char* hintAddress, PhantomDevice* device);
int32_t phantom_connect(const char* hintAddress);
int32_t phantom_find_on_link(const char* interfaceName, char* outAddress, int32_t outSize,
                             uint32_t* outLocal);
int32_t phantom_pick_local_ip(const char* interfaceName, const char* stationAddress,
                              char* outAddress, int32_t outSize);
/* 1 when the station found last answers a PH16 question within timeoutSeconds, else 0. */
int32_t phantom_station_responds(int32_t timeoutSeconds);

/* --- Clip transfer ---------------------------------------------------------------- */
int32_t phantom_fast_transfer_available(void);
int32_t phantom_last_transfer_fast(void);
int32_t phantom_download_clip(int32_t index, const char* path, PhantomProgressCallback progress);

/*
 * Stop requests.
 *
 * phantom_cancel_download() asks the download in hand to stop and returns at once. It is
 * safe from any thread and from a signal handler (two lock-free atomic operations). Which
 * download it reaches:
 *   - the download that is running, or waiting for the camera lock (for example behind a
 *     thumbnail): it returns -8 within about a second, whatever it is waiting for (the
 *     station's replies, frame data, a connection, the lock), and leaves no ".part" file;
 *   - if no download is running, the next phantom_download_clip: a Stop that lands between
 *     the caller's own check and its next call still stops that call. So the caller that
 *     runs takes one after another needs no extra step.
 * A download settles every request made before it returns: a request reaches at most one
 * download and never a later one. Thumbnail and player calls see only a request made while
 * they run (it ends their raw-Ethernet wait early and the frame comes over TCP); one made
 * earlier does not affect them.
 *
 * phantom_forget_stop_requests() drops a request that no download has reached yet. Call it
 * on the thread that sends the stops when a new run of downloads begins (the Download
 * button), so that a Stop pressed after the last take of an earlier run had finished cannot
 * stop the new run; never between the takes of one run.
 */
void phantom_cancel_download(void);
void phantom_forget_stop_requests(void);

/* Verified offload: the take streams once into one or two files, each hashed as it is
 * written, read back from its storage (cached pages dropped) and compared before it gets
 * its name. A file that reads back differently is kept as NAME.verify-failed. */
enum { PHANTOM_HASH_XXH64 = 0, PHANTOM_HASH_XXH128 = 1, PHANTOM_HASH_MD5 = 2 };
typedef void (*PhantomVerifyCallback)(int32_t destination);
typedef struct PhantomOffloadOptions {
    const char* paths[2];                /* final file per destination; paths[1] may be NULL */
    int32_t hash;                        /* PHANTOM_HASH_* */
    int32_t verify;                      /* 1: read each file back (the default to use) */
    PhantomVerifyCallback verifyStarted; /* optional: a destination's read-back begins */
    /* optional: how far the current destination's read-back is (fraction 0..1 of its
     * bytes read, speed in MB/s of 1,048,576 bytes). Starts at 0 after verifyStarted, comes
     * at most every 100 ms while the file is read (not during its flush) and ends with 1. */
    PhantomProgressCallback verifyProgress;
} PhantomOffloadOptions;
typedef struct PhantomOffloadResult {
    int32_t code;      /* 0, -5, -9, or the take's failure (-2, -6, -8) */
    int32_t verified;  /* 1 when the read-back matched */
    char hash[64];     /* of the file as written: lowercase hex */
    char message[512]; /* why it failed */
} PhantomOffloadResult;
/* results has room for two. Returns 0 when at least one destination holds a good copy. */
int32_t phantom_offload_clip(int32_t index, const PhantomOffloadOptions* options,
                             PhantomOffloadResult* results, PhantomProgressCallback progress);
/* Tests only: called with each file's path after its flush, before its read-back. */
void phantom_test_set_storage_fault(void (*hook)(const char* path));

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
