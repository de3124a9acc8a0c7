// A file written under a temporary name beside its final one and renamed only when whole,
// so nothing half-written ever stands under a final name.
#pragma once

#include <string>

class StagedFile {
  public:
    // finalPath: where the file is to end up. The temporary name is hidden, in the same
    // folder (so the rename cannot cross file systems) and keeps the extension (for tools
    // that pick a container by it): DIR/.NAME.part.EXT.
    explicit StagedFile(std::string finalPath);
    // Removes the temporary file unless it was given its final name.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::string& temporaryPath() const { return temporary_; }
    const std::string& finalPath() const { return final_; }
    // Renames the temporary file to the final name (replacing a file there). False, with
    // error saying why, when that fails (the temporary file is then removed).
    bool commit(std::string& error);

  private:
    std::string final_;
    std::string temporary_;
    bool committed_ = false;
};

// The temporary name StagedFile uses for finalPath.
std::string staged_temporary_path(const std::string& finalPath);
