// One TIFF file written through libtiff over a descriptor of our own, with libtiff's
// complaints kept as the error text instead of going to the terminal.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

// Bytes libtiff is to write that already lie in another file: the kernel copies them from
// there (copy_file_range, else sendfile), so they never pass through this process. Handed
// to libtiff as a raw strip whose data pointer is `marker`; libtiff writes raw strips
// without looking at them.
struct TiffSourceBytes {
    const void* marker = nullptr;
    int fd = -1;
    uint64_t offset = 0;
    uint64_t size = 0;
};

class TiffFile {
  public:
    // Creates path ("w": classic little-endian TIFF). Check ok() / error().
    explicit TiffFile(const std::string& path);
    ~TiffFile();  // closes without writing the directory when close() was not called
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    bool ok() const { return tif_ != nullptr && error_.empty(); }
    TIFF* get() const { return tif_; }
    // The first problem libtiff reported (or that the caller set), with the path.
    const std::string& error() const { return error_; }
    void fail(const std::string& what);
    // The next write of source.marker's bytes comes from source's file instead.
    void copy_from(const TiffSourceBytes& source) { source_ = source; }
    // Writes the directory and closes the file. False (error set) on any failure.
    bool close();

  private:
    static int on_message(TIFF*, void* self, const char* module, const char* format, va_list ap);
    // libtiff's file procedures over fd_ (the handle is this object).
    static tmsize_t read_proc(thandle_t handle, void* data, tmsize_t size);
    static tmsize_t write_proc(thandle_t handle, void* data, tmsize_t size);
    static toff_t seek_proc(thandle_t handle, toff_t offset, int whence);
    static int close_proc(thandle_t handle);
    static toff_t size_proc(thandle_t handle);
    static int map_proc(thandle_t handle, void** base, toff_t* size);
    static void unmap_proc(thandle_t handle, void* base, toff_t size);
    bool copy_source(tmsize_t size);

    std::string path_;
    std::string error_;
    int fd_ = -1;
    TIFF* tif_ = nullptr;
    TiffSourceBytes source_;
};
