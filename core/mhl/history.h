// Media hash list histories: the ascmhl/ folder beside offloaded files, with one manifest
// per offload run ("0001_FOLDER_2026-12-13_053000Z.mhl", namespace urn:ASC:MHL:v2.0) and
// the chain file ascmhl_chain.xml naming every manifest with its C4 id.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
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
    reelbay::ProductionDetails details;  // author, location and comment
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

// A folder check's result, progress and options are the ones the public API hands out.
using FolderCheck = reelbay::FolderCheck;
using FolderCheckProgress = reelbay::FolderCheckProgress;
using FolderCheckOptions = reelbay::FolderCheckOptions;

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
