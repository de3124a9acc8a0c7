// The file a download writes before it becomes the take's final file.
//
// It is NAME.part (NAME being the final path), created exclusively and never through a
// symbolic link, and an exclusive flock is held on it for as long as this object lives.
// A later run finding NAME.part opens it without following links and takes it over only
// when it gets the lock (the run that made it is gone), the name still belongs to that
// file, and the file is this user's with no write permission for anybody else (in a
// folder others can write to, a stranger's part file is never adopted); otherwise it tries
// NAME.1.part, NAME.2.part, ... So two offloads into one folder
// never share a part file, and a part file left by a killed run is reused by the next run
// saving under that name instead of piling up.
//
// commit() flushes the data, moves the file to NAME without replacing anything that
// appeared there since create() (nor a link of any kind), and flushes the folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

class PartFile {
  public:
    explicit PartFile(std::string finalPath) : final_(std::move(finalPath)) {}
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    // Removes the part file unless it was committed.
    ~PartFile();

    // Claims a part file for the final path, empty and locked. False when none could be
    // made, or when the final path names something other than a plain file (a link, a
    // folder).
    bool create();
    // The same, except that a part file left by an earlier run keeps its bytes when it is
    // this user's and not writable by others (heldBefore() then says so), for continuing
    // it. Anyone else's is left alone: the next part name is used.
    bool createKeeping();
    bool heldBefore() const { return heldBefore_; }
    // Why a part left by an earlier run was emptied ("left by another user"), or empty.
    const std::string& notKeptWhy() const { return notKeptWhy_; }

    // The claimed file: its name and descriptor (owned here; callers write through a dup).
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    // Makes the written file the final file. False when the data could not be flushed or a
    // file appeared under the final name while the download ran (it is left alone).
    bool commit();

    // Removes the part file (if it is still ours) and releases it.
    void discard();
    // Releases the part file and leaves it where it is, for a later run to continue.
    void keep();

  private:
    bool claimAny(bool keepContents);
    bool claim(const std::string& name, bool keepContents);
    bool finalUnchanged() const;
    bool moveToFinal();

    std::string final_;
    std::string path_;
    int fd_ = -1;
    bool heldBefore_ = false;
    std::string notKeptWhy_;
    // What stood under the final name when the download began.
    bool finalExisted_ = false;
    dev_t finalDev_ = 0;
    ino_t finalIno_ = 0;
};
