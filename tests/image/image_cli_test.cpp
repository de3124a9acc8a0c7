// reelbay-cli thumbnail and frame against reelbay-station: PNG files of the right size and
// clear failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "cli/run_cli.h"
#include "image/geometry.h"
#include "image/thumbnail_reduce.h"
#include "link/station_state.h"
#include "support/station_process.h"

namespace {

struct PngHeader {
    bool valid = false;
    uint32_t width = 0, height = 0;
};

// The signature and the IHDR size of a PNG file.
PngHeader read_png_header(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    PngHeader h;
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 33 || !std::equal(signature, signature + 8, bytes.begin())) return h;
    if (std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR") return h;
    const auto be32 = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
               uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    h.valid = true;
    h.width = be32(16);
    h.height = be32(20);
    return h;
}

// Each test gets its own station process and temporary directory; SetUp stops the test before any
// command runs if the station did not come up, and reports the station's error.
class ImageCli : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(station_.ready()) << station_.error(); }
    testsupport::StationProcess station_;  // the built-in magazine
    std::string dir_ = testsupport::make_temp_dir("image-cli");
};

// The size the engine gives a take's pictures, from the catalogue the core reads.
struct Sizes {
    uint32_t frameW = 0, frameH = 0;
    ThumbnailSize thumbnail;
};
// Works out the expected picture sizes from the core's own catalogue rather than from fixed
// numbers, so the catalogue must already be read (phantom_refresh_clips) before this is called; a
// nonzero return from phantom_get_clip_details is recorded as a failure but the sizes are still
// computed from the zeroed details.
Sizes sizes_of(int index, int32_t maxWidth) {
    PhantomClipDetails d{};
    EXPECT_EQ(phantom_get_clip_details(index, &d), 0);
    const DecodeGeometry g =
        decode_geometry(d.width, d.height, d.viewX, d.viewY, d.viewWidth, d.viewHeight);
    Sizes s;
    s.frameW = static_cast<uint32_t>(g.outW);
    s.frameH = static_cast<uint32_t>(g.outH);
    s.thumbnail = thumbnail_size(d.width, d.height, d.viewWidth, d.viewHeight, d.squeeze, maxWidth);
    return s;
}

TEST_F(ImageCli, WritesPictures) {
    // The core is pointed at this station and its catalogue read here because sizes_of asks the
    // core, not the CLI; more than 3 takes are needed since the cases name index 3.
    set_station_ip(station_.address().c_str());
    ASSERT_GT(phantom_refresh_clips(), 3);
    // Each case names its take by number, name, file name or "fc" form, and index is the take the
    // CLI must resolve it to; for a frame the expected width is the decoded width times
    // widthScale, rounded, so "--full" on the anamorphic take expects lround(frameW * 2 * 1.33)
    // and twice the height.
    struct Case {
        std::vector<std::string> args;
        int index;
        int32_t maxWidth;  // 0: a frame
        double widthScale = 1;  // of a frame: the squeeze, and 2 for --full
        int heightScale = 1;
    } cases[] = {
        {{"frame", "--take", "0", "--frame", "30"}, 0, 0},
        {{"frame", "--take", "fc1", "--frame", "-40"}, 1, 0},
        // Scope is anamorphic (1.33): widened like its thumbnail unless asked not to.
        {{"frame", "--take", "Scope", "--frame", "0"}, 3, 0, 1.33},
        {{"frame", "--take", "Scope_Take04.cine", "--frame", "0", "--no-desqueeze"}, 3, 0},
        {{"frame", "--take", "3", "--frame", "0", "--full"}, 3, 0, 2 * 1.33, 2},
        {{"frame", "--take", "3", "--frame", "0", "--full", "--no-desqueeze"}, 3, 0, 2, 2},
        {{"thumbnail", "--take", "1"}, 1, 320},
        {{"thumbnail", "--take", "fc3", "--max-width", "100"}, 3, 100},  // anamorphic
    };
    int n = 0;
    for (const Case& c : cases) {
        // One output file per case, numbered in case order, so a bad file points straight at its
        // case.
        const std::string out = dir_ + "/" + std::to_string(n++) + ".png";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--station", station_.address(), "--out", out});
        const clitest::CliResult r = clitest::run_cli(args);
        // A failing command stops the test, since its file would not exist; args[0] and args[2]
        // are the subcommand and the take argument.
        ASSERT_EQ(r.status, 0) << args[0] << " " << args[2] << ": " << r.err;
        // Frame cases pass 320 only so that a thumbnail size can be computed; for them only frameW
        // and frameH are compared.
        const Sizes expect = sizes_of(c.index, c.maxWidth ? c.maxWidth : 320);
        const PngHeader png = read_png_header(out);
        EXPECT_TRUE(png.valid) << out;
        // Thumbnails must match thumbnail_size exactly; frames round the scaled width, so a frame
        // 1000 wide with widthScale 1.33 expects 1330.
        EXPECT_EQ(png.width, c.maxWidth ? expect.thumbnail.width
                                        : static_cast<uint32_t>(
                                              std::lround(expect.frameW * c.widthScale)))
            << out;
        EXPECT_EQ(png.height, c.maxWidth ? expect.thumbnail.height : expect.frameH * c.heightScale)
            << out;
        // The text " of take N (" ties the printed take number to the index the case expects.
        if (!c.maxWidth) {  // the output line names the take as 'list' does
            EXPECT_NE(r.out.find(" of take " + std::to_string(c.index) + " ("), std::string::npos)
                << r.out;
        }
    }
}

// The first four words of each message are matched as a substring of stderr; status 1 is the
// default for failures found against the station or the file system, and 2 is given for wrong or
// missing arguments.
TEST_F(ImageCli, FailsClearly) {
    const std::string out = dir_ + "/x.png";
    struct Case {
        std::vector<std::string> args;
        const char* message;
        int status = 1;
    } cases[] = {
        {{"frame", "--take", "0", "--frame", "5000", "--out", out},
         "frame 5000 is not in take 0 (Splash_Take01.cine)"},
        {{"frame", "--take", "0", "--frame", "12x", "--out", out}, "--frame must be a whole", 2},
        {{"frame", "--take", "0", "--out", out}, "choose the frame with --frame", 2},
        {{"frame", "--take", "99", "--frame", "0", "--out", out},
         "no take '99' on the station (it lists 6 takes"},
        {{"frame", "--take", "Nothing", "--frame", "0", "--out", out}, "no take 'Nothing'"},
        {{"thumbnail", "--take", "0", "--max-width", "15", "--out", out}, "--max-width", 2},
        {{"thumbnail", "--take", "0", "--out", "/nonexistent-dir/t.png"}, "/nonexistent-dir/t.png"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--station", station_.address()});
        const clitest::CliResult r = clitest::run_cli(args);
        // EXPECT rather than ASSERT, so that every case is tried and reported even after one
        // fails.
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
