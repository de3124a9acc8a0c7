/*
 * Builds the per-take DNG description from the camera setup and writes each frame as an
 * uncompressed single-strip DNG through libtiff. dng_take runs once per take. It turns the setup's
 * black and white codes into linear levels through kLinLUT10, and it derives ColorMatrix1 and
 * AsShotNeutral by inverting the take's camera-to-sRGB matrix and chaining it with XYZ-to-sRGB.
 * write_dng then sets the tags and writes the 10-bit codes, either as the frame already holds them
 * or repacked row by row into scratch. dng_copies_frames decides which, and also whether a frame
 * may come straight from a file descriptor.
 */
#include "export/dng_file.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "export/tiff_file.h"
#include "image/lin_lut.h"
#include "image/p10.h"

namespace {

constexpr int kPhotometricLinearRaw = 34892;  // DNG's monochrome (or demosaiced) linear data

using Matrix = std::array<double, 9>;

// XYZ (D65) to linear sRGB.
constexpr Matrix kXyzToSrgb = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                               0.0415560, 0.0556434,  -0.2040259, 1.0572252};
// D65 white in XYZ, scaled so Y is 1; pushed through XYZ-to-camera it gives the camera's response
// to white.
constexpr std::array<double, 3> kD65 = {0.95047, 1.0, 1.08883};

// Row-major 3x3 product a*b; m starts zeroed so the inner loop can accumulate into it.
Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return m;
}

// Inverse by cofactors over the determinant. It fails on a determinant that is not finite or whose
// size is under 1e-9, which also catches NaN entries, and out is then left untouched.
bool invert(const Matrix& m, Matrix& out) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9) return false;
    out = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
           (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
           (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
           (m[0] * m[4] - m[1] * m[3]) / det};
    return true;
}

// The camera-to-display matrix the look applies (the take's colour matrix when it switched
// it on, else its white balance) turned into DNG's XYZ-to-camera matrix and the camera's
// response to white. False when the matrix cannot give them.
bool colour_from(const Matrix& cameraToSrgb, DngTake& take) {
    Matrix srgbToCamera;
    if (!invert(cameraToSrgb, srgbToCamera)) return false;
    // Camera from XYZ: XYZ is taken to sRGB first, then from sRGB back to camera.
    const Matrix xyzToCamera = multiply(srgbToCamera, kXyzToSrgb);
    std::array<double, 3> white{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            white[r] += xyzToCamera[3 * r + k] * kD65[k];
    // Both outputs are divided by the largest white response so the neutral's top channel is 1.
    // Through the identity matrix, XYZ-to-camera is kXyzToSrgb itself and white comes out near (1,
    // 1, 1). Through a white balance of red 2 and blue 1.5 the inverse is diag(0.5, 1, 0.667), so
    // the neutral is about (0.5, 1, 0.667).
    const double top = std::max({white[0], white[1], white[2]});
    // A white with a zero or negative channel cannot be a neutral, and the finiteness check
    // catches a blown-up inverse; take is left as it was.
    if (!(white[0] > 0 && white[1] > 0 && white[2] > 0) || !std::isfinite(top)) return false;
    for (int i = 0; i < 9; ++i)
        take.colorMatrix[i] = static_cast<float>(xyzToCamera[i] / top);
    for (int i = 0; i < 3; ++i)
        take.asShotNeutral[i] = static_cast<float>(white[i] / top);
    return true;
}

uint16_t linear_of(int32_t code) {
    // Codes outside 0..1023 are clamped so the table lookup stays in range.
    return kLinLUT10[std::clamp(code, 0, 1023)];
}

// The first word of the model ("Phantom" of "Phantom VEO 4K").
std::string make_of(const std::string& model) {
    const size_t space = model.find(' ');
    // An empty model gives "Unknown", as dng_take does for the model itself; a model with no space
    // gives itself whole, since substr with npos takes the rest.
    return model.empty() ? "Unknown" : model.substr(0, space);
}

std::string exif_time(int64_t utcSeconds) {
    const std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    // Converted as UTC and printed in the EXIF DateTime form "YYYY:MM:DD HH:MM:SS".
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Rows of 10-bit codes packed most significant bit first, each row starting on a byte.
void pack_rows(const uint8_t* frame, uint64_t frameBytes, uint32_t width, uint32_t height,
               std::vector<uint8_t>& out) {
    // Bytes of one row, rounded up: width 6 gives 60 bits, so 8 bytes with the last half-byte left
    // zero.
    const size_t rowBytes = (size_t{width} * 10 + 7) / 8;
    // Zero-filled so any padding bits at the end of a row are 0.
    out.assign(rowBytes * height, 0);
    std::vector<uint16_t> codes(width);
    for (uint32_t y = 0; y < height; ++y) {
        // Codes are unpacked from their place in the frame as one continuous run (row y starts at
        // code y * width), not from a byte boundary.
        p10_unpack_codes(frame, frameBytes, uint64_t{y} * width, width, codes.data());
        // A row is a packed run of its own, starting on a byte.
        uint8_t* row = out.data() + rowBytes * y;
        for (uint32_t x = 0; x < width; ++x) p10_put(row, rowBytes, x, codes[x]);
    }
}

}  // namespace

DngTake dng_take(const cine::Setup& setup, const std::string& name, double squeeze) {
    DngTake take;
    take.width = setup.width;
    take.height = setup.height;
    // Only cfa 3 and 4 are written as CFA images; any other value is monochrome linear raw, and
    // cfaPattern is then not written.
    take.colour = setup.cfa == 3 || setup.cfa == 4;
    // cfa 4: red at the top left (RGGB); cfa 3: green, blue over red, green (GBRG).
    take.cfaPattern =
        setup.cfa == 4 ? std::array<uint8_t, 4>{0, 1, 1, 2} : std::array<uint8_t, 4>{1, 2, 0, 1};
    // Levels arrive as 10-bit codes and are stored as linear values, the scale the
    // LinearizationTable produces.
    take.blackLevel = linear_of(setup.blackLevel);
    take.whiteLevel = linear_of(setup.whiteLevel);
    // A white at or below black would leave no range, so the defaults declared in DngTake are put
    // back.
    if (take.whiteLevel <= take.blackLevel) take.blackLevel = 64, take.whiteLevel = 4064;
    // Gains that are zero, negative, NaN or infinite count as 1.
    const auto gain = [](float g) { return g > 0 && std::isfinite(g) ? double{g} : 1.0; };
    const Matrix balance = {gain(setup.wbRed), 0, 0, 0, 1, 0, 0, 0, gain(setup.wbBlue)};
    Matrix matrix;
    std::copy(setup.cmatrix.begin(), setup.cmatrix.end(), matrix.begin());
    // Tries the take's colour matrix if it is switched on, then the white balance alone, then the
    // identity. Each failure leaves take's colour fields untouched for the next attempt. The
    // identity cannot fail, as traced in colour_from.
    if (!(setup.useMatrix && colour_from(matrix, take)) && !colour_from(balance, take)) {
        colour_from(Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1}, take);
    }
    take.model = setup.cameraModel.empty() ? "Unknown" : setup.cameraModel;
    take.make = make_of(setup.cameraModel);
    take.uniqueModel = take.model;
    take.serial = std::to_string(setup.serial);
    take.name = name;
    // DefaultScale is written only when this is not 1, so a bad or missing squeeze writes no
    // scale.
    take.squeeze = squeeze > 0 && std::isfinite(squeeze) ? squeeze : 1.0;
    return take;
}

bool dng_copies_frames(const DngTake& take) {
    // A row of 10-bit codes fills whole bytes only when width is a multiple of 4: width 6 makes
    // 7.5 bytes, width 8 makes 10.
    return take.width % 4 == 0;
}

bool write_dng(const std::string& path, const DngTake& take, const DngFrame& frame,
               std::vector<uint8_t>& scratch, std::string& error) {
    TiffFile file(path);
    if (!file.ok()) {
        error = file.error();
        return false;
    }
    TIFF* tif = file.get();
    static const uint8_t kVersion[4] = {1, 4, 0, 0};
    static const uint8_t kBackward[4] = {1, 1, 0, 0};
    char description[96];
    // The frame number with its sign, zero padded to seven characters: -5 gives "-000005", 12
    // gives "+000012".
    std::snprintf(description, sizeof description, "frame %+07lld",
                  static_cast<long long>(frame.number));
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, take.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, take.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 10);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, take.colour ? PHOTOMETRIC_CFA : kPhotometricLinearRaw);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // One strip holds the whole image, so the single raw strip write at the end fills it.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, take.height);
    TIFFSetField(tif, TIFFTAG_MAKE, take.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, take.model.c_str());
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Reelbay");
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, (take.name + " " + description).c_str());
    TIFFSetField(tif, TIFFTAG_DATETIME, exif_time(frame.utcSeconds).c_str());
    TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kBackward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, take.uniqueModel.c_str());
    TIFFSetField(tif, TIFFTAG_CAMERASERIALNUMBER, take.serial.c_str());
    // The 1024-entry table maps every 10-bit code to its linear value, so a reader sees the same
    // scale as blackLevel and whiteLevel.
    TIFFSetField(tif, TIFFTAG_LINEARIZATIONTABLE, 1024, kLinLUT10);
    const uint16_t repeat[2] = {1, 1};
    TIFFSetField(tif, TIFFTAG_BLACKLEVELREPEATDIM, repeat);
    const float black = take.blackLevel;
    // BlackLevel is one float with a 1x1 repeat, the same for every pixel.
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &black);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &take.whiteLevel);
    if (take.squeeze != 1.0) {
        const float scale[2] = {static_cast<float>(take.squeeze), 1.0f};
        TIFFSetField(tif, TIFFTAG_DEFAULTSCALE, scale);
    }
    if (take.colour) {
        const uint16_t dim[2] = {2, 2};
        static const uint8_t kPlanes[3] = {0, 1, 2};
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, take.cfaPattern.data());
        TIFFSetField(tif, TIFFTAG_CFAPLANECOLOR, 3, kPlanes);
        TIFFSetField(tif, TIFFTAG_CFALAYOUT, 1);
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, take.colorMatrix.data());
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, take.asShotNeutral.data());
    }
    // The .cine frame is the image itself when its rows fill whole bytes; otherwise each row
    // is repacked to start on a byte, as TIFF wants.
    const bool whole =
        dng_copies_frames(take) && frame.size == p10_frame_bytes(take.width, take.height);
    const uint8_t* data = frame.bytes;
    uint64_t bytes = frame.size;
    if (!whole) {
        // Repacking needs the bytes in memory, so a frame given only by descriptor is refused
        // here.
        if (!frame.bytes) {
            error = path + ": the frame must be read to be repacked";
            return false;
        }
        pack_rows(frame.bytes, frame.size, take.width, take.height, scratch);
        data = scratch.data();
        bytes = scratch.size();
    } else if (!frame.bytes) {
        static const uint8_t kMarker = 0;  // stands for the bytes the kernel copies
        data = &kMarker;
        file.copy_from({data, frame.fd, frame.offset, frame.size});
    }
    // A failed strip write is recorded on file, and the close below decides the result.
    if (TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(data), static_cast<tmsize_t>(bytes)) < 0)
        file.fail("cannot write the frame");
    if (!file.close()) {
        error = file.error();
        return false;
    }
    return true;
}
