/*
 * Writes finished pictures as files: write_tiff16 through libtiff as one uncompressed RGB strip,
 * and both PNG writers through one libpng routine. libpng reports an error by calling
 * on_png_error, which stores the first message in the PngProblem passed as the error pointer and
 * longjmps back to the setjmp in write_png. That routine then frees libpng's structures, closes
 * the file and builds the error text.
 */
#include "export/picture_files.h"

#include <png.h>
#include <tiffio.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "export/tiff_file.h"

bool write_tiff16(const std::string& path, const uint16_t* rgb, uint32_t width, uint32_t height,
                  const std::string& description, std::string& error) {
    TiffFile file(path);
    if (!file.ok()) {
        error = file.error();
        return false;
    }
    TIFF* tif = file.get();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // One strip for the whole picture, matching the single strip write below of width * height * 3
    // samples.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Reelbay");
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    const tmsize_t bytes = static_cast<tmsize_t>(size_t{width} * height * 3 * sizeof(uint16_t));
    // Encoded (not raw) so that libtiff puts the samples in the file's byte order.
    if (TIFFWriteEncodedStrip(tif, 0, const_cast<uint16_t*>(rgb), bytes) < 0)
        file.fail("cannot write the picture");
    if (!file.close()) {
        error = file.error();
        return false;
    }
    return true;
}

namespace {

struct PngProblem {
    std::string text;
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* problem = static_cast<PngProblem*>(png_get_error_ptr(png));
    // Keeps the first message; png_longjmp then returns to write_png's setjmp with 1, so this
    // never returns to libpng.
    if (problem->text.empty()) problem->text = message;
    png_longjmp(png, 1);
}

// Warnings are dropped and writing carries on.
void on_png_warning(png_structp, png_const_charp) {}

// pixels: rows top first with no padding, 8-bit RGBA (the fourth byte left out of the file)
// or 16-bit RGB in this processor's byte order; libpng packs them as it writes each row.
bool write_png(const std::string& path, uint32_t width, uint32_t height, int depth,
               const uint8_t* pixels, std::string& error) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    PngProblem problem;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &problem, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // setjmp returns 0 on the first pass; a libpng error comes back here with a non-zero value and
    // takes the else branch.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_compression_level(png, 1);  // exports favour speed; the pixels are the same
        png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // Input row stride: RGBA8 is 4 bytes a pixel and RGB16 is 6, so width 100 gives 400 or
        // 600.
        const size_t rowBytes = size_t{width} * (depth == 8 ? 4 : 6);
        // The filler tells libpng that each input pixel has a fourth byte after RGB, which it
        // strips as it writes.
        if (depth == 8) png_set_filler(png, 0, PNG_FILLER_AFTER);
        // PNG stores 16-bit samples big-endian, so they are byte-swapped on little-endian
        // machines.
        if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
        for (uint32_t y = 0; y < height; ++y)
            png_write_row(png, pixels + rowBytes * y);
        png_write_end(png, info);
    } else {
        ok = false;
    }
    // Either structure may be null here, so this also cleans up after a failed create.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // A close failure is reported only if nothing failed before, keeping the first cause.
    if (std::fclose(out) != 0 && ok) {
        problem.text = std::strerror(errno);
        ok = false;
    }
    // Without a libpng message, such as when the structures could not be created, the text is
    // "cannot write".
    if (!ok) error = path + ": " + (problem.text.empty() ? "cannot write" : problem.text);
    return ok;
}

}  // namespace

bool write_png8(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height,
                std::string& error) {
    return write_png(path, width, height, 8, rgba, error);
}

bool write_png16(const std::string& path, const uint16_t* rgb, uint32_t width, uint32_t height,
                 std::string& error) {
    return write_png(path, width, height, 16, reinterpret_cast<const uint8_t*>(rgb), error);
}
