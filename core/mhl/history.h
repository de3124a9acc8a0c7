// Media hash list histories: the ascmhl/ folder beside offloaded files, with one manifest
// per offload run ("0001_FOLDER_2026-12-13_053000Z.mhl", namespace urn:ASC:MHL:v2.0) and
// the chain file ascmhl_chain.xml naming every manifest with its C4 id.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "cine/checksum.h"

namespace mhl {

constexpr const char* kHistoryFolder = "ascmhl";
constexpr const char* kChainFile = "ascmhl_chain.xml";

// One file's record in a manifest.
struct FileRecord {
    std::string path;  // relative to the history's folder, '/' between parts
    uint64_t size = 0;
    std::time_t modified = 0;  // last modification, seconds since the epoch
    cine::HashKind kind = cine::HashKind::Xxh64;
    std::string hash;                 // lowercase hex
    std::string action = "original";  // "original", "verified" or "failed"
    std::time_t hashDate = 0;
};

// Who wrote a manifest and from where the files came.
struct Creator {
    std::string tool = "Reelbay";
    std::string version;
    std::string host;          // empty: this machine's name
    std::string stationModel;  // empty when not from a station
    int64_t stationSerial = 0;
    std::string magazine;
};

// The manifest of one run. It is written with the first record and rewritten (replaced in
// one step, then the chain) after each further one, so a run that is killed leaves a
// history naming exactly the files recorded so far.
class Generation {
  public:
    // Prepares a manifest in folder/ascmhl for a run started at start; the folder must
    // exist. Picks the next number after every manifest the history already has.
    bool begin(const std::string& folder, const Creator& creator, std::time_t start,
               std::string& error);
    // Records a file and writes the manifest and the chain.
    bool add(const FileRecord& record, std::string& error);

    const std::string& manifestPath() const { return manifestPath_; }
    int number() const { return number_; }

  private:
    bool write(std::string& error);

    std::string folder_;
    std::string manifestName_;
    std::string manifestPath_;
    Creator creator_;
    std::time_t start_ = 0;
    int number_ = 0;
    std::vector<FileRecord> records_;
};

// A manifest named by the chain.
struct ChainEntry {
    int sequence = 0;
    std::string path;  // relative to ascmhl/
    std::string c4;
};

// What a history says: its chain and every file record of its manifests, oldest first.
struct History {
    std::vector<ChainEntry> chain;
    std::vector<FileRecord> records;
    std::vector<std::string> problems;  // unreadable or altered manifests, bad paths
};

// Reads folder/ascmhl. False (error set) when the folder has no history.
bool read_history(const std::string& folder, History& history, std::string& error);

// The newest usable (original or verified) record of path, or nullptr.
const FileRecord* latest_record(const History& history, const std::string& path);

// Result of checking a folder against its history.
struct FolderCheck {
    std::vector<std::string> verified;  // hash matches
    std::vector<std::string> missing;   // recorded, not there
    std::vector<std::string> changed;   // size or hash differs
    std::vector<std::string> unlisted;  // there, never recorded
    std::vector<std::string> problems;  // the history itself: altered or unreadable manifests
    bool stopped = false;               // asked to stop: the lists cover only what was read
    bool clean() const {
        return !stopped && missing.empty() && changed.empty() && unlisted.empty() &&
               problems.empty();
    }
};

// Where a folder check is: the file being read (one of the recorded files present with
// their recorded size) and the bytes read of it and of them all.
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
    // Called when a file begins and ends and every 64 MiB read in between.
    std::function<void(const FolderCheckProgress&)> progress;
    // Asked between files and before every read (a few MiB apart); true ends the check with
    // FolderCheck::stopped set.
    std::function<bool()> stopRequested;
};

// Re-hashes every recorded file of folder (from the storage, not the cache) and lists the
// files nobody recorded. False (error set) when the folder has no history.
bool check_folder(const std::string& folder, FolderCheck& result, std::string& error);
bool check_folder(const std::string& folder, const FolderCheckOptions& options, FolderCheck& result,
                  std::string& error);

// Text for XML character data and attribute values; false when text holds bytes XML cannot
// carry (control characters, invalid UTF-8).
bool xml_escape(const std::string& text, std::string& out);

// "2026-12-13T05:30:00Z"
std::string iso_time(std::time_t t);

}  // namespace mhl
