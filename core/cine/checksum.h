// Checksums of offloaded files: xxh64 (the default), xxh128 and MD5, fed piece by piece in
// file order, and the C4 id (SHA-512 in base 58) that names a manifest in a history chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cine {

enum class HashKind { Xxh64, Xxh128, Md5 };

// "xxh64", "xxh128", "md5": the element names of a media hash list.
const char* hash_name(HashKind kind);
std::optional<HashKind> hash_kind_from_name(std::string_view name);

// A running checksum. Digests are lowercase hex of the canonical (big-endian) bytes.
class Checksum {
  public:
    explicit Checksum(HashKind kind = HashKind::Xxh64);
    ~Checksum();
    Checksum(const Checksum&) = delete;
    Checksum& operator=(const Checksum&) = delete;

    HashKind kind() const { return kind_; }
    void update(const void* data, std::size_t length);
    // The digest of everything fed so far (feeding may go on afterwards).
    std::string hex() const;
    // Starts over.
    void reset();

  private:
    struct State;
    HashKind kind_;
    std::unique_ptr<State> state_;
};

// How hash_file reads a file.
struct FileReadOptions {
    // Flush the file and drop its cached pages first, so the bytes come from the storage
    // device rather than from memory.
    bool dropCache = false;
    // Asked before the flush and before every read (at most a few MiB apart); true ends
    // the reading. Empty: never.
    std::function<bool()> stop;
    // Called after every read with the bytes read so far (a few MiB apart). Empty: none.
    std::function<void(uint64_t bytesRead)> read;
};

enum class FileHashEnd { Done, Failed, Stopped };

// The checksum of a whole file read front to back: Done (hex set), Failed (error set) when
// the file cannot be opened or read, or Stopped.
FileHashEnd hash_file(const std::string& path, HashKind kind, const FileReadOptions& options,
                      std::string& hex, std::string& error);
// The same for a file already open for reading at its start (fd stays open; path names it
// in errors).
FileHashEnd hash_open_file(int fd, const std::string& path, HashKind kind,
                           const FileReadOptions& options, std::string& hex, std::string& error);

// hash_file without a stop: false (error set) when the file cannot be opened or read.
bool checksum_file(const std::string& path, HashKind kind, bool dropCache, std::string& hex,
                   std::string& error);

// The C4 id of bytes: "c4" and the SHA-512 digest in base 58, 90 characters.
std::string c4_id(const void* data, std::size_t length);

}  // namespace cine
