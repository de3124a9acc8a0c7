// The public side of checksums and hash list histories.
#include <sys/stat.h>

#include <filesystem>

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
    return impl_->generation.begin(folder, c, start, error);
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
    if (!impl_->generation.add(r, error)) return false;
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

std::optional<RecordedHash> recorded_hash(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    if (ec) return std::nullopt;
    for (fs::path folder = absolute.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (fs::exists(folder / mhl::kHistoryFolder / mhl::kChainFile, ec)) {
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
        if (folder == folder.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace reelbay
