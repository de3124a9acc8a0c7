// A file being written forward through a large buffer. Small pieces are gathered in the
// buffer; a large piece goes to the file straight from the caller's memory together with
// whatever is buffered (one gathered write), so frames are never copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace cine {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // writes out the buffer and closes, without reporting

    // Creates or truncates path for reading and writing with a buffer of bufferSize bytes.
    bool create(const std::string& path, std::size_t bufferSize);
    // Takes over fd, an empty file open for reading and writing, with a buffer of
    // bufferSize bytes. fd is closed here, also when this fails.
    bool adopt(int fd, std::size_t bufferSize);
    bool isOpen() const { return fd_ >= 0; }

    // Appends length bytes at the current position; false when the write fell short.
    // After a failed write every further write fails too (the position is no longer known).
    bool write(const void* data, std::size_t length);
    // Offset in the file of the next appended byte.
    uint64_t position() const { return written_ + used_; }
    // Writes length bytes at offset (after the buffered bytes went out); the append position
    // does not move.
    bool writeAt(uint64_t offset, const void* data, std::size_t length);
    // Maps the next length bytes from the append position into memory, writable and backed
    // by the file (which grows to hold them), after the buffered bytes went out. The caller
    // fills them and hands them back with commitMapped. Null on failure.
    uint8_t* mapNext(std::size_t length);
    // The mapped bytes are filled: unmaps them and moves the append position past them.
    bool commitMapped(uint8_t* mapped, std::size_t length);
    // Gives up mapped bytes without appending them.
    static void unmap(uint8_t* mapped, std::size_t length);

    // Writes out the buffered bytes (without flushing the file to its storage).
    bool flush();
    // After the buffered bytes went out: the next byte is appended at position (bytes
    // before it are taken as written already, as when a file is continued).
    bool skipTo(uint64_t position);

    // Writes out the buffer and closes; true when everything reached the file.
    bool close();

  private:
    bool flushWith(const void* data, std::size_t length);

    int fd_ = -1;
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    uint64_t written_ = 0;    // bytes that reached the file by appending
    uint64_t mappedEnd_ = 0;  // end of the bytes handed out by mapNext and not yet committed
    bool failed_ = false;
};

}  // namespace cine
