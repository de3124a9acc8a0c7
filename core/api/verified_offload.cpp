// The public side of checksums and hash list histories.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <new>

#include "ReelbayCore.hpp"
#include "cine/checksum.h"
#include "mhl/history.h"

namespace reelbay {
std::string hash_name(HashKind kind) {
    return cine::hash_name(kind);
}

std::optional<HashKind> hash_kind_from_name(const std::string& name) {
    return cine::hash_kind_from_name(name);
}

bool hash_file(const std::string& path, HashKind kind, std::string& hex, std::string& error) {
    return cine::checksum_file(path, kind, true, hex, error);
}

struct HashListRun::Impl {
    mhl::Generation generation;
    std::string folder;
    bool written = false;
};

HashListRun::HashListRun() : impl_(std::make_unique<Impl>()) {}
HashListRun::~HashListRun() = default;

bool HashListRun::begin(const std::string& folder, const HashListCreator& creator,
                        std::time_t start, std::string& error) {
    mhl::Creator c;
    c.version = creator.toolVersion;
    c.stationModel = creator.stationModel;
    c.stationSerial = creator.stationSerial;
    c.magazine = creator.magazine;
    c.details = creator.details;
    impl_->folder = folder;
    impl_->written = false;
    // The chain read here comes from the destination: too large a one must not end the
    // program after the take was saved.
    try {
        return impl_->generation.begin(folder, c, start, error);
    } catch (const std::bad_alloc&) {
        error = folder + ": the hash list history is too large to read";
        return false;
    }
}

bool HashListRun::add(const std::string& relativePath, HashKind kind, const std::string& hash,
                      std::string& error) {
    struct stat st {};
    const std::string full = impl_->folder + "/" + relativePath;
    if (::stat(full.c_str(), &st) != 0) {
        error = full + ": cannot be read";
        return false;
    }
    mhl::FileRecord r;
    r.path = relativePath;
    r.size = static_cast<uint64_t>(st.st_size);
    r.modified = st.st_mtime;
    r.kind = kind;
    r.hash = hash;
    r.hashDate = std::time(nullptr);
    try {
        if (!impl_->generation.add(r, error)) return false;
    } catch (const std::bad_alloc&) {
        error = impl_->folder + ": the hash list history is too large to read";
        return false;
    }
    impl_->written = true;
    return true;
}

std::string HashListRun::manifestPath() const {
    return impl_->written ? impl_->generation.manifestPath() : std::string();
}

bool check_folder(const std::string& folder, FolderCheck& result, std::string& error) {
    return check_folder(folder, FolderCheckOptions{}, result, error);
}

bool check_folder(const std::string& folder, const FolderCheckOptions& options, FolderCheck& result,
                  std::string& error) {
    return mhl::check_folder(folder, options, result, error);
}

namespace {

bool has_history(const std::filesystem::path& folder) {
    struct stat st {};
    return ::lstat((folder / mhl::kHistoryFolder / mhl::kChainFile).c_str(), &st) == 0;
}

// A destination root above a file: it holds our offload record, made by this user (in a
// folder others can write to, anyone can leave a record and a history lying about).
bool own_destination_root(const std::filesystem::path& folder) {
    struct stat st {};
    return ::lstat((folder / OffloadRecord::kFileName).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && has_history(folder);
}

}  // namespace

std::optional<RecordedHash> recorded_hash(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path named = fs::path(file).lexically_normal();
    const fs::path absolute = fs::absolute(named, ec);
    if (ec) return std::nullopt;
    // The history of the file's own folder; failing that, of a destination root of ours
    // above it, but never above the folders the user named in the path: a history in /tmp
    // or in another user's folder says nothing about the file and is never read.
    fs::path folder = absolute.parent_path();
    if (!has_history(folder)) {
        // Folders named in the path above the file's own one ("a/b/c/x.cine": b and a).
        int namedAbove = -1;
        for (const fs::path& part : named.parent_path()) {
            if (part.has_filename() && part != ".." && part != ".") ++namedAbove;
        }
        bool found = false;
        for (int up = 0; up < namedAbove && !found; ++up) {
            folder = folder.parent_path();
            found = own_destination_root(folder);
        }
        if (!found) return std::nullopt;
    }
    mhl::History history;
    std::string error;
    if (!mhl::read_history(folder.string(), history, error)) return std::nullopt;
    const std::string relative = absolute.lexically_relative(folder).generic_string();
    const mhl::FileRecord* r = mhl::latest_record(history, relative);
    if (!r) return std::nullopt;
    RecordedHash found;
    found.historyFolder = folder.string();
    found.relativePath = relative;
    found.kind = r->kind;
    found.hash = r->hash;
    found.size = r->size;
    found.problems = history.problems;
    return found;
}

}  // namespace reelbay
