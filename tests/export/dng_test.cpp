// DNG exports read back by raw decoders from Debian (dcraw, LibRaw): size, CFA layout,
// levels, and exactly the frame's sensor values through the file's linearisation table.
#include <gtest/gtest.h>

#include "cine/reader.h"
#include "export/export_files.h"
#include "image/lin_lut.h"
#include "image/p10.h"

namespace {

using namespace exporttest;

// A binary PGM (P5) of 16-bit samples as dcraw -D -4 -c writes it.
bool parse_pgm16(const std::string& pgm, uint32_t& width, uint32_t& height,
                 std::vector<uint16_t>& samples) {
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    if (std::sscanf(pgm.c_str(), "P5 %u %u %u%n", &w, &h, &max, &used) != 3 || max != 65535)
        return false;
    const size_t start = static_cast<size_t>(used) + 1;  // one white-space byte
    if (pgm.size() != start + size_t{w} * h * 2) return false;
    width = w, height = h;
    samples.resize(size_t{w} * h);
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto hi = static_cast<uint8_t>(pgm[start + 2 * i]);
        const auto lo = static_cast<uint8_t>(pgm[start + 2 * i + 1]);
        samples[i] = static_cast<uint16_t>(hi << 8 | lo);
    }
    return true;
}

struct DngCase {
    const char* what;
    uint32_t width;
    uint32_t cfa;
    const char* pattern;  // dcraw's "Filter pattern", empty for a monochrome take
};

TEST(ExportDng, RawDecodersReadTheSensorValuesLayoutAndLevels) {
    const DngCase cases[] = {
        {"red first", 64, 4, "RG/GB"},
        {"green first", 64, 3, "GB/RG"},
        {"monochrome", 64, 0, ""},
        // Rows that do not fill whole bytes of the packed frame: repacked row by row.
        {"width not a multiple of four", 66, 4, "RG/GB"},
    };
    for (const DngCase& c : cases) {
        SCOPED_TRACE(c.what);
        cinetest::TempDir dir("dng");
        TakeShape shape;
        shape.width = c.width;
        shape.height = 30;
        shape.cfa = c.cfa;
        shape.first = -2;
        shape.count = 4;
        const std::string input = dir.file("Burst_Take04.cine");
        ASSERT_TRUE(write_take(input, shape));
        reelbay::ExportOptions o;
        o.input = input;
        o.folder = dir.file("out");
        o.format = reelbay::ExportFormat::Dng;
        reelbay::Export exporter(o);
        const reelbay::ExportResult r = exporter.run();
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.files.size(), 4u);

        cine::Reader reader;
        std::string error;
        ASSERT_TRUE(reader.open(input, error)) << error;
        std::vector<uint8_t> frame(reader.imageSize());
        for (uint32_t index : {0u, 3u}) {
            const std::string& dng = r.files[index];
            const ToolResult id = run_tool({"dcraw", "-i", "-v", dng});
            ASSERT_EQ(id.status, 0) << id.out;
            const std::string size = std::to_string(c.width) + " x " + std::to_string(shape.height);
            EXPECT_NE(id.out.find("Image size:    " + size), std::string::npos) << id.out;
            EXPECT_NE(id.out.find("Camera: Phantom T4040"), std::string::npos) << id.out;
            if (*c.pattern) {
                EXPECT_NE(id.out.find(std::string("Filter pattern: ") + c.pattern),
                          std::string::npos)
                    << id.out;
            } else {
                EXPECT_EQ(id.out.find("Filter pattern"), std::string::npos) << id.out;
            }
            const ToolResult libraw = run_tool({"raw-identify", "-v", dng});
            EXPECT_NE(libraw.out.find("black: 64"), std::string::npos) << libraw.out;
            EXPECT_NE(libraw.out.find("Body#: 24601"), std::string::npos) << libraw.out;
            // dcraw names the levels it scales with.
            const ToolResult levels =
                run_tool({"sh", "-c", "dcraw -v -d -c '" + dng + "' 2>&1 >/dev/null"});
            EXPECT_NE(levels.out.find("darkness 64, saturation 4064"), std::string::npos)
                << levels.out;

            // Totally raw: every pixel is the frame's 10-bit code through the table.
            const ToolResult raw = run_tool({"dcraw", "-D", "-4", "-c", dng});
            uint32_t w = 0, h = 0;
            std::vector<uint16_t> samples;
            ASSERT_TRUE(parse_pgm16(raw.out, w, h, samples)) << raw.out.substr(0, 40);
            ASSERT_EQ(w, c.width);
            ASSERT_EQ(h, shape.height);
            ASSERT_TRUE(reader.readFrame(index, frame.data(), error)) << error;
            size_t differ = 0;
            for (uint64_t p = 0; p < samples.size(); ++p)
                differ += samples[p] != kLinLUT10[p10_get(frame.data(), frame.size(), p)];
            EXPECT_EQ(differ, 0u) << "of " << samples.size() << " pixels in " << dng;
        }
    }
}

}  // namespace
