#include "export/tiff_file.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

TiffFile::TiffFile(const std::string& path) : path_(path) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffFile::on_message, this);
    errno = 0;
    tif_ = TIFFOpenExt(path.c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    if (!tif_ && error_.empty())
        fail(errno ? std::strerror(errno) : "cannot be created");
}

TiffFile::~TiffFile() {
    if (tif_) TIFFClose(tif_);
}

int TiffFile::on_message(TIFF*, void* self, const char*, const char* format, va_list ap) {
    auto* file = static_cast<TiffFile*>(self);
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    file->fail(text);
    return 1;  // handled: libtiff prints nothing
}

void TiffFile::fail(const std::string& what) {
    if (error_.empty()) error_ = path_ + ": " + what;
}

bool TiffFile::close() {
    if (!tif_) return false;
    // libtiff writes straight to the descriptor (no buffering of its own), so a full disk
    // shows up here or in the strip writes before.
    errno = 0;
    if (!TIFFWriteDirectory(tif_))
        fail(std::string("cannot write: ") + (errno ? std::strerror(errno) : "libtiff failed"));
    TIFFClose(tif_);
    tif_ = nullptr;
    return error_.empty();
}
