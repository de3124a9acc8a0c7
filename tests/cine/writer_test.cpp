// The .cine writer: file layout, setup block, tables and failure reporting, checked on the
// bytes of real files.
#include "cine/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "cine/cmatrix.h"
#include "cine/take_fields.h"
#include "cine_files.h"

namespace {

using cinetest::at;
using cinetest::read_file;
using cinetest::TempDir;

// The 44-byte file header plus the 40-byte bitmap header give 84; adding the 10416-byte setup
// gives 10500, where the time, exposure and offset tables begin.
constexpr std::size_t kSetup = 84;  // file offset of the setup block

// ---- The 1280 x 800, 100-frame example ---------------------------------------------------

struct ExampleCase {
    const char* name;
    bool cameraTimes;
};
void PrintTo(const ExampleCase& c, std::ostream* os) {
    *os << c.name;
}

class ExampleTake : public ::testing::TestWithParam<ExampleCase> {};

// With camera times an exposure block follows the time block, so the offset table moves from 10500
// + 8 + 100 × 8 = 11308 to 11308 + 8 + 100 × 4 = 11716.
TEST_P(ExampleTake, LayoutMatchesTheFormat) {
    const bool cameraTimes = GetParam().cameraTimes;
    TempDir dir("cine-example");
    const std::string path = dir.file("take.cine");
    cine::Setup setup = cinetest::small_setup(1280, 800);
    setup.cameraModel = "Flex4K";
    setup.description = cine::download_description(2, setup.cameraModel, cameraTimes);
    cinetest::Take take{.first = -20, .count = 100, .cameraTimes = cameraTimes};
    ASSERT_TRUE(cinetest::write_take(path, setup, take));

    const auto f = read_file(path);
    // S is the image bytes per frame; each record adds an 8-byte header before the image.
    const uint64_t S = 1280000;
    const uint64_t table = cameraTimes ? 11716 : 11308;
    // The file holds everything up to the offset table, then 100 eight-byte offsets (800 bytes),
    // then 100 records of 8 + S bytes.
    ASSERT_EQ(f.size(), table + 800 + 100 * (8 + S));

    EXPECT_EQ(f[0], 'C');
    EXPECT_EQ(f[1], 'I');
    EXPECT_EQ(at<uint16_t>(f, 2), 44);
    EXPECT_EQ(at<uint16_t>(f, 4), 2);  // colour
    EXPECT_EQ(at<uint16_t>(f, 6), 1);
    // The first frame index -20 and the count 100 each appear twice, at 8 and 16 and at 12 and 20.
    EXPECT_EQ(at<int32_t>(f, 8), -20);
    EXPECT_EQ(at<uint32_t>(f, 12), 100u);
    EXPECT_EQ(at<int32_t>(f, 16), -20);
    EXPECT_EQ(at<uint32_t>(f, 20), 100u);
    EXPECT_EQ(at<uint32_t>(f, 24), 44u);
    // The words at 24, 28 and 32 point at the bitmap header, the setup block and the offset table.
    EXPECT_EQ(at<uint32_t>(f, 28), 84u);
    EXPECT_EQ(at<uint32_t>(f, 32), table);
    EXPECT_EQ(at<uint32_t>(f, 36), 1073741824u);  // 250000 us
    EXPECT_EQ(at<uint32_t>(f, 40), 1700000000u);

    // Bitmap header.
    EXPECT_EQ(at<uint32_t>(f, 44), 40u);
    EXPECT_EQ(at<int32_t>(f, 48), 1280);
    EXPECT_EQ(at<int32_t>(f, 52), 800);
    EXPECT_EQ(at<uint16_t>(f, 56), 1);
    EXPECT_EQ(at<uint16_t>(f, 58), 16);
    EXPECT_EQ(at<uint32_t>(f, 60), 256u);
    EXPECT_EQ(at<uint32_t>(f, 64), S);
    EXPECT_EQ(at<uint32_t>(f, 68), 0u);
    EXPECT_EQ(at<uint32_t>(f, 72), 0u);
    EXPECT_EQ(at<uint32_t>(f, 76), 0u);
    EXPECT_EQ(at<uint32_t>(f, 80), 1024u);

    // Time block, then (with camera times) the exposure block.
    EXPECT_EQ(at<uint32_t>(f, 10500), 808u);
    EXPECT_EQ(at<uint16_t>(f, 10504), 1002);
    EXPECT_EQ(at<uint16_t>(f, 10506), 1);
    if (cameraTimes) {
        EXPECT_EQ(at<uint32_t>(f, 11308), 408u);
        EXPECT_EQ(at<uint16_t>(f, 11312), 1003);
        EXPECT_EQ(at<uint16_t>(f, 11314), 1);
    }
    // Each time entry holds the fraction word before the seconds word. Expected times come from
    // the header's trigger, 1700000000 s and 250000 µs, at rate 1000, so frame -20 lands 0.02 s
    // before the trigger.
    for (uint32_t i = 0; i < 100; ++i) {
        const int64_t frame = -20 + int64_t{i};
        const auto t = cine::synthesized_frame_time(1700000000, 250000, 1000, frame);
        EXPECT_EQ(at<uint32_t>(f, 10508 + 8 * i), t.frac) << i;
        EXPECT_EQ(at<uint32_t>(f, 10508 + 8 * i + 4), t.secs) << i;
        if (cameraTimes) {
            EXPECT_EQ(at<uint32_t>(f, 11316 + 4 * i), cinetest::exposure_word(frame));
        }
    }

    // Offset table and frames.
    EXPECT_EQ(at<int64_t>(f, table), table + 800);
    if (cameraTimes) {
        // The first frame sits at 11716 + 800 = 12516, and the second one record later, at 12516 +
        // 8 + 1280000 = 1292524.
        EXPECT_EQ(at<int64_t>(f, table), 12516);
        EXPECT_EQ(at<int64_t>(f, table + 8), 1292524);
    }
    for (uint32_t i = 0; i < 100; ++i) {
        const uint64_t off = at<int64_t>(f, table + 8 * i);
        // Records are back to back, so each offset is the end of the table plus i whole records;
        // ASSERT stops before a wrong offset is read from.
        ASSERT_EQ(off, table + 800 + i * (8 + S)) << i;
        // Each record header is the word 8 followed by the image size, and the image bytes come
        // after it.
        EXPECT_EQ(at<uint32_t>(f, off), 8u);
        EXPECT_EQ(at<uint32_t>(f, off + 4), S);
        const auto expected = cinetest::frame_bytes(-20 + int64_t{i}, S);
        ASSERT_EQ(0, std::memcmp(f.data() + off + 8, expected.data(), S)) << "frame " << i;
    }

    // The description is read as a C string from its place in the setup block, which relies on the
    // writer ending it with a zero.
    const std::string description(reinterpret_cast<const char*>(&f[kSetup + 1596]));
    const std::string note = " Frame times synthesized from frame rate (camera gave none).";
    EXPECT_EQ(description.ends_with(note), !cameraTimes) << description;
}

INSTANTIATE_TEST_SUITE_P(Cine, ExampleTake,
                         ::testing::Values(ExampleCase{"WithCameraTimes", true},
                                           ExampleCase{"WithoutCameraTimes", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// cfa 0 must clear the header's colour word at 4 and both setup words at 788 and 808. The second
// half checks buildSetup alone, where cfa 3 sets 788 to 1 and copies 3 into 808.
TEST(CineWriter, MonochromeTakeIsMarkedGrey) {
    TempDir dir("cine-mono");
    cine::Setup setup = cinetest::small_setup();
    setup.cfa = 0;
    ASSERT_TRUE(cinetest::write_take(dir.file("m.cine"), setup, {.count = 3}));
    const auto f = read_file(dir.file("m.cine"));
    EXPECT_EQ(at<uint16_t>(f, 4), 0);
    EXPECT_EQ(at<uint32_t>(f, kSetup + 788), 0u);
    EXPECT_EQ(at<uint32_t>(f, kSetup + 808), 0u);

    setup.cfa = 3;
    const auto colour = cine::Writer::buildSetup(setup);
    EXPECT_EQ(at<uint32_t>(colour, 788), 1u);
    EXPECT_EQ(at<uint32_t>(colour, 808), 3u);
}

TEST(CineWriter, TakeWithoutAnyTablesPutsTheOffsetTableAt10500) {
    TempDir dir("cine-notimes");
    cine::Setup setup = cinetest::small_setup();
    cine::Writer w;
    // With both tables off, the offset table sits right at 10500, and its first entry points past
    // its own 16 bytes, to 10516. The next record starts 8 + 320 bytes later, 320 being the small
    // setup's image size.
    ASSERT_TRUE(w.open(dir.file("n.cine"), setup, 5, 2, 0, 0, false, false));
    EXPECT_EQ(w.offsetTableOffset(), 10500u);
    EXPECT_EQ(w.timeOffset(), 0u);
    EXPECT_EQ(w.exposureOffset(), 0u);
    const auto frame = cinetest::frame_bytes(0, w.imageSize());
    ASSERT_TRUE(w.append(frame.data(), 0, 0, 0));
    ASSERT_TRUE(w.append(frame.data(), 0, 0, 0));
    ASSERT_TRUE(w.finish());
    const auto f = read_file(dir.file("n.cine"));
    EXPECT_EQ(at<uint32_t>(f, 32), 10500u);
    EXPECT_EQ(at<int64_t>(f, 10500), 10516);
    EXPECT_EQ(at<int64_t>(f, 10508), 10516 + 8 + 320);

    // Exposures alone put their entries after an 8-byte block header at 10500, so the two
    // four-byte entries end at 10516, where the offset table starts.
    cine::Writer exposuresOnly;
    ASSERT_TRUE(exposuresOnly.open(dir.file("e.cine"), setup, 0, 2, 0, 0, false, true));
    EXPECT_EQ(exposuresOnly.exposureOffset(), 10508u);
    EXPECT_EQ(exposuresOnly.offsetTableOffset(), 10516u);
}

// ---- The setup block -----------------------------------------------------------------------

// The template's documented values; everything else in it is zero.
TEST(CineSetupTemplate, HoldsExactlyTheDocumentedDefaults) {
    // Holds the expected template bytes, all zero except the values placed below.
    std::vector<uint8_t> expected(cine::kSetupSize, 0);
    // Each helper writes its values back to back from the given offset, 2, 4 or 1 bytes apart, so
    // one call covers a run of neighbouring fields.
    auto u16 = [&](std::size_t o, std::initializer_list<uint16_t> v) {
        for (auto x : v)
            cinetest::put<uint16_t>(expected, o, x), o += 2;
    };
    auto u32 = [&](std::size_t o, std::initializer_list<uint32_t> v) {
        for (auto x : v)
            cinetest::put<uint32_t>(expected, o, x), o += 4;
    };
    auto f32 = [&](std::size_t o, std::initializer_list<float> v) {
        for (auto x : v)
            cinetest::put<float>(expected, o, x), o += 4;
    };
    auto bytes = [&](std::size_t o, std::initializer_list<uint8_t> v) {
        for (auto x : v)
            expected[o++] = x;
    };
    u16(8, {1});
    bytes(150, {1});
    u16(245, {1, 1, 1, 1, 1, 1, 1, 1});
    f32(261, {1, 1, 1, 1, 1, 1, 1, 1});
    u16(437, {2, 32768});
    u32(800, {800});
    u32(828, {38, 5, 127, 15, 127, 15});
    f32(860, {1, 1, 1, 1, 1, 1});
    f32(888, {1, 1});
    u32(904, {4095});
    u32(944, {1});
    // Sets two 16-entry arrays: the words from 1116 on all get 1000 and those from 1180 on get
    // 900000.
    for (int i = 0; i < 16; ++i)
        u32(1116 + 4 * i, {1000}), u32(1180 + 4 * i, {900000});
    u32(1244, {1});
    f32(1248, {100});
    u32(1504, {1});
    u32(1528, {36});
    u32(1556, {1});
    u32(5692, {1, 12});
    u32(5724, {1});
    f32(6832, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    u32(6876, {64});
    u32(6884, {63});
    u32(6892, {128, 128});
    f32(6900, {1});
    bytes(6968, {0x24, 0x58, 0x40, 0x18});
    f32(6976, {60, 30});
    f32(7240, {1, 1, 1});
    f32(7252, {1.5373f, 0.119326f, -0.947188f, -0.337268f, 1.78173f, -1.08719f, -0.111677f,
               -0.102658f, 2.63589f});
    bytes(9856, {'P', 'C', 'C'});
    u32(10112, {12});
    bytes(10116, {0x0A, 0x00, 0x00, 0x01});
    u32(10384, {3});
    f32(10388, {1});
    u32(10396, {18156});

    // Size 10416 also equals the size word the setup block carries at 142, checked in the next
    // test.
    ASSERT_EQ(cine::kCineSetupTemplate.size(), 10416u);
    // ASSERT stops at the first differing byte, so a shifted field reports one offset rather than
    // thousands.
    for (std::size_t i = 0; i < cine::kSetupSize; ++i) {
        ASSERT_EQ(cine::kCineSetupTemplate[i], expected[i]) << "template byte " << i;
    }
}

// buildSetup writes only the documented fields; every other byte is the template's.
TEST(CineSetupBlock, FieldsLandAtTheirOffsetsAndNothingElseChanges) {
    // Values differ from each other and from the template, so a field landing at the wrong offset
    // shows up.
    cine::Setup s;
    s.width = 0x12345;  // 16-bit copies keep the low half
    s.height = 800;
    s.serial = 21234;
    s.frameRate = 2000.25;
    s.exposureNs = 480000;
    s.edrExposureNs = 1234;
    s.postTrigger = 77;
    s.cfa = 6;
    s.hwVersion = 7;
    s.swVersion = 801;
    s.realBpp = 12;
    s.blackLevel = -3;
    s.whiteLevel = 4000;
    s.wbTemp = 5600;
    s.wbCc = 0.25f;
    s.wbRed = 1.5f;
    s.wbBlue = 2.5f;
    s.offset = 0.01f, s.gain = 1.1f, s.sat = 1.2f, s.hue = 1.3f, s.gamma = 1.4f;
    s.rgamma = 1.5f, s.bgamma = 1.6f, s.flare = 1.7f, s.rped = 1.8f, s.gped = 1.9f;
    s.bped = 2.0f, s.chroma = 2.1f, s.toe = 2.2f;
    s.useMatrix = 0;
    s.logMode = 4;
    s.firstImage = -7;
    s.imageCount = 99;
    s.toneLabel = "Rec709";
    s.tonePoints = {0, 0, 0.5f, 0.6f, 1, 1};
    s.description = "desc";
    s.takeName = "shot";
    s.cameraModel = "VEO";

    const auto b = cine::Writer::buildSetup(s);
    ASSERT_EQ(b.size(), cine::kSetupSize);
    // Records every byte the checks below account for; the final loop compares all other bytes
    // with the template.
    std::vector<bool> touched(b.size(), false);
    auto mark = [&](std::size_t o, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            touched[o + i] = true;
    };
    auto u16 = [&](std::size_t o, uint16_t v) {
        mark(o, 2);
        EXPECT_EQ(at<uint16_t>(b, o), v) << o;
    };
    auto u32 = [&](std::size_t o, uint32_t v) {
        mark(o, 4);
        EXPECT_EQ(at<uint32_t>(b, o), v) << o;
    };
    auto f32 = [&](std::size_t o, float v) {
        mark(o, 4);
        EXPECT_EQ(at<float>(b, o), v) << o;
    };
    // The text check reads up to the terminator but marks the whole area, so padding after the
    // text is not compared with the template.
    auto text = [&](std::size_t o, std::size_t n, const std::string& v) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[o])), v) << o;
        mark(o, n);
    };

    // Rate 2000.25 and exposure 480000 ns appear in several forms. They are rounded to 2000 and to
    // 480 µs in the 16-bit words at 0 and 2 and the 32-bit ones at 768 and 772. The exposure is
    // also kept in nanoseconds at 1520 and 1568, and the exact rate as a double at 10400.
    u16(0, 2000);
    u16(2, 480);
    u16(4, 77);
    EXPECT_EQ(b[140], 'S');
    EXPECT_EQ(b[141], 'T');
    mark(140, 2);
    // The setup block records its own size, 10416.
    u16(142, 10416);
    // Signed values are stored as their two's-complement bits, so -7 reads back as 4294967289.
    u32(429, static_cast<uint32_t>(-7));
    u32(433, 99);
    // The 16-bit width copy keeps only 0x2345 of 0x12345, while the 32-bit copies at 1508 and 1588
    // keep the full value.
    u16(737, 0x2345);
    u16(739, 800);
    u32(743, 21234);
    u32(768, 2000);
    u32(772, 480);
    u32(780, 77);
    // cfa 6 is stored as a colour flag of 1 at 788 and copied unchanged to 808.
    u32(788, 1);
    u32(792, 7);
    u32(796, 801);
    u32(808, 6);
    f32(852, 1.5f);
    f32(856, 2.5f);
    u32(884, 0);
    u32(896, 12);
    u32(1508, 0x12345);
    u32(1512, 800);
    u32(1516, 2000);
    u32(1520, 480000);
    u32(1568, 480000);
    u32(1572, 1234);
    u32(1588, 0x12345);
    u32(1592, 800);
    text(1596, 4096, "desc");
    u32(5732, static_cast<uint32_t>(-3));
    u32(5736, 4000);
    // The twelve look floats follow the Setup assignments above, offset through chroma, 4 bytes
    // apart from 6008.
    const float look[] = {0.01f, 1.1f, 1.2f, 1.3f, 1.4f, 1.5f, 1.6f, 1.7f, 1.8f, 1.9f, 2.0f, 2.1f};
    for (int i = 0; i < 12; ++i)
        f32(6008 + 4 * i, look[i]);
    text(6056, 256, "Rec709");
    // Six floats make 3 points, and the count is in points. The whole 256-byte point area is
    // marked, so unused slots are not compared with the template.
    u32(6312, 3);
    const float points[] = {0, 0, 0.5f, 0.6f, 1, 1};
    for (int i = 0; i < 6; ++i)
        f32(6316 + 4 * i, points[i]);
    mark(6316, 256);
    u32(6828, 0);
    text(6984, 256, "shot");
    f32(7288, 5600);
    f32(7292, 0.25f);
    f32(10120, 2.2f);
    u32(10124, 4);
    text(10128, 255, "VEO");
    EXPECT_EQ(at<double>(b, 10400), 2000.25);
    mark(10400, 8);

    for (std::size_t i = 0; i < b.size(); ++i) {
        if (!touched[i]) {
            ASSERT_EQ(b[i], cine::kCineSetupTemplate[i]) << "setup byte " << i;
        }
    }
}

struct RateCase {
    const char* name;
    double rate;
    uint32_t exposureNs;
    uint16_t rate16;
    uint32_t rate32;
    uint16_t exposure16;
    uint32_t exposure32;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class RateAndExposureRounding : public ::testing::TestWithParam<RateCase> {};

// The rate is checked as a 16-bit word at 0 and a 32-bit word at both 768 and 1516. The exposure
// is checked as rounded microseconds at 2 and 772 and as unchanged nanoseconds at 1520.
TEST_P(RateAndExposureRounding, Rounds) {
    const RateCase& c = GetParam();
    cine::Setup s = cinetest::small_setup();
    s.frameRate = c.rate;
    s.exposureNs = c.exposureNs;
    const auto b = cine::Writer::buildSetup(s);
    EXPECT_EQ(at<uint16_t>(b, 0), c.rate16);
    EXPECT_EQ(at<uint32_t>(b, 768), c.rate32);
    EXPECT_EQ(at<uint32_t>(b, 1516), c.rate32);
    EXPECT_EQ(at<uint16_t>(b, 2), c.exposure16);
    EXPECT_EQ(at<uint32_t>(b, 772), c.exposure32);
    EXPECT_EQ(at<uint32_t>(b, 1520), c.exposureNs);
    // NaN never compares equal to itself, so the exact double is skipped for that case.
    if (!std::isnan(c.rate)) {
        EXPECT_EQ(at<double>(b, 10400), c.rate);
    }
}

// Rounding is to nearest with halves up: 24.5 becomes 25, 2499 ns rounds to 2 µs and 2500 ns to 3.
// Values above a field's range saturate: 70000.4 gives 65535 in 16 bits but 70000 in 32, and 1e12
// saturates both. 4294966795 ns rounds to 4294967 µs, and negative or NaN inputs give 0.
INSTANTIATE_TEST_SUITE_P(
    Cine, RateAndExposureRounding,
    ::testing::Values(RateCase{"Rate70000_4Exposure2499", 70000.4, 2499, 65535, 70000, 2, 2},
                      RateCase{"Rate24_5Exposure2500", 24.5, 2500, 25, 25, 3, 3},
                      RateCase{"JustBelow16Bits", 65534.4, 65534499, 65534, 65534, 65534, 65534},
                      RateCase{"At16BitLimit", 65535, 65535000, 65535, 65535, 65535, 65535},
                      RateCase{"Negative", -10, 499, 0, 0, 0, 0},
                      RateCase{"TooLargeFor32Bits", 1e12, 4294966795u, 65535, 4294967295u, 65535,
                               4294967},
                      RateCase{"NotANumber", std::nan(""), 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    std::size_t length;
    std::string cine::Setup::*field;
    std::size_t offset;
    std::size_t area;  // bytes the field may use, terminator included
};
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TextLimits : public ::testing::TestWithParam<TextCase> {};

// The text runs through the alphabet, so a cut at the wrong place shows as wrong letters, not just
// a wrong length.
TEST_P(TextLimits, LongTextsAreCutAndStayTerminated) {
    const TextCase& c = GetParam();
    cine::Setup s = cinetest::small_setup();
    std::string text(c.length, 'x');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    s.*c.field = text;
    const auto b = cine::Writer::buildSetup(s);
    // At most area - 1 characters are kept: 5000 and 4095 both keep 4095 in the 4096-byte
    // description, leaving the last byte for the terminator. Every byte from there to the end of
    // the area must be zero.
    const std::size_t kept = std::min(c.length, c.area - 1);
    EXPECT_EQ(0, std::memcmp(&b[c.offset], text.data(), kept));
    EXPECT_EQ(b[c.offset + kept], 0);
    for (std::size_t i = kept; i < c.area; ++i)
        ASSERT_EQ(b[c.offset + i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cine, TextLimits,
    ::testing::Values(TextCase{"Description5000", 5000, &cine::Setup::description, 1596, 4096},
                      TextCase{"Description4095", 4095, &cine::Setup::description, 1596, 4096},
                      TextCase{"TakeName255", 255, &cine::Setup::takeName, 6984, 256},
                      TextCase{"TakeName300", 300, &cine::Setup::takeName, 6984, 256},
                      TextCase{"ToneLabel300", 300, &cine::Setup::toneLabel, 6056, 256},
                      TextCase{"CameraModel300", 300, &cine::Setup::cameraModel, 10128, 256}),
    [](const auto& info) { return std::string(info.param.name); });

// 140 floats are 70 points; only the first 32 points, 64 floats, are stored and counted.
TEST(CineSetupBlock, AtMost32TonePointsAreStored) {
    cine::Setup s = cinetest::small_setup();
    for (int i = 0; i < 140; ++i)
        s.tonePoints.push_back(static_cast<float>(i) / 140);
    auto b = cine::Writer::buildSetup(s);
    EXPECT_EQ(at<uint32_t>(b, 6312), 32u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(at<float>(b, 6316 + 4 * i), s.tonePoints[i]);

    s.tonePoints = {0.1f, 0.2f, 0.3f};  // an odd trailing number is not a point
    b = cine::Writer::buildSetup(s);
    // Three floats form one point, so the count is 1 and the slot for the third float stays zero.
    EXPECT_EQ(at<uint32_t>(b, 6312), 1u);
    EXPECT_EQ(at<float>(b, 6316), 0.1f);
    EXPECT_EQ(at<float>(b, 6320), 0.2f);
    EXPECT_EQ(at<float>(b, 6324), 0.0f);
}

// Only a matrix parsed to all nine numbers overwrites the 36 bytes at 7252; eight numbers or
// comma-separated text leave the template's matrix in place.
TEST(CineSetupBlock, ColourMatrixReplacesTheTemplateOnlyWhenValid) {
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : {Case{"1 0 0 0 1 0 0 0 1", true}, Case{"1 0 0 0 1 0 0 0", false},
                          Case{"1,0,0,0,1,0,0,0,1", false}}) {
        cine::Setup s = cinetest::small_setup();
        parse_cmatrix(c.text, s);
        EXPECT_EQ(s.cmatrixValid, c.valid) << c.text;
        const auto b = cine::Writer::buildSetup(s);
        const uint8_t* expected = c.valid ? nullptr : &cine::kCineSetupTemplate[7252];
        if (c.valid) {
            const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(at<float>(b, 7252 + 4 * i), identity[i]);
        } else {
            EXPECT_EQ(0, std::memcmp(&b[7252], expected, 36)) << c.text;
        }
    }
}

// ---- Lifecycle and failures ------------------------------------------------------------------

TEST(CineWriter, FinishWithAMissingFrameFailsAndLeavesZeroTables) {
    TempDir dir("cine-missing");
    const std::string path = dir.file("short.cine");
    cine::Writer w;
    // Time and exposure tables are requested but only 99 of 100 frames are appended, so finish
    // must report failure and close the writer.
    ASSERT_TRUE(w.open(path, cinetest::small_setup(), 0, 100, 0, 0, true, true));
    const auto frame = cinetest::frame_bytes(1, w.imageSize());
    for (int i = 0; i < 99; ++i)
        ASSERT_TRUE(w.append(frame.data(), 1, 2, 3));
    EXPECT_FALSE(w.finish());
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(w.finish());  // nothing left to finish

    const auto f = read_file(path);
    // The file keeps the header and table space for 100 frames, followed by the 99 records that
    // were written.
    ASSERT_EQ(f.size(), 11716 + 800 + 99 * (8 + w.imageSize()));
    // Everything from the first time entry to the end of the offset table must be zero, apart from
    // the 8 bytes of exposure block header at 11308 that open writes.
    for (std::size_t o = 10508; o < 11716 + 800; ++o) {
        if (o == 11308) o += 8;  // the exposure block's header
        ASSERT_EQ(f[o], 0) << o;
    }
}

TEST(CineWriter, AppendBeyondTheCountWritesNothing) {
    TempDir dir("cine-extra");
    const std::string path = dir.file("two.cine");
    cine::Writer w;
    ASSERT_TRUE(w.open(path, cinetest::small_setup(), 0, 2, 0, 0, true, false));
    const auto frame = cinetest::frame_bytes(0, w.imageSize());
    ASSERT_TRUE(w.append(frame.data(), 0, 0, 0));
    ASSERT_TRUE(w.append(frame.data(), 0, 0, 0));
    // The third append goes past the count of 2 and is refused without writing, so written stays
    // at 2.
    EXPECT_FALSE(w.append(frame.data(), 0, 0, 0));
    EXPECT_EQ(w.written(), 2u);
    ASSERT_TRUE(w.finish());
    // The file holds the time block header and two 8-byte entries, a 16-byte offset table and two
    // records; no exposure block was requested.
    EXPECT_EQ(read_file(path).size(), 10500 + 8 + 16 + 16 + 2 * (8 + w.imageSize()));
    EXPECT_FALSE(w.append(frame.data(), 0, 0, 0));  // closed
}

TEST(CineWriter, OpenFailsWhenTheFileCannotBeCreated) {
    TempDir dir("cine-nodir");
    cine::Writer w;
    // The missing subdirectory makes creation fail, so the writer stays closed and finish has
    // nothing to finish.
    EXPECT_FALSE(
        w.open(dir.file("missing/take.cine"), cinetest::small_setup(), 0, 1, 0, 0, true, true));
    EXPECT_FALSE(w.isOpen());
    EXPECT_FALSE(w.finish());
}

// Each frame needs 8 bytes of time, 4 of exposure and 8 of offset. For 600 million frames the
// first two alone put the offset table near 7.2e9, past the 4294967295 limit of the 32-bit word at
// 32.
TEST(CineWriter, FrameCountWhoseTablesCannotBeAddressedIsRefused) {
    TempDir dir("cine-huge");
    cine::Writer w;
    // 600 million frames would put the offset table beyond what the header can address.
    EXPECT_FALSE(
        w.open(dir.file("huge.cine"), cinetest::small_setup(), 0, 600'000'000, 0, 0, true, true));
    EXPECT_FALSE(w.isOpen());
    // The refusal comes before any file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("huge.cine")));
}

// The setup block keeps width and height in 16 bits as well: a size it cannot hold would
// be written cut short, so it is refused before anything is created.
TEST(CineWriter, SizesBeyondSixteenBitsAreRefused) {
    // 65535 is the largest size accepted in either dimension; 65536 and beyond are refused.
    const struct {
        uint32_t width, height;
        bool accepted;
    } cases[] = {
        {65535, 2, true},  {2, 65535, true},  {65536, 2, false},
        {70000, 1, false}, {2, 65536, false}, {4000000000u, 1, false},
    };
    TempDir dir("cine-wide");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string path = dir.file("wide.cine");
        // Every case reuses one path, so a file left by an accepted case is removed first;
        // otherwise file existence could not show a refusal.
        std::filesystem::remove(path);
        {
            cine::Writer w;  // closed at the end of the block: the headers reach the file
            EXPECT_EQ(
                w.open(path, cinetest::small_setup(c.width, c.height), 0, 1, 0, 0, true, true),
                c.accepted);
        }
        EXPECT_EQ(std::filesystem::exists(path), c.accepted);
        // The existence check keeps read_file away from a missing file after a failed expectation.
        if (c.accepted && std::filesystem::exists(path)) {
            const auto f = read_file(path);
            ASSERT_GT(f.size(), kSetup + 740);
            EXPECT_EQ(at<uint16_t>(f, kSetup + 737), c.width);
            EXPECT_EQ(at<uint16_t>(f, kSetup + 739), c.height);
        }
    }
}

TEST(CineWriter, WriteErrorsAreReportedNotSwallowed) {
    // Writes to /dev/full fail for lack of space, so every flush reports an error.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    cine::Writer w;
    // The prefix sits in the stream buffer, so the failure shows at the first flush: in an
    // append once the buffer overflows, or at the latest in finish.
    bool ok = w.open("/dev/full", cinetest::small_setup(1280, 800), 0, 10, 0, 0, true, true);
    if (w.isOpen()) {
        const auto frame = cinetest::frame_bytes(0, w.imageSize());
        for (int i = 0; i < 10; ++i)
            ok = w.append(frame.data(), 0, 0, 0) && ok;
        ok = w.finish() && ok;
    }
    EXPECT_FALSE(ok);
    // Even a failed finish leaves the writer closed.
    EXPECT_FALSE(w.isOpen());
}

TEST(CineWriter, DestroyedWhileOpenLeavesAClosedFileWithZeroTables) {
    TempDir dir("cine-abandon");
    const std::string path = dir.file("abandoned.cine");
    {
        cine::Writer w;
        ASSERT_TRUE(w.open(path, cinetest::small_setup(), 0, 3, 9, 9, true, true));
        const auto frame = cinetest::frame_bytes(0, w.imageSize());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(w.append(frame.data(), 5, 6, 7));
    }
    const auto f = read_file(path);
    // The file holds a time block of 8 + 24 bytes, an exposure block of 8 + 12, a 24-byte offset
    // table and three records. 10500 + 32 + 20 puts the offset table at 10552.
    ASSERT_EQ(f.size(), 10500 + 8 + 24 + 8 + 12 + 24 + 3 * (8 + 320u));
    EXPECT_EQ(at<int64_t>(f, 10552), 0);    // offset table not patched
    EXPECT_EQ(at<uint32_t>(f, 10508), 0u);  // nor the times
}

TEST(CineWriter, ReopeningStartsAFreshFile) {
    TempDir dir("cine-reopen");
    cine::Writer w;
    ASSERT_TRUE(w.open(dir.file("a.cine"), cinetest::small_setup(), 0, 2, 0, 0, true, false));
    const auto frame = cinetest::frame_bytes(0, w.imageSize());
    ASSERT_TRUE(w.append(frame.data(), 0, 0, 0));
    // Opening again while a.cine is open abandons that file and resets the count. So one append
    // fills b.cine's single frame and finish succeeds.
    ASSERT_TRUE(w.open(dir.file("b.cine"), cinetest::small_setup(), 0, 1, 0, 0, true, false));
    EXPECT_EQ(w.written(), 0u);
    ASSERT_TRUE(w.append(frame.data(), 0, 0, 0));
    EXPECT_TRUE(w.finish());
}

}  // namespace

namespace {

// Frames handed over as laid-out records (one write a run, or filled in the file's mapped
// pages) give the same file as frames appended one by one.
TEST(CineWriter, RecordsInRunsOrInMappedPagesGiveTheSameFile) {
    TempDir dir("cine-records");
    constexpr uint32_t kFrames = 37;  // runs of 16, 16 and 5
    const cine::Setup setup = cinetest::small_setup(64, 40);
    // These three stamp words per frame are the values passed to append for the reference file and
    // to FrameStamp on the record paths.
    const auto stamp = [](uint32_t i, uint32_t(&s)[3]) {
        s[0] = 1000 + i, s[1] = 7 * i, s[2] = 3 * i + 1;
    };
    const std::string plain = dir.file("plain.cine");
    {
        cine::Writer w;
        // Writes the reference file frame by frame.
        ASSERT_TRUE(w.open(plain, setup, -5, kFrames, 11, 12, true, true));
        for (uint32_t i = 0; i < kFrames; ++i) {
            uint32_t s[3];
            stamp(i, s);
            const auto frame = cinetest::frame_bytes(i, w.imageSize());
            ASSERT_TRUE(w.append(frame.data(), s[0], s[1], s[2]));
        }
        ASSERT_TRUE(w.finish());
    }
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped pages" : "one write a run");
        const std::string path = dir.file(mapped ? "mapped.cine" : "runs.cine");
        cine::Writer w;
        ASSERT_TRUE(w.open(path, setup, -5, kFrames, 11, 12, true, true));
        // A record is an 8-byte header followed by the image. Only the image part is filled below,
        // so the headers must come from the writer for the files to match.
        const uint64_t record = w.recordSize();
        ASSERT_EQ(record, 8 + w.imageSize());
        std::vector<uint8_t> buffer(16 * record, 0xEE);
        for (uint32_t first = 0; first < kFrames; first += 16) {
            const uint32_t n = std::min<uint32_t>(16, kFrames - first);
            uint8_t* records = buffer.data();
            if (mapped) {
                // In mapped mode records are filled in pages from mapRecords and handed back with
                // commitRecords; otherwise the buffer goes to appendRecords.
                records = w.mapRecords(n);
                ASSERT_NE(records, nullptr);
            }
            cine::FrameStamp stamps[16];
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t st[3];
                stamp(first + i, st);
                stamps[i] = {st[0], st[1], st[2]};
                const auto frame = cinetest::frame_bytes(first + i, w.imageSize());
                std::memcpy(records + i * record + 8, frame.data(), frame.size());
            }
            ASSERT_TRUE(mapped ? w.commitRecords(records, n, stamps)
                               : w.appendRecords(records, n, stamps));
        }
        // Once all 37 frames are in, both record paths refuse more: appendRecords returns false
        // and mapRecords returns null.
        EXPECT_FALSE(w.appendRecords(buffer.data(), 1, nullptr)) << "all frames are there";
        EXPECT_EQ(w.mapRecords(1), nullptr);
        ASSERT_TRUE(w.finish());
        // Byte-for-byte equality with the reference shows the run and mapped paths place headers,
        // tables and images exactly as append does.
        EXPECT_TRUE(read_file(path) == read_file(plain));
    }
}

}  // namespace
