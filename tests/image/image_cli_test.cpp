// reelbay-cli thumbnail and frame against reelbay-station: PNG files of the right size and
// clear failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/run_cli.h"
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

class ImageCli : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(station_.ready()) << station_.error(); }
    testsupport::StationProcess station_;  // the built-in magazine
    std::string dir_ = testsupport::make_temp_dir("image-cli");
};

TEST_F(ImageCli, WritesPictures) {
    struct Case {
        std::vector<std::string> args;
        uint32_t width, height;
    } cases[] = {
        {{"frame", "--take", "0", "--frame", "30"}, 640, 360},  // viewing area 1280x720
        {{"frame", "--take", "fc1", "--frame", "-40"}, 639, 360},
        {{"thumbnail", "--take", "1"}, 320, 180},
        {{"thumbnail", "--take", "fc3", "--max-width", "100"}, 100, 43},  // squeeze 1.33
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = dir_ + "/" + std::to_string(n++) + ".png";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--station", station_.address(), "--out", out});
        const clitest::CliResult r = clitest::run_cli(args);
        ASSERT_EQ(r.status, 0) << args[0] << " " << args[2] << ": " << r.err;
        const PngHeader png = read_png_header(out);
        EXPECT_TRUE(png.valid) << out;
        EXPECT_EQ(png.width, c.width) << out;
        EXPECT_EQ(png.height, c.height) << out;
    }
}

TEST_F(ImageCli, FailsClearly) {
    const std::string out = dir_ + "/x.png";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"frame", "--take", "0", "--frame", "5000", "--out", out}, "is not in the take"},
        {{"frame", "--take", "0", "--frame", "12x", "--out", out}, "--frame must be a whole"},
        {{"frame", "--take", "0", "--out", out}, "give --take, --frame and --out"},
        {{"frame", "--take", "99", "--frame", "0", "--out", out}, "no take 99"},
        {{"thumbnail", "--take", "0", "--max-width", "15", "--out", out}, "--max-width"},
        {{"thumbnail", "--take", "0", "--out", "/nonexistent-dir/t.png"}, "/nonexistent-dir/t.png"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--station", station_.address()});
        const clitest::CliResult r = clitest::run_cli(args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
