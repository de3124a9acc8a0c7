// TIFF and PNG exports against the player: the station serves the very .cine files the
// export reads, and at half size every exported pixel is the player's own picture.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>

#include "PhantomBridge.h"
#include "export/export_files.h"
#include "image/lin_lut.h"
#include "image/p10.h"
#include "link/station_state.h"

namespace {

using namespace exporttest;
using reelbay::ExportFormat;

struct LookCase {
    const char* take;  // the take's name (and file name)
    TakeShape shape;
    bool useMatrix;
    std::vector<float> tone;
};

// Closes the playback engine's take on every way out.
struct OpenTake {
    ~OpenTake() { phantom_player_close(); }
};

// The player's picture of frame of the take at catalogue index: RGB, 8 bits per channel.
std::vector<uint8_t> player_picture(int index, int64_t frame, uint32_t& width, uint32_t& height) {
    const OpenTake closer;
    if (phantom_player_open(index, &width, &height) != 0) return {};
    std::vector<uint8_t> rgba(size_t{width} * height * 4);
    if (phantom_player_read(frame, 1, rgba.data(), static_cast<int64_t>(rgba.size())) != 1)
        return {};
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
}

// A 16-bit RGB TIFF read back by libtiff.
bool read_tiff16(const std::string& path, uint32_t& width, uint32_t& height,
                 std::vector<uint16_t>& samples) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    uint16_t bits = 0, channels = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &channels);
    bool ok = bits == 16 && channels == 3;
    samples.resize(size_t{width} * height * 3);
    for (uint32_t y = 0; ok && y < height; ++y)
        ok = TIFFReadScanline(tif, samples.data() + size_t{y} * width * 3, y) == 1;
    TIFFClose(tif);
    return ok;
}

// How many 16-bit samples are not within one step of the 8-bit picture's value.
size_t off_by_more_than_one(const std::vector<uint16_t>& wide, const std::vector<uint8_t>& narrow) {
    if (wide.size() != narrow.size()) return std::max(wide.size(), narrow.size());
    size_t off = 0;
    for (size_t i = 0; i < wide.size(); ++i)
        off += std::abs(static_cast<int>(std::lround(wide[i] / 257.0)) - narrow[i]) > 1;
    return off;
}

class ExportPictures : public ::testing::Test {
  protected:
    void SetUp() override {
        TakeShape wb;
        wb.width = 78;  // rows start inside a 5-byte group
        wb.cfa = 3;
        TakeShape grey;
        grey.cfa = 0;
        cases_ = {{"Matrix", TakeShape{}, true, {}},
                  {"Curve", wb, false, {0.25f, 0.4f, 0.6f, 0.9f}},
                  {"Grey", grey, false, {}}};
        std::filesystem::create_directories(dir_.file("takes"));
        for (const LookCase& c : cases_) {
            cine::Setup s = take_setup(c.shape);
            s.takeName = c.take;
            s.useMatrix = c.useMatrix;
            s.tonePoints = c.tone;
            cinetest::Take t;
            t.first = c.shape.first;
            t.count = c.shape.count;
            ASSERT_TRUE(cinetest::write_take(path(c), s, t));
        }
    }
    std::string path(const LookCase& c) const {
        return dir_.file("takes/" + std::string(c.take) + ".cine");
    }

    reelbay::ExportResult run(const LookCase& c, ExportFormat format, bool half) {
        reelbay::ExportOptions o;
        o.input = path(c);
        o.folder = dir_.file(std::string("out-") + c.take + reelbay::export_format_name(format) +
                             (half ? "-half" : ""));
        o.format = format;
        o.half = half;
        o.range = reelbay::FrameRange{-1, 1};
        o.timesCsv = false;
        reelbay::Export exporter(o);
        return exporter.run();
    }

    cinetest::TempDir dir_{"pictures"};
    std::vector<LookCase> cases_;
};

TEST_F(ExportPictures, HalfSizeFramesAreThePlayersPictures) {
    testsupport::StationProcess station({"", {"--cine-dir", dir_.file("takes")}, ""});
    ASSERT_TRUE(station.ready()) << station.error();
    set_station_ip(station.address().c_str());
    ASSERT_EQ(phantom_refresh_clips(), 3);
    const std::vector<reelbay::TakeRecord> records = reelbay::take_records();
    for (const LookCase& c : cases_) {
        SCOPED_TRACE(c.take);
        int index = -1;
        for (const auto& r : records)
            if (r.takeName == c.take) index = r.index;
        ASSERT_GE(index, 0);
        const reelbay::ExportResult png = run(c, ExportFormat::Png8, true);
        const reelbay::ExportResult png16 = run(c, ExportFormat::Png16, true);
        const reelbay::ExportResult tiff = run(c, ExportFormat::Tiff16, true);
        for (const auto* r : {&png, &png16, &tiff}) {
            ASSERT_TRUE(r->ok) << r->error;
            ASSERT_EQ(r->files.size(), 3u);
        }
        const ToolResult info = run_tool({"tiffinfo", tiff.files[0]});
        EXPECT_NE(info.out.find("Bits/Sample: 16"), std::string::npos) << info.out;
        for (size_t k = 0; k < 3; ++k) {
            uint32_t width = 0, height = 0;
            const std::vector<uint8_t> shown =
                player_picture(index, static_cast<int64_t>(k) - 1, width, height);
            ASSERT_FALSE(shown.empty());
            ASSERT_EQ(width, c.shape.width / 2);

            PngPicture eight;
            ASSERT_TRUE(read_png(png.files[k], eight));
            EXPECT_EQ(eight.width, width);
            EXPECT_EQ(eight.height, height);
            EXPECT_EQ(eight.depth, 8);
            EXPECT_TRUE(
                std::equal(shown.begin(), shown.end(), eight.samples.begin(), eight.samples.end()))
                << png.files[k] << " differs from the player's picture";

            // 16 bits per channel: the same look, within one step of the 8-bit picture.
            PngPicture sixteen;
            ASSERT_TRUE(read_png(png16.files[k], sixteen));
            EXPECT_EQ(sixteen.depth, 16);
            EXPECT_EQ(off_by_more_than_one(sixteen.samples, shown), 0u) << png16.files[k];
            std::vector<uint16_t> tiffSamples;
            ASSERT_TRUE(read_tiff16(tiff.files[k], width, height, tiffSamples));
            EXPECT_EQ(off_by_more_than_one(tiffSamples, shown), 0u) << tiff.files[k];
        }
    }
}

// A take whose frames sample a smooth colour scene through the colour filter of cfa (grey
// takes see the green channel): the full-resolution picture is then close to the player's
// picture of the same frame block by block.
bool write_smooth_take(const std::string& path, const std::string& name, uint32_t cfa) {
    TakeShape shape;
    shape.cfa = cfa;
    shape.first = 0;
    shape.count = 1;
    cine::Setup s = take_setup(shape);
    s.takeName = name;
    s.firstImage = 0;
    s.imageCount = 1;
    const uint32_t w = shape.width, h = shape.height;
    std::vector<uint8_t> frame(p10_frame_bytes(w, h));
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Well above black in every channel after the colour matrix, where the tone
            // curve is steep and a small difference shows as many levels.
            const double scene[3] = {900 + 600.0 * x / w, 1000 + 500.0 * y / h,
                                     1100 - 400.0 * x / w + 200.0 * y / h};
            // Which colour the filter passes here: cfa 4 starts red-green, cfa 3 green-blue.
            int colour = 1;
            if (cfa == 4) colour = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
            if (cfa == 3) colour = (y % 2 == 0) ? (x % 2 == 0 ? 1 : 2) : (x % 2 == 0 ? 0 : 1);
            p10_put(frame.data(), frame.size(), uint64_t{y} * w + x,
                    lin_to_code10(static_cast<uint16_t>(std::lround(scene[colour]))));
        }
    }
    cine::Writer writer;
    return writer.open(path, s, 0, 1, 1700000000, 0, true, false) &&
           writer.append(frame.data(), 1700000000, 0, 0) && writer.finish();
}

TEST(ExportFullSize, PicturesMatchThePlayersBlockByBlock) {
    // Tolerance in 8-bit levels between a 2x2 block's mean in the full-resolution picture
    // and the player's pixel for it: the demosaic places each colour at every pixel while
    // the player takes each from its own corner of the block.
    constexpr double kMeanTolerance = 1.0;
    constexpr int kMaxTolerance = 3;
    cinetest::TempDir dir("fullsize");
    std::filesystem::create_directories(dir.file("takes"));
    const std::pair<const char*, uint32_t> takes[] = {
        {"RedFirst", 4}, {"GreenFirst", 3}, {"Grey", 0}};
    for (const auto& [name, cfa] : takes)
        ASSERT_TRUE(write_smooth_take(dir.file("takes/" + std::string(name) + ".cine"), name, cfa));
    testsupport::StationProcess station({"", {"--cine-dir", dir.file("takes")}, ""});
    ASSERT_TRUE(station.ready()) << station.error();
    set_station_ip(station.address().c_str());
    ASSERT_EQ(phantom_refresh_clips(), 3);
    const std::vector<reelbay::TakeRecord> records = reelbay::take_records();
    for (const auto& [name, cfa] : takes) {
        SCOPED_TRACE(name);
        reelbay::ExportOptions o;
        o.input = dir.file("takes/" + std::string(name) + ".cine");
        o.folder = dir.file("out");
        o.format = ExportFormat::Png8;
        reelbay::Export exporter(o);
        const reelbay::ExportResult r = exporter.run();
        ASSERT_TRUE(r.ok) << r.error;
        PngPicture full;
        ASSERT_TRUE(read_png(r.files[0], full));
        ASSERT_EQ(full.width, 64u);  // one pixel per sensor pixel
        ASSERT_EQ(full.height, 48u);
        int index = -1;
        for (const auto& record : records)
            if (record.takeName == name) index = record.index;
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> shown = player_picture(index, 0, width, height);
        ASSERT_EQ(width, 32u);
        double sum = 0;
        int worst = 0;
        for (uint32_t i = 0; i < height; ++i) {
            for (uint32_t j = 0; j < width; ++j) {
                for (int c = 0; c < 3; ++c) {
                    double mean = 0;
                    for (uint32_t dy = 0; dy < 2; ++dy)
                        for (uint32_t dx = 0; dx < 2; ++dx)
                            mean += full.samples[((2 * i + dy) * full.width + 2 * j + dx) * 3 + c];
                    const double d = std::fabs(mean / 4 - shown[(i * width + j) * 3 + c]);
                    sum += d;
                    worst = std::max(worst, static_cast<int>(std::lround(d)));
                }
            }
        }
        const double meanDifference = sum / (width * height * 3);
        EXPECT_LE(meanDifference, kMeanTolerance);
        EXPECT_LE(worst, kMaxTolerance);
    }
}

}  // namespace
