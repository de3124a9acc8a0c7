// ReelbayCore: what a C++ front end needs from the core beyond the C API in PhantomBridge.h.
// Everything here is a thin, copy-out view of the core's state; nothing throws.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayHash.hpp"

namespace reelbay {

// --- Station address ----------------------------------------------------------------

// Points every later operation at the station at dottedIpv4, without a search. False (and
// nothing changed) when the text is not a dotted IPv4 address.
bool set_station_address(const std::string& dottedIpv4);
// The address every operation goes to (set above or by the last successful search).
std::string station_address();

// --- Catalogue ----------------------------------------------------------------------

// Seconds the catalogue read waits for a silent station before giving up.
int catalogue_wait_seconds();

// How a catalogue refresh went.
struct RefreshResult {
    int32_t takes = 0;          // takes stored in the catalogue now
    bool connected = false;     // the station took the command connection
    bool answered = false;      // it answered the summary (any field set)
    int connectError = 0;       // errno of the failed connection (0 when connected)
    int32_t namesReported = 0;  // takes the station says it holds ("get mag.takes")
    double seconds = 0;         // how long the read took, waits for a silent station included
    // Set when the station answered so slowly that the read gave up before the last take
    // ("the station answered too slowly: read 312 of 10000 takes in 120 s"); the takes
    // read by then are in the catalogue.
    std::string tooSlow;
    // Names the station reported but whose records it did not describe: not in the list.
    int32_t skipped() const { return namesReported > takes ? namesReported - takes : 0; }
};

// One full catalogue read (phantom_refresh_clips) over a single command connection; only
// when nothing came back is a second connection tried, to tell why. Call once per user
// action; the accessors below read what it stored without talking to the station.
RefreshResult refresh_catalogue();

// Why the last refresh (by either call) stopped before the last take because the station
// answered too slowly ("the station answered too slowly: read 312 of 10000 takes in
// 120 s"); empty when it did not.
std::string catalogue_too_slow();

// Takes in the catalogue as the last refresh left it. Unlike phantom_get_clip_count() this
// never talks to the station.
int32_t cached_take_count();

// One take of the catalogue, copied out.
// Frames of a take as the station numbers them (the trigger frame is 0), both included.
struct FrameRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t count() const { return last - first + 1; }
    bool operator==(const FrameRange&) const = default;
};

struct TakeRecord {
    int32_t index = 0;        // catalogue index
    std::string fileName;     // "<name>_TakeNN.cine", the file name a download uses
    std::string takeName;     // the name in fileName ("Burst"): the camera's, made safe for
                              // a file name; "Phantom" when the camera gave none
    std::string stationName;  // the station's name of the take ("fc3")
    int32_t takeNumber = -1;  // 3 for "fc3"
    int64_t totalFrames = 0;
    int64_t fileSizeMB = 0;  // whole MiB of frame data (bytes / 1048576, rounded down)
    int64_t totalBytes = 0;  // exact bytes of frame data
    PhantomClipDetails details{};
    // Only these frames are saved (see with_frame_range); totalFrames, fileSizeMB and
    // totalBytes are then the range's. Empty: the whole take.
    std::optional<FrameRange> range;
};
// "A..B", "A.." or "..B" (open ends are the take's own) as a range of take's frames.
// Nothing, with error saying why ("frames 200..300 are outside Burst_Take04.cine's
// frames -20..79"), when it does not scan or leaves the take.
std::optional<FrameRange> parse_frame_range(const std::string& text, const TakeRecord& take,
                                            std::string& error);
// take limited to range (inside the take's frames): its totals become the range's.
TakeRecord with_frame_range(TakeRecord take, FrameRange range);
// Copies out of the catalogue; they wait while a refresh, download, thumbnail or player
// call holds the station (call them off the UI thread, or right after a refresh).
std::optional<TakeRecord> take_record(int32_t index);
std::vector<TakeRecord> take_records();

// --- The last download's report -----------------------------------------------------

// Why the raw-Ethernet path was not used (or None when it was).
enum class FastPathReason {
    None,                 // the fast path carried the take
    NoWiredInterface,     // no local interface reaches the station
    NoCapturePermission,  // this user may not open a packet capture
    CaptureFailed,        // the capture could not be opened on the interface
    StationRefused,       // the station answered "ximg" with a refusal
};

struct DownloadReport {
    bool started = false;      // a download ran since the process started
    uint64_t frames = 0;       // frames fetched
    uint64_t retried = 0;      // frames that needed a single-frame raw-Ethernet retry
    uint64_t tcp = 0;          // frames read over TCP
    uint64_t dropped = 0;      // raw-Ethernet packets the capture had no room for
    bool restOverTcp = false;  // retries stopped paying: the rest of the take came over TCP
    bool fastPath = false;     // the capture was open for the take
    FastPathReason fastPathReason = FastPathReason::None;
    std::string interfaceName;      // interface the fast path used or would have used
    bool synthesisedTimes = false;  // frame times computed from the rate, not the camera's
    bool frameRefused = false;      // the station refused a frame over TCP
    int64_t refusedFrame = 0;       // that frame's number
    bool attachFailed = false;      // both connections opened but the station refused attach
    bool connectFailed = false;     // a connection to the station could not be opened
    int writeErrno = 0;             // errno of the failed file operation, 0 when none
    std::string problem;            // what ended the take, in words, when nothing above says
};
// The report of the last phantom_download_clip call that got as far as the station (a bad
// index or path leaves the previous report). Safe to call from any thread.
DownloadReport last_download_report();

// A short text for a reason ("the station refused \"ximg\""), empty for None.
std::string fast_path_reason_text(FastPathReason reason);
// How to get the fast path for a reason, empty when there is nothing the user can do.
std::string fast_path_remedy(FastPathReason reason);

// --- Pictures -----------------------------------------------------------------------

// Size of the picture the take list shows for a take (phantom_get_thumbnail fills a
// buffer of width * height * 4 bytes): half the desqueezed width of the viewing area, at
// most maxWidth, the height following the display aspect.
struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
PictureSize thumbnail_size(const PhantomClipDetails& take, int32_t maxWidth);

// --- .cine files --------------------------------------------------------------------

// What a .cine file holds. A damaged file still gives what its headers hold (headerRead)
// with the first problem found.
struct CineFileInfo {
    uint64_t fileSize = 0;
    bool headerRead = false;  // the file header and picture header could be read
    bool complete = false;    // everything below was read and checked (problem is empty)
    int32_t firstFrame = 0;
    uint32_t frames = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frameBytes = 0;  // bytes of one packed frame
    double frameRate = 0;
    uint32_t exposureNs = 0;
    uint32_t triggerSecs = 0;  // since 1970-01-01 UTC
    uint32_t triggerFrac = 0;  // units of 2^-32 s
    std::string cameraModel;
    uint32_t serial = 0;
    std::string takeName;
    std::string description;
    uint32_t cfa = 0;          // 0: monochrome
    bool hasTimes = false;     // a frame-time table is present
    bool cameraTimes = false;  // the camera's own exposure times are present
    std::string problem;       // empty when the file is sound as far as it was read
};
// Reads the headers, setup and tables of path.
CineFileInfo read_cine_file(const std::string& path);
// The full check: headers, setup block, tables and every frame's annotation and placement
// (not the pixel content). Fills info like read_cine_file.
CineFileInfo verify_cine_file(const std::string& path);

// A small RGBA picture of a file's middle frame, reduced as the take list's picture is:
// maxWidth at most, the viewing area (0 width or height: the whole frame) and squeeze as the
// offload record keeps them, with the file's white balance and colour matrix. False (error
// set) when the file or the frame cannot be read.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top first
};
struct PictureArea {
    double squeeze = 1.0;
    int32_t viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
};
bool cine_file_picture(const std::string& path, int32_t maxWidth, const PictureArea& area,
                       Picture& picture, std::string& error);

// --- Verified offloads: checksums and hash list histories ----------------------------

// The checksums an offload can record: HashKind (ReelbayHash.hpp).
// "xxh64", "xxh128", "md5".
std::string hash_name(HashKind kind);
std::optional<HashKind> hash_kind_from_name(const std::string& name);
// The checksum of a whole file, read from the storage device (cached pages dropped first).
bool hash_file(const std::string& path, HashKind kind, std::string& hex, std::string& error);

// Who offloaded, for whom and where: kept with each run's record, manifest and report.
struct ProductionDetails {
    std::string production;
    std::string operatorName;
    std::string operatorRole;
    std::string operatorEmail;
    std::string location;
    std::string reel;
    std::string note;
    bool empty() const {
        return production.empty() && operatorName.empty() && operatorRole.empty() &&
               operatorEmail.empty() && location.empty() && reel.empty() && note.empty();
    }
    bool operator==(const ProductionDetails&) const = default;
};
// An address a hash list manifest takes as the author's e-mail ("name@host.domain").
bool is_email_address(const std::string& text);

// Who offloaded, from which station and magazine: written into each manifest.
struct HashListCreator {
    std::string toolVersion;
    std::string stationModel;
    int64_t stationSerial = 0;
    std::string magazine;
    ProductionDetails details;  // the manifest's author, location and comment
};

// The hash list history of one destination folder for one offload run: folder/ascmhl/
// gets one new manifest, rewritten (with the chain file) after each recorded file, so a
// run that stops at any point leaves a valid history naming the files recorded so far.
class HashListRun {
  public:
    HashListRun();
    ~HashListRun();
    HashListRun(const HashListRun&) = delete;
    HashListRun& operator=(const HashListRun&) = delete;

    // start: when the run began (it names the manifest). False (error set) when the
    // history folder cannot be made.
    bool begin(const std::string& folder, const HashListCreator& creator, std::time_t start,
               std::string& error);
    // Records folder/relativePath (its size and modification time read from it) with the
    // checksum the offload computed.
    bool add(const std::string& relativePath, HashKind kind, const std::string& hash,
             std::string& error);
    // The manifest being written (empty before the first add).
    std::string manifestPath() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A folder checked against its history: every recorded file hashed again.
struct FolderCheck {
    std::vector<std::string> verified;
    std::vector<std::string> missing;
    std::vector<std::string> changed;      // with the recorded and the found hash or size
    std::vector<std::string> unlisted;     // files no manifest records
    std::vector<std::string> problems;     // manifests altered, missing or unreadable
    std::vector<std::string> failedFiles;  // the changed and missing files' paths alone
    bool stopped = false;                  // asked to stop: the lists cover only what was read
    bool clean() const {
        return !stopped && missing.empty() && changed.empty() && unlisted.empty() &&
               problems.empty();
    }
};
// Where a folder check is: the file being read (the recorded files present with their
// recorded size are read, in history order) and the bytes read of it and of them all.
struct FolderCheckProgress {
    std::string file;      // relative to the folder
    size_t fileIndex = 0;  // 0-based
    size_t fileCount = 0;
    uint64_t fileBytesDone = 0;
    uint64_t fileBytes = 0;
    uint64_t folderBytesDone = 0;
    uint64_t folderBytes = 0;
};
struct FolderCheckOptions {
    // Called when a file begins and ends and every 64 MiB read in between, on the
    // calling thread.
    std::function<void(const FolderCheckProgress&)> progress;
    // Asked between files and before every read (a few MiB apart); true ends the check
    // early with FolderCheck::stopped set.
    std::function<bool()> stopRequested;
};
// False (error set) when the folder has no history.
bool check_folder(const std::string& folder, FolderCheck& result, std::string& error);
bool check_folder(const std::string& folder, const FolderCheckOptions& options, FolderCheck& result,
                  std::string& error);

// The newest hash a history records for file: the history is looked for in the file's own
// folder, else in a destination root of this user's above it (one holding its offload
// record) among the folders named in file, never above them.
struct RecordedHash {
    std::string historyFolder;
    std::string relativePath;
    HashKind kind = HashKind::Xxh64;
    std::string hash;
    uint64_t size = 0;
    std::vector<std::string> problems;  // of the history (an altered manifest)
};
std::optional<RecordedHash> recorded_hash(const std::string& file);

// --- Offload record: which takes a destination already holds --------------------------

// What makes a take the same take: a magazine can be recorded over, so the name alone does
// not do.
struct TakeIdentity {
    int64_t stationSerial = 0;
    std::string magazine;
    std::string takeName;  // the take's file name as the catalogue gives it
    int64_t triggerSecs = 0;
    int64_t firstFrame = 0;
    int64_t lastFrame = 0;
    int64_t bytes = 0;
    bool operator==(const TakeIdentity&) const = default;
};

// One take written to a destination, with what the station said about it that a .cine
// file has no room for.
struct OffloadEntry {
    TakeIdentity take;
    std::string file;  // relative to the destination folder
    HashKind kind = HashKind::Xxh64;
    std::string hash;
    bool verified = false;  // read back and compared
    std::time_t when = 0;
    double squeeze = 1.0;
    double displayAspect = 0;
    int32_t viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    // A copy of part of the take only (first and last frame): it never stands for the
    // whole take. Absent for a whole take.
    std::optional<std::pair<int64_t, int64_t>> range;
};

// A later check of a recorded file (reelbay-cli verify DIR): it read back as recorded, or
// it was changed or missing.
struct OffloadFileCheck {
    std::string file;  // relative to the destination folder
    std::time_t when = 0;
    bool good = false;
};

// One run's line in a destination's record, written before its first copy.
struct OffloadRunEntry {
    std::time_t start = 0;
    std::string toolVersion;
    std::string host;
    std::string stationModel;
    int64_t stationSerial = 0;
    std::string magazine;
    ProductionDetails details;
};

// The record a destination folder keeps of its offloads: ".reelbay-offloads", one line per
// take written there, appended and flushed as each take is done. Lines the reader does not
// understand are kept and skipped.
class OffloadRecord {
  public:
    static constexpr const char* kFileName = ".reelbay-offloads";

    // Reads folder's record (none yet is no error). False (error set) when unreadable.
    bool load(const std::string& folder, std::string& error);
    // The newest entry for the whole of take whose file is still there and no later check
    // found changed or missing, or nullptr.
    const OffloadEntry* find(const TakeIdentity& take) const;
    // Appends entry and flushes the record.
    bool append(const OffloadEntry& entry, std::string& error);
    // Appends a run's line, and the results of a folder check.
    bool append_run(const OffloadRunEntry& run, std::string& error);
    bool append_checks(const std::vector<OffloadFileCheck>& checks, std::string& error);
    const std::vector<OffloadEntry>& entries() const { return entries_; }
    const std::vector<OffloadRunEntry>& runs() const { return runs_; }
    const std::vector<OffloadFileCheck>& checks() const { return checks_; }
    // The newest check of file made at or after since, or nullptr.
    const OffloadFileCheck* last_check(const std::string& file, std::time_t since) const;
    const std::string& folder() const { return folder_; }

  private:
    bool append_text(const std::string& text, std::string& error);

    std::string folder_;
    std::vector<OffloadEntry> entries_;
    std::vector<OffloadRunEntry> runs_;
    std::vector<OffloadFileCheck> checks_;
};

// Records in folder's offload record what a check of the folder found for each file it
// read or missed (nothing when the folder has no record). False (error set) when the
// record could not be written.
bool record_folder_check(const std::string& folder, const FolderCheck& check, std::string& error);

// --- One destination of an offload run ------------------------------------------------

// The identity of the take a catalogue record describes: its file name as the catalogue
// gives it, the record's trailing fields and its exact size. station: the station summary
// (phantom_get_station_info), or nullptr without one: the camera's serial then stands in
// for the station's and the magazine is left empty.
TakeIdentity take_identity(const std::string& catalogueFileName, const PhantomClipDetails& details,
                           int64_t totalBytes, const PhantomStationInfo* station);

// What a run of offloads keeps for one destination folder: the folder's offload record,
// read when the run opens it, and the run's hash list history there, begun with the first
// copy recorded. A good copy counts as offloaded once both hold it: the history first, then
// the record.
class OffloadDestination {
  public:
    // runStart names the history's manifest for this run.
    OffloadDestination(std::string folder, HashListCreator creator, std::time_t runStart);
    ~OffloadDestination();
    OffloadDestination(OffloadDestination&&) noexcept;
    OffloadDestination& operator=(OffloadDestination&&) noexcept;

    // Reads the folder's record (none yet is no error). False (error set) when unreadable.
    bool open(std::string& error);
    const std::string& folder() const { return folder_; }
    // The newest entry for take whose file is still there (OffloadRecord::find), or nullptr.
    const OffloadEntry* find(const TakeIdentity& take) const;
    // Whether the folder holds take as a copy that was read back and compared.
    bool holds_verified(const TakeIdentity& take) const;
    // Records file (a name in the folder) as a good copy of take with the checksum the
    // offload computed; details give what the record keeps beside it (squeeze, display
    // aspect, viewing area). False, with error saying what the user is to read after the
    // file's name ("saved, but its checksum could not be recorded: ..." or "saved, but the
    // offload record could not be written: ..."), when either could not be written. range:
    // the frames of a copy of part of the take (take's first and last frame are then those).
    bool record_copy(const TakeIdentity& take, const PhantomClipDetails& details,
                     const std::string& file, HashKind kind, const std::string& hash, bool verified,
                     std::string& error,
                     std::optional<std::pair<int64_t, int64_t>> range = std::nullopt);
    const OffloadRecord& record() const { return record_; }

  private:
    std::string folder_;
    HashListCreator creator_;
    std::time_t runStart_ = 0;
    OffloadRecord record_;
    std::unique_ptr<HashListRun> history_;  // begun with the first recorded copy
    bool runRecorded_ = false;              // the record has this run's line
};

// --- Safe to erase: every take of a magazine in enough verified places ----------------------

// One destination's copy of a take, as the verdict judged it.
struct VerdictCopy {
    size_t destination = 0;  // index into the folders asked about
    std::string file;        // relative to the folder; empty when the folder holds none
    bool counts = false;     // a verified, whole, recorded, unchanged copy
    std::string why;         // why it does not count ("not read back", ...)
    std::string drive;       // the file system it sits on ("uuid:...", "dev:8:17")
};
// One take: how many verified copies on separate drives it has.
struct TakeVerdict {
    TakeRecord take;  // from the take identities alone: its file name, frames and size
    std::vector<VerdictCopy> copies;  // one per destination
    int verifiedCopies = 0;           // counted copies on distinct drives
    bool sameDrive = false;           // counted copies share a drive
    bool safe = false;
    // "2 verified copies on separate drives", "1 verified copy (both copies are on the same
    // drive)", "no verified copy (B: not read back)"
    std::string text;
};
struct EraseVerdict {
    bool safe = false;
    int required = 2;
    std::vector<TakeVerdict> takes;
    // "Safe to erase: every take has 2 verified copies on separate drives", or
    // "Not yet: 3 takes have 1 verified copy; 1 take has none"
    std::string summary;
    std::vector<std::string> unsafeTakes;  // the file names of the takes that are not safe
};
constexpr int kMinVerifiedCopies = 1;
constexpr int kMaxVerifiedCopies = 3;
// Whether a magazine may be erased: every take on it, whole, has a copy in at least
// required (1..3) of folders that is listed in the folder's offload record and hash list
// history, was read back when it was written, is unchanged (size and time as recorded,
// and no later folder check found it changed) and sits on a file system no other counted
// copy of the take sits on. station: the magazine's (phantom_get_station_info), or nullptr.
// It only answers: nothing on the station is touched.
EraseVerdict erase_verdict(const std::vector<TakeRecord>& takes, const PhantomStationInfo* station,
                           const std::vector<std::string>& folders, int required = 2);
// The same for takes known by their identities (take_identity).
EraseVerdict erase_verdict(const std::vector<TakeIdentity>& takes,
                           const std::vector<std::string>& folders, int required = 2);
// The file system folder/file sits on: its UUID where one can be read, else its device id.
std::string drive_id(const std::string& path);

// --- An offload run: takes into one or two folders, verified and recorded ------------------

// How one copy (or a take) ended. Each value has one text (offload_status_text); the C
// API's code of each is offload_status_code.
enum class OffloadStatus {
    Saved,            // 0: under its final name, recorded (and read back when asked)
    NotOnStation,     // -1: the catalogue no longer lists the take
    NoConnection,     // -2: no data session could be opened
    WriteFailed,      // -5: the file could not be created, written or given its name
    TransferBroken,   // -6: the take could not be read, or the transfer broke off
    Stopped,          // -8: a stop request ended it
    ReadBackDiffers,  // -9: the file read back from the drive differs from what was written
    NotRecorded,      // -5: saved, but its checksum or its offload record could not be written
    NoSpace,          // -5: the folder's volume has no room for it and the reserve
};
// "the take is no longer on the station", "stopped", ...: the status alone.
std::string offload_status_text(OffloadStatus status);
// The C API's code: 0, -1, -2, -5, -6, -8, -9.
int32_t offload_status_code(OffloadStatus status);
// A C API code's status (an unknown code reads as TransferBroken).
OffloadStatus offload_status_from_code(int32_t code);
// Why a copy failed, in words, naming what the core met when the download's report says
// more ("frame 17 refused by the station", "could not write the file: No space left on
// device"); offload_status_text(status) otherwise.
std::string offload_failure_text(OffloadStatus status, const DownloadReport& report);

// A size in decimal units with one decimal: "850.0 MB" below 1e9 bytes, else "2.1 GB".
std::string decimal_size(double bytes);

// Bytes a destination's volume keeps free beyond the takes written to it: one decimal GB.
constexpr uint64_t kOffloadSpaceReserve = 1000000000;

// Where a take named name (a plain file name) is saved in folder without overwriting
// anything: name, then base_1.ext, base_2.ext, ... (files, folders and dangling links all
// count as taken).
std::string unique_offload_path(const std::string& folder, const std::string& name);
// --- Naming the saved files ----------------------------------------------------------

// A field a naming template may hold ("{reel}") and what it stands for.
struct NameField {
    const char* name;     // "reel"
    const char* meaning;  // "the reel or roll name"
    const char* example;  // "A001"
};
// Every field, in the order the help lists them.
const std::vector<NameField>& name_fields();
// The fields as the help lists them, one a line after indent: "{reel}        the reel or
// roll name (A001)".
std::string name_fields_help(const std::string& indent);

// How a run names its files: a template such as "{reel}_{take}" or "{date}_{camera}_{name}"
// (".cine" is added; a final ".cine" in it is ignored), or none for the catalogue's names.
struct FileNaming {
    std::string nameTemplate;                   // empty: the catalogue's file name
    ProductionDetails details;                  // {reel}, {production}
    std::optional<PhantomStationInfo> station;  // {magazine}
};
// Why naming cannot name files, in words ("unknown field {scene} in the naming template
// (known: ...)", "the naming template uses {reel}, but no reel name is given"); empty when
// it can. The run refuses to begin with it.
std::string file_naming_problem(const FileNaming& naming);
// The file name a take is saved under: the template filled with the take's values, made
// safe as take names are (no separators, control characters or leading dots), or the
// catalogue's file name when there is no template (it not being a plain name:
// "CINE_<position + 1>.cine"). A range adds "_f<first>-<last>". Long values are shortened
// (at character boundaries, longest first) so that every suffix a run may add, "_N" for a
// taken name and ".N.part.resume" while it is written, still fits a file name.
std::string offload_file_name(const TakeRecord& take, size_t position,
                              const FileNaming& naming = {});

// A destination folder checked before a run: created when missing, and a file can be
// made in it. problem is empty when it can be used.
struct OffloadFolderCheck {
    std::string problem;             // "cannot create DIR: ...", "DIR is not a folder", ...
    size_t unfinishedPartFiles = 0;  // ".part" files an earlier, killed run left there
};
OffloadFolderCheck check_offload_folder(const std::string& folder);

// Removes the part files of unfinished downloads in folder (NAME.part and the resume
// record beside it), except those a running download holds. Returns how many parts went.
size_t discard_partial_downloads(const std::string& folder);

// A take of a run's queue: what a front end names it by while the run lasts.
using OffloadTakeId = uint64_t;

// What a run is given.
struct OffloadSettings {
    std::vector<std::string> folders;  // one or two destination folders (different ones)
    HashKind hash = HashKind::Xxh64;
    bool readBack = true;      // read each file back from its drive before it gets its name
    bool skipVerified = true;  // a take a folder's record holds, verified, is not written again
    // Who offloads, from which station: names each hash list manifest. station (when
    // known, from phantom_get_station_info) also makes the take identity.
    std::string toolVersion;
    std::optional<PhantomStationInfo> station;
    ProductionDetails details;  // into each record, manifest and report
    // How the files are named (see FileNaming); empty: the catalogue's names. The details
    // and station above fill its fields.
    std::string nameTemplate;
    int retries = 0;  // a failed take is tried again up to this many times before moving on
    // The read-back of a take runs while the next take downloads (one thread per
    // destination). Off: each take is downloaded, then read back, one after another.
    bool overlapVerify = true;
    // A take whose part file an earlier run left in the folder (stopped, cut off or
    // killed) continues from the frames it holds. Off: it starts over. Either way a take
    // that ends early keeps its part file and a checkpoint beside it.
    bool resume = true;
};

// The events of a run, in order for each take.
struct OffloadTakeStarted {
    OffloadTakeId id = 0;
    size_t position = 0;  // 0-based, in the order takes start (retries keep theirs)
    size_t takes = 0;     // takes of the run as known now (started, waiting and done)
    TakeRecord take;
    int attempt = 0;                   // 0, then 1.. for retries
    std::vector<size_t> destinations;  // the folders it goes to (indices into folders)
    std::vector<std::string> paths;    // the final path in each of them
    uint64_t bytes = 0;
};
struct OffloadTakeProgress {
    OffloadTakeId id = 0;
    size_t position = 0;
    double fraction = 0;    // of the take's frame bytes, 0..1
    double speedMiBps = 0;  // average since the frames began
    bool fastPath = false;  // the raw-Ethernet path is carrying the take
};
// A take found its part file from an earlier run: continued ("Resuming at 63 %") or
// started over, with why.
struct OffloadTakeResumed {
    OffloadTakeId id = 0;
    size_t position = 0;
    bool resumed = false;
    double fraction = 0;  // of the take already there when resumed
    std::string message;  // "Resuming at 63 %" or "starting over: WHY"
};
struct OffloadVerifyStarted {
    OffloadTakeId id = 0;
    size_t position = 0;
    TakeRecord take;
    size_t destination = 0;  // index into folders
    std::string path;        // the final path the copy is to get
    uint64_t bytes = 0;
};
struct OffloadVerifyProgress {
    OffloadTakeId id = 0;
    size_t position = 0;
    size_t destination = 0;
    double fraction = 0;  // of the file read back, 0..1
    double speedMiBps = 0;
};
// One copy's end: saved (status Saved) or failed, with the text to show after its name.
struct OffloadCopyResult {
    OffloadTakeId id = 0;
    size_t position = 0;
    TakeRecord take;
    size_t destination = 0;
    std::string folder;
    std::string path;  // the final path (where it stands when saved)
    std::string file;  // its file name
    OffloadStatus status = OffloadStatus::Saved;
    std::string message;  // why it failed (empty when saved)
    HashKind kind = HashKind::Xxh64;
    std::string hash;        // of the file as written, lowercase hex
    bool verified = false;   // read back and compared
    double seconds = 0;      // from the take's start to the end of its download
    DownloadReport report;   // how the frames came in
    bool willRetry = false;  // failed, and the take is to be tried again
};
// A folder that already holds the take, read back: nothing written there.
struct OffloadSkipped {
    OffloadTakeId id = 0;
    size_t position = 0;
    TakeRecord take;
    size_t destination = 0;
    OffloadEntry had;     // the folder's record of it
    std::string path;     // the file the folder holds
    std::string message;  // "skipped NAME: already offloaded to PATH (xxh64 HASH, verified)"
};
struct OffloadSummary {
    size_t takes = 0;           // takes the run had
    size_t saved = 0;           // takes every destination of which holds a good copy
    size_t skipped = 0;         // of those, takes no destination needed
    size_t failed = 0;          // takes with a failed copy
    size_t verifiedCopies = 0;  // copies saved and read back in this run
    bool stopped = false;
    std::vector<TakeRecord> failedTakes;  // for a run of just those
    std::vector<std::string> failures;    // "NAME[ in DIR] (why)", one per failed copy
};

// Receives a run's events. They come from the run's threads (the one calling run() and
// the read-back threads), one at a time: the run never calls two at once. A handler may
// call append, remove and stop, not run().
class OffloadListener {
  public:
    virtual ~OffloadListener() = default;
    virtual void takeStarted(const OffloadTakeStarted&) {}
    virtual void progress(const OffloadTakeProgress&) {}
    virtual void takeResumed(const OffloadTakeResumed&) {}
    virtual void verifyStarted(const OffloadVerifyStarted&) {}
    virtual void verifyProgress(const OffloadVerifyProgress&) {}
    virtual void copyResult(const OffloadCopyResult&) {}
    virtual void skipped(const OffloadSkipped&) {}
    virtual void runFinished(const OffloadSummary&) {}
};

// Why a run could not begin.
struct OffloadProblem {
    enum class Kind { None, RecordUnreadable, NotEnoughSpace, BadNaming };
    Kind kind = Kind::None;
    size_t destination = 0;  // the folder concerned
    uint64_t needed = 0;     // NotEnoughSpace: bytes the takes need there
    uint64_t free = 0;       // and bytes free
    // "Not enough disk space[ in DIR]: 2.1 GB needed, 1.3 GB free (1 GB is kept in
    // reserve)", the record's error, or why the naming template cannot name files.
    std::string message;
};

// One offload run: a queue of takes, each streamed once from the station into every
// destination that does not hold it yet under a free name, hashed as it is written, read
// back from the drive (cached pages dropped) while the next take downloads, and only then
// given its name and recorded in the folder's hash list history and offload record. A take
// that fails is tried again (retries) and then the run goes on with the next one.
class OffloadRun {
  public:
    OffloadRun(OffloadSettings settings, OffloadListener& listener);
    // Stops a run that is still going and waits for it.
    ~OffloadRun();
    OffloadRun(const OffloadRun&) = delete;
    OffloadRun& operator=(const OffloadRun&) = delete;

    // Adds a take at the end of the queue; any thread, also while the run goes. 0 when the
    // run has ended (the take is not added).
    OffloadTakeId append(const TakeRecord& take);
    // Takes out a take that has not started. False when it has started or is unknown.
    bool remove(OffloadTakeId id);
    // Takes waiting to start, in order.
    std::vector<OffloadTakeId> waiting() const;

    // Reads each folder's offload record, decides which folders each queued take goes to
    // and checks that every folder's volume has room for them and the reserve. run() does
    // this itself when not done yet. False (problem set) when the run cannot begin.
    bool prepare(OffloadProblem& problem);
    // The bytes the queued takes need in the folders that do not hold them (after prepare).
    uint64_t bytesNeeded() const;

    // Runs the queue on the calling thread until it is empty, its last read-back has ended
    // and runFinished has been sent; a take appended meanwhile runs too. False (problem set,
    // nothing run, no runFinished) when prepare fails.
    bool run(OffloadProblem& problem);

    // Ends the run soon: the download in hand and any read-back stop, no file of theirs is
    // saved, no further take starts. Any thread; only atomic stores (safe in a signal
    // handler). A phantom_cancel_download() after run() began has the same effect.
    void stop();
    bool stopRequested() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// --- Export: a saved take's frames in formats other programs read ----------------------

// What an export writes. Every format but the videos writes one file per frame, named
// export_frame_file_name(NAME, frame, extension) after the take's file NAME.cine.
enum class ExportFormat {
    Dng,        // the raw sensor values, no look: raw developers and measurements
    Tiff16,     // the take's look, 16-bit RGB TIFF
    Png8,       // the take's look, 8-bit RGB PNG
    Png16,      // the take's look, 16-bit RGB PNG
    Mp4,        // the take's look as H.264 video in MP4, to share a quick look
    ProRes,     // the take's look as ProRes 422 HQ in MOV, for editing
    TimesOnly,  // only the frame times CSV
};
// "dng", "tiff", "png", "png16", "mp4", "prores", "times".
std::string export_format_name(ExportFormat format);
std::optional<ExportFormat> export_format_from_name(const std::string& name);
// What the format is for, one line ("raw sensor values for raw developers and analysis").
std::string export_format_purpose(ExportFormat format);
// Mp4 and ProRes: one file for the whole export.
bool export_format_is_video(ExportFormat format);
// The file extension without the dot ("dng", "tif", "png", "mp4", "mov", "csv").
std::string export_format_extension(ExportFormat format);

// NAME_f+000123.EXT: the frame number relative to the trigger, with its sign and at least
// six digits ("Burst_Take04_f-000005.dng").
std::string export_frame_file_name(const std::string& name, int64_t frame,
                                   const std::string& extension);
// The .cine files directly in folder, sorted by name; error set when it cannot be listed.
std::vector<std::string> cine_files_in_folder(const std::string& folder, std::string& error);

// What an export is given.
struct ExportOptions {
    std::string input;   // a saved .cine file
    std::string folder;  // where the files go; made when missing
    ExportFormat format = ExportFormat::Dng;
    std::optional<FrameRange> range;  // frames of the take (the trigger frame is 0); none: all
    int64_t step = 1;                 // every step-th frame, from the range's first
    double rate = 25.0;               // video playback rate, frames per second
    bool half = false;                // TIFF, PNG and video: one pixel per 2x2 sensor block
    bool timesCsv = true;             // the frame times CSV beside the frames (TimesOnly: always)
    // The anamorphic squeeze (video display aspect, DNG pixel aspect). 0: the one the offload
    // record in the file's folder keeps for it, else 1.
    double squeeze = 0;
    int threads = 0;  // picture decoding threads, 0: all
};

// Where an export is, after each frame written.
struct ExportProgress {
    std::string input;
    uint64_t done = 0;   // frames written
    uint64_t total = 0;  // frames the export writes
    int64_t frame = 0;   // the frame just written
    std::string file;    // the file it went to (for a video: the video's final name)
};

// How an export ended. Files only ever appear under their final names complete: each is
// written under a temporary name in the folder and renamed when whole.
struct ExportResult {
    std::string input;
    ExportFormat format = ExportFormat::Dng;
    bool ok = false;                 // every planned file was written
    bool stopped = false;            // stop() ended it
    uint64_t frames = 0;             // frames written
    uint64_t total = 0;              // frames planned
    std::vector<std::string> files;  // the files written (frames, or the one video)
    std::string timesFile;           // the frame times CSV, empty when none was written
    std::string error;               // why it failed ("frame 12 could not be read: ...")
    // What the video encoder adapted, one sentence each ("H.264 needs even sizes: ...").
    std::vector<std::string> notes;
    double seconds = 0;
};

// Receives an export's events on the thread that runs it.
class ExportListener {
  public:
    virtual ~ExportListener() = default;
    virtual void progress(const ExportProgress&) {}
    virtual void finished(const ExportResult&) {}
};

// One export of one saved take.
class Export {
  public:
    explicit Export(ExportOptions options);
    ~Export();
    Export(const Export&) = delete;
    Export& operator=(const Export&) = delete;

    // Opens the file and checks the options (range inside the take, step, rate, folder made
    // and writable) without writing. False, with error saying why, when the export cannot
    // run. run() does this itself when not done yet.
    bool prepare(std::string& error);
    // Frames the export writes (after prepare).
    uint64_t frameCount() const;
    const ExportOptions& options() const;

    // Writes everything on the calling thread; listener may be null.
    ExportResult run(ExportListener* listener = nullptr);

    // Ends the export after the frame in hand; the unfinished file is removed. Any thread;
    // an atomic store only (safe in a signal handler).
    void stop();
    bool stopRequested() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace reelbay
