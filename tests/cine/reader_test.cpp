// The .cine reader: write -> read round trips, and damaged or hostile copies of real files
// rejected with a clear reason.
#include "cine/reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "cine/verify.h"
#include "cine/writer.h"
#include "cine_files.h"

namespace {

using cinetest::put;
using cinetest::read_file;
using cinetest::TempDir;

// Most fields get distinctive values, including a fractional frame rate and a signed wbCc. A field
// that the writer or the reader drops, truncates or swaps then shows up as a mismatch.
cine::Setup full_setup() {
    cine::Setup s = cinetest::small_setup(64, 4);
    s.serial = 4242;
    s.frameRate = 1234.5;
    s.exposureNs = 800123;
    s.edrExposureNs = 1000;
    s.postTrigger = 3;
    s.cfa = 2;
    s.hwVersion = 9;
    s.swVersion = 812;
    s.realBpp = 10;
    s.blackLevel = 60;
    s.whiteLevel = 1000;
    s.wbTemp = 5600;
    s.wbCc = -0.5f;
    s.cmatrix = {1.5f, -0.25f, -0.25f, -0.5f, 1.75f, -0.25f, 0, -0.5f, 1.5f};
    s.cmatrixValid = true;
    s.wbRed = 1.8f;
    s.wbBlue = 1.4f;
    s.gain = 1.25f;
    s.gamma = 2.2f;
    s.rgamma = 0.1f;
    s.bgamma = 0.2f;
    s.offset = 0.05f;
    s.sat = 1.1f;
    s.hue = 3;
    s.flare = 0.01f;
    s.rped = 0.02f;
    s.gped = 0.03f;
    s.bped = 0.04f;
    s.chroma = 0.9f;
    s.toe = 1.5f;
    s.useMatrix = 1;
    s.logMode = 2;
    s.toneLabel = "Rec709";
    s.tonePoints = {0, 0, 0.5f, 0.6f, 1, 1};
    s.takeName = "Car crash B";
    s.cameraModel = "Flex4K";
    s.description = cine::download_description(4, s.cameraModel, true);
    return s;
}

void expect_same_setup(const cine::Setup& a, const cine::Setup& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.frameRate, b.frameRate);
    EXPECT_EQ(a.exposureNs, b.exposureNs);
    EXPECT_EQ(a.edrExposureNs, b.edrExposureNs);
    EXPECT_EQ(a.postTrigger, b.postTrigger);
    EXPECT_EQ(a.cfa, b.cfa);
    EXPECT_EQ(a.hwVersion, b.hwVersion);
    EXPECT_EQ(a.swVersion, b.swVersion);
    EXPECT_EQ(a.realBpp, b.realBpp);
    EXPECT_EQ(a.blackLevel, b.blackLevel);
    EXPECT_EQ(a.whiteLevel, b.whiteLevel);
    EXPECT_EQ(a.wbTemp, b.wbTemp);
    EXPECT_EQ(a.wbCc, b.wbCc);
    EXPECT_EQ(a.cmatrix, b.cmatrix);
    EXPECT_EQ(a.wbRed, b.wbRed);
    EXPECT_EQ(a.wbBlue, b.wbBlue);
    // Pointers to the float members let one loop compare every look field.
    const float cine::Setup::*look[] = {
        &cine::Setup::gain,   &cine::Setup::gamma, &cine::Setup::rgamma, &cine::Setup::bgamma,
        &cine::Setup::offset, &cine::Setup::sat,   &cine::Setup::hue,    &cine::Setup::flare,
        &cine::Setup::rped,   &cine::Setup::gped,  &cine::Setup::bped,   &cine::Setup::chroma,
        &cine::Setup::toe};
    for (auto field : look)
        EXPECT_EQ(a.*field, b.*field);
    EXPECT_EQ(a.useMatrix, b.useMatrix);
    EXPECT_EQ(a.logMode, b.logMode);
    EXPECT_EQ(a.toneLabel, b.toneLabel);
    EXPECT_EQ(a.tonePoints, b.tonePoints);
    EXPECT_EQ(a.firstImage, b.firstImage);
    EXPECT_EQ(a.imageCount, b.imageCount);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.takeName, b.takeName);
    EXPECT_EQ(a.cameraModel, b.cameraModel);
}

// Empty when the file opens and verifies; otherwise the first problem.
std::string problem_of(const std::string& path) {
    cine::Reader reader;
    std::string problem;
    if (!reader.open(path, problem)) return problem.empty() ? "(no reason given)" : problem;
    if (!cine::verify_frames(reader, problem)) return problem.empty() ? "(no reason)" : problem;
    return {};
}

// ---- Round trips ------------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    int32_t first;
    uint32_t count;
    bool cameraTimes;
};

// gtest uses this to print a case by its name in failure messages.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadsBackWhatWasWritten) {
    const RoundTripCase& c = GetParam();
    TempDir dir("cine-roundtrip");
    const std::string path = dir.file("take.cine");
    cine::Setup setup = full_setup();
    const cinetest::Take take{.first = c.first, .count = c.count, .cameraTimes = c.cameraTimes};
    ASSERT_TRUE(cinetest::write_take(path, setup, take));
    // write_take fills in the frame range on its own copy only, so this copy needs the same before
    // it can be compared with what is read.
    setup.firstImage = c.first;
    setup.imageCount = c.count;

    cine::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    EXPECT_EQ(problem_of(path), "");
    EXPECT_EQ(reader.fileSize(), std::filesystem::file_size(path));
    EXPECT_EQ(reader.firstImage(), c.first);
    EXPECT_EQ(reader.imageCount(), c.count);
    // 2 is the compression value the reader accepts; 0 and 7 are rejected elsewhere as not packed
    // 10-bit.
    EXPECT_EQ(reader.header().compression, 2);
    EXPECT_EQ(reader.header().firstMovieImage, c.first);
    EXPECT_EQ(reader.header().totalImageCount, c.count);
    EXPECT_EQ(reader.width(), 64u);
    EXPECT_EQ(reader.height(), 4u);
    // 64 × 4 pixels at 10 bits each is 2560 bits, or 320 bytes.
    EXPECT_EQ(reader.imageSize(), 320u);
    EXPECT_TRUE(reader.isColour());
    EXPECT_EQ(reader.triggerSecs(), take.triggerSecs);
    EXPECT_EQ(reader.triggerFrac(), cine::trigger_fraction(take.triggerMicros));
    expect_same_setup(reader.setup(), setup);
    // Comparing the raw setup block with buildSetup checks the bytes themselves, not just the
    // parsed fields.
    EXPECT_EQ(reader.setupBlock(), cine::Writer::buildSetup(setup));

    // Times are present even without camera times, because write_take always writes synthesised
    // ones.
    EXPECT_TRUE(reader.hasTimes());
    EXPECT_EQ(reader.hasExposures(), c.cameraTimes);
    std::vector<uint8_t> frame(reader.imageSize());
    for (uint32_t i = 0; i < c.count; ++i) {
        const int64_t number = int64_t{c.first} + i;
        const auto t = cine::synthesized_frame_time(take.triggerSecs, take.triggerMicros,
                                                    setup.frameRate, number);
        EXPECT_EQ(reader.frameTime(i).secs, t.secs);
        EXPECT_EQ(reader.frameTime(i).frac, t.frac);
        if (c.cameraTimes) {
            EXPECT_EQ(reader.exposures()[i], cinetest::exposure_word(number));
        }
        ASSERT_TRUE(reader.readFrame(i, frame.data(), error)) << error;
        ASSERT_EQ(frame, cinetest::frame_bytes(number, frame.size())) << "frame " << i;
    }
    // Index count is one past the last frame.
    EXPECT_FALSE(reader.readFrame(c.count, frame.data(), error));
    EXPECT_NE(error.find("not in the file"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cine, RoundTrip,
                         ::testing::Values(RoundTripCase{"CameraTimes", -20, 40, true},
                                           RoundTripCase{"SynthesizedTimes", 5, 17, false},
                                           RoundTripCase{"SingleFrame", 0, 1, true},
                                           RoundTripCase{"NoFrames", 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CineReader, FileShrunkAfterOpenGivesAnErrorNotGarbage) {
    TempDir dir("cine-shrunk");
    const std::string path = dir.file("take.cine");
    ASSERT_TRUE(cinetest::write_take(path, cinetest::small_setup(), {.count = 4}));
    cine::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    // Cutting 100 bytes reaches into the last of the four 320-byte frames but leaves frame 0
    // whole. This shows that each read checks the file size at read time, not only once at open.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100);
    std::vector<uint8_t> frame(reader.imageSize());
    EXPECT_TRUE(reader.readFrame(0, frame.data(), error)) << error;
    EXPECT_FALSE(reader.readFrame(3, frame.data(), error));
    EXPECT_NE(error.find("frame 3"), std::string::npos) << error;
}

TEST(CineReader, MissingFilesAndFoldersAreRefused) {
    TempDir dir("cine-notfile");
    EXPECT_NE(problem_of(dir.file("absent.cine")).find("cannot open"), std::string::npos);
    std::filesystem::create_directory(dir.file("folder.cine"));
    // A folder is refused for not being a regular file, not for failing to read.
    EXPECT_NE(problem_of(dir.file("folder.cine")).find("not a regular file"), std::string::npos);
}

// ---- Damaged copies -----------------------------------------------------------------------

// A 5-frame take of 64 x 4 (320-byte frames) from frame -2, with times and exposures:
// time block at 10500, exposure block at 10556, offset table at 10576, frames from 10616.
constexpr std::size_t kTable = 10576;
// 10616 = 10576 + 5 × 8, one 8-byte table entry per frame.
constexpr std::size_t kFrame0 = 10616;
// Each frame is an 8-byte annotation followed by its 320 image bytes.
constexpr std::size_t kFrameStride = 8 + 320;
// 10616 + 5 × 328 = 12256.
constexpr std::size_t kFileSize = kFrame0 + 5 * kFrameStride;

struct Damage {
    const char* name;
    // std::function lets the cases capture values such as an offset or a size.
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* reason;  // part of the expected message
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

auto truncate_to(std::size_t size) {
    return [size](std::vector<uint8_t>& f) { f.resize(size); };
}
template <typename T>
auto set(std::size_t offset, T value) {
    return [offset, value](std::vector<uint8_t>& f) { put<T>(f, offset, value); };
}
std::size_t frame_at(int i) {
    // For example, frame_at(1) = 10944 and frame_at(3) = 11600.
    return kFrame0 + i * kFrameStride;
}

class DamagedCopy : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedCopy, IsRejectedWithAClearReason) {
    TempDir dir("cine-damaged");
    const std::string good = dir.file("good.cine");
    ASSERT_TRUE(cinetest::write_take(good, full_setup(), {.first = -2, .count = 5}));
    auto bytes = read_file(good);
    // If the writer's layout changes, this assertion fails before any of the fixed offsets below
    // damage the wrong bytes.
    ASSERT_EQ(bytes.size(), kFileSize);
    ASSERT_EQ(problem_of(good), "");

    GetParam().apply(bytes);
    const std::string bad = dir.file("bad.cine");
    cinetest::write_file(bad, bytes);
    const std::string problem = problem_of(bad);
    // Only part of the message is matched, so wording around the given reason may change without
    // breaking the test.
    EXPECT_NE(problem.find(GetParam().reason), std::string::npos)
        << "got: '" << problem << "', expected it to mention '" << GetParam().reason << "'";
}

// Offsets used: 20 is the frame count, 24 the bitmap header offset, 28 the setup offset, and 32
// the offset table's offset. The bitmap header starts at 44, with width at 48, compression at 60
// and image size at 64. The setup block starts at 84, with the "ST" mark at 84 + 140 and its
// length at 84 + 142. 84 + 10416 = 10500 is where the time block starts. TablesNeverPatched zeroes
// every entry from kTable to kFrame0. FramesOverlap points frame 2 at frame 1.
INSTANTIATE_TEST_SUITE_P(
    Cine, DamagedCopy,
    ::testing::Values(
        Damage{"Empty", truncate_to(0), "shorter than the 44-byte header"},
        Damage{"TruncatedInHeader", truncate_to(30), "shorter than the 44-byte header"},
        Damage{"TruncatedInBitmapHeader", truncate_to(70), "bitmap header offset 44"},
        Damage{"TruncatedInSetup", truncate_to(5000), "setup block of 10416 bytes"},
        Damage{"TruncatedInTables", truncate_to(10560), "offset table for 5 frames"},
        Damage{"TruncatedInLastFrame", truncate_to(kFileSize - 100), "frame 4: offset"},
        Damage{"LastByteMissing", truncate_to(kFileSize - 1), "frame 4: offset"},
        Damage{"NotACineFile", set<uint16_t>(0, 0x4D42), "not a cine file"},
        Damage{"HeaderSize", set<uint16_t>(2, 40), "header size 40"},
        Damage{"BitmapOffsetOutside", set<uint32_t>(24, 0xFFFFFFF0u), "bitmap header offset"},
        Damage{"NotPacked10Bit", set<uint32_t>(60, 0), "not packed 10-bit"},
        Damage{"BitmapImageSize", set<uint32_t>(64, 321), "bitmap image size 321"},
        Damage{"ZeroWidth", set<int32_t>(48, 0), "bad frame size"},
        Damage{"HugeFrame", set<int32_t>(48, 0x7FFFFFFF), "bitmap image size"},
        Damage{"SetupOffsetOutside", set<uint32_t>(28, 0x7FFFFFFFu), "setup block offset"},
        Damage{"SetupMark", set<uint8_t>(84 + 140, 'X'), "no \"ST\" mark"},
        Damage{"SetupTooShort", set<uint16_t>(84 + 142, 100), "shorter than 10416"},
        Damage{"SetupWidthDiffers", set<uint32_t>(84 + 1508, 65), "setup frame size"},
        Damage{"TonePoints", set<uint32_t>(84 + 6312, 33), "tone curve claims 33 points"},
        Damage{"OffsetTableOutside", set<uint32_t>(32, 0xFFFFFF00u), "runs past the end"},
        Damage{"OffsetTableInSetup", set<uint32_t>(32, 5000), "overlaps the setup block"},
        Damage{"HostileFrameCount", set<uint32_t>(20, 0xFFFFFFFFu),
               "offset table for 4294967295 frames"},
        Damage{"TimeBlockSize", set<uint32_t>(10500, 40), "time block at 10500 holds 40 bytes"},
        Damage{"BlockSizeZero", set<uint32_t>(10500, 0), "claims 0 bytes"},
        Damage{"BlockSizeHuge", set<uint32_t>(10500, 0xFFFFFFF0u), "does not fit"},
        Damage{"SecondTimeBlock", set<uint16_t>(10548 + 4, 1002), "second time block at 10548"},
        Damage{"FrameOffsetOutside", set<int64_t>(kTable + 16, int64_t{1} << 40),
               "frame 2: offset 1099511627776 points outside the file"},
        Damage{"FrameOffsetNegative", set<int64_t>(kTable + 8, -1), "frame 1: offset -1"},
        Damage{"FrameOffsetIntoHeaders", set<int64_t>(kTable, 84), "frame 0: offset 84"},
        Damage{
            "TablesNeverPatched",
            [](std::vector<uint8_t>& f) { std::fill(f.begin() + kTable, f.begin() + kFrame0, 0); },
            "frame 0: offset 0"},
        Damage{"AnnotationSizeTooLarge", set<uint32_t>(frame_at(1), 12),
               "frame 1: annotation gives image size"},
        Damage{"AnnotationSizeBelow8", set<uint32_t>(frame_at(1), 4),
               "frame 1: annotation size 4 is below 8"},
        Damage{"AnnotationSizeHuge", set<uint32_t>(frame_at(3), 0xFFFFFFF0u),
               "frame 3: annotation size 4294967280"},
        Damage{"AnnotationImageSize", set<uint32_t>(frame_at(3) + 4, 321),
               "frame 3: annotation gives image size 321, expected 320"},
        Damage{"FramesOverlap", set<int64_t>(kTable + 16, int64_t(frame_at(1))),
               "frames 1 and 2 overlap"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
