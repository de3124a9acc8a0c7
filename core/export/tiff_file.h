// One TIFF file open for writing through libtiff, with libtiff's complaints kept as the
// error text instead of going to the terminal.
#pragma once

#include <string>

typedef struct tiff TIFF;

class TiffFile {
  public:
    // Creates path ("w": classic little-endian TIFF). Check ok() / error().
    explicit TiffFile(const std::string& path);
    ~TiffFile();  // closes without flushing when close() was not called
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    bool ok() const { return tif_ != nullptr && error_.empty(); }
    TIFF* get() const { return tif_; }
    // The first problem libtiff reported (or that the caller set), with the path.
    const std::string& error() const { return error_; }
    void fail(const std::string& what);
    // Writes the directory and closes the file. False (error set) on any failure.
    bool close();

  private:
    static int on_message(TIFF*, void* self, const char* module, const char* format, va_list ap);

    std::string path_;
    std::string error_;
    TIFF* tif_ = nullptr;
};
