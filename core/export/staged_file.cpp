/*
 * Derives a hidden temporary name beside the final path and ties cleanup to the object's life. The
 * destructor deletes the temporary file unless commit renamed it, and a failed commit deletes it
 * at once.
 */
#include "export/staged_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string staged_temporary_path(const std::string& finalPath) {
    const size_t slash = finalPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    const std::string name = finalPath.substr(folder.size());
    const size_t dot = name.rfind('.');
    // Example: "out/clip.tif" gives "out/.clip.part.tif", while "notes" and ".rc" have no usable
    // dot and give ".notes.part" and "..rc.part".
    if (dot == std::string::npos || dot == 0) return folder + "." + name + ".part";
    return folder + "." + name.substr(0, dot) + ".part" + name.substr(dot);
}

StagedFile::StagedFile(std::string finalPath)
    : final_(std::move(finalPath)), temporary_(staged_temporary_path(final_)) {}

StagedFile::~StagedFile() {
    if (!committed_) std::remove(temporary_.c_str());
}

bool StagedFile::commit(std::string& error) {
    if (std::rename(temporary_.c_str(), final_.c_str()) != 0) {
        error = "cannot name " + final_ + ": " + std::strerror(errno);
        std::remove(temporary_.c_str());
        return false;
    }
    committed_ = true;
    return true;
}
