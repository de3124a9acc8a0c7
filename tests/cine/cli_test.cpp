// reelbay-cli info and verify, run as real processes on real files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "cine/take_fields.h"
#include "cine_files.h"

namespace {

using cinetest::put;
using cinetest::TempDir;

// A status of -1 means the process could not be started or did not exit normally.
struct CliRun {
    int status = -1;
    std::string output;  // stdout and stderr together
};

CliRun run_cli(const std::string& arguments) {
    // The binary path is single-quoted, but the arguments reach the shell as they are, so callers
    // wrap paths in quoted(). 2>&1 puts error messages into the same captured output.
    const std::string command = std::string("'") + REELBAY_CLI_BIN + "' " + arguments + " 2>&1";
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    std::size_t n;
    // Reads until end of stream, so all output is captured before pclose waits for the process.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.output.append(chunk, n);
    const int raw = pclose(pipe);
    // WEXITSTATUS is only meaningful after a normal exit; a signal death is mapped to -1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

std::string quoted(const std::string& path) {
    // Keeps the shell from splitting a path that contains spaces.
    return "'" + path + "'";
}

// The values here reappear in the expected text: 2500 fps, and 398500 ns printed as "398.500 us".
cine::Setup colour_setup() {
    cine::Setup s = cinetest::small_setup(64, 4);
    s.serial = 4242;
    s.frameRate = 2500;
    s.exposureNs = 398500;
    s.cameraModel = "Flex4K";
    s.takeName = "Car crash B";
    // The expected description reads "CineMag take 5" for the 4 passed here.
    s.description = cine::download_description(4, s.cameraModel, true);
    return s;
}

TEST(CineCli, InfoPrintsTheTake) {
    TempDir dir("cine-cli-info");
    const std::string path = dir.file("take.cine");
    // Five frames from -2 print as "-2 to 2". The file size is 10616 + 5 × 328 = 12256 bytes,
    // using the layout given in the verify test.
    ASSERT_TRUE(cinetest::write_take(path, colour_setup(), {.first = -2, .count = 5}));
    const CliRun run = run_cli("info " + quoted(path));
    ASSERT_EQ(run.status, 0) << run.output;
    // Each expected line is searched for on its own, so the order of the lines is not checked.
    for (const char* line :
         {"Size          12256 bytes", "Frames        5 (-2 to 2)", "First frame   -2",
          "Frame rate    2500 fps", "Exposure      398.500 us",
          "Trigger       2023-11-14 22:13:20.250000 UTC", "Camera        Flex4K, serial 4242",
          "Take name     Car crash B", "Colour        colour (CFA 2)",
          "Frame times   from the camera",
          "Description   Downloaded by Reelbay from CineMag take 5 (Flex4K), "
          "P10 as stored on the mag.\n"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << "missing '" << line << "' in\n"
                                                            << run.output;
    }
}

TEST(CineCli, InfoJsonAndMonochrome) {
    TempDir dir("cine-cli-json");
    const std::string path = dir.file("mono.cine");
    cine::Setup setup = colour_setup();
    setup.cfa = 0;
    // The description holds a newline and double quotes. The text output shows the newline as '?',
    // while the JSON escapes both the newline and the quotes.
    setup.description = "line one\nsays \"hi\"";
    // Without camera times the JSON reports "synthesised" frame times, and the two-frame file is
    // 11196 bytes.
    ASSERT_TRUE(cinetest::write_take(path, setup, {.first = 10, .count = 2, .cameraTimes = false}));

    const CliRun text = run_cli("info " + quoted(path));
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("Colour        mono"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("line one?says"), std::string::npos) << text.output;

    const CliRun json = run_cli("info --json " + quoted(path));
    ASSERT_EQ(json.status, 0) << json.output;
    for (const char* field :
         {"\"totalFrames\":2", "\"firstFrame\":10", "\"lastFrame\":11", "\"frameRate\":2500",
          "\"exposureNs\":398500", "\"triggerTime\":\"2023-11-14T22:13:20.250000Z\"",
          "\"cameraModel\":\"Flex4K\"", "\"takeName\":\"Car crash B\"", "\"colour\":false",
          "\"frameTimes\":\"synthesised\"", "\"problem\":\"\"", "\"description\":\"line one\\nsays \\\"hi\\\"\"",
          "\"fileBytes\":11196"}) {
        EXPECT_NE(json.output.find(field), std::string::npos) << "missing " << field << " in\n"
                                                              << json.output;
    }
}

TEST(CineCli, VerifyAcceptsWhatTheWriterProduces) {
    TempDir dir("cine-cli-ok");
    struct Case {
        const char* name;
        cinetest::Take take;
        uint32_t width, height;
    };
    // The cases cover a take with no frames and an odd 3 x 3 frame size, as well as ordinary
    // takes.
    for (const Case& c : {Case{"times.cine", {.first = -3, .count = 7}, 64, 4},
                          Case{"synth.cine", {.first = 0, .count = 3, .cameraTimes = false}, 8, 2},
                          Case{"empty.cine", {.first = 0, .count = 0}, 64, 4},
                          Case{"odd.cine", {.first = 1, .count = 2}, 3, 3}}) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(cinetest::write_take(path, cinetest::small_setup(c.width, c.height), c.take));
        const CliRun run = run_cli("verify " + quoted(path));
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(": ok ("), std::string::npos) << run.output;
    }
}

TEST(CineCli, VerifyRejectsDamagedCopies) {
    TempDir dir("cine-cli-bad");
    const std::string good = dir.file("good.cine");
    ASSERT_TRUE(cinetest::write_take(good, colour_setup(), {.first = -2, .count = 5}));
    const auto bytes = cinetest::read_file(good);
    // Offset table at 10576, frames of 8 + 320 bytes from 10616.
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        const char* message;
    };
    // Worked offsets: erasing 10 bytes leaves 12246 bytes, and frame 4 sits at 10616 + 4 × 328 =
    // 11928, whose end now lies past the file. 10576 + 8 is frame 1's table entry, set to 1 << 20
    // = 1048576. 10616 + 2 × 328 + 4 is the image-size word in frame 2's annotation.
    const Case cases[] = {
        {"truncated", [](std::vector<uint8_t>& f) { f.erase(f.end() - 10, f.end()); },
         "frame 4: offset 11928 points outside the file (12246 bytes)"},
        {"offset-outside", [](std::vector<uint8_t>& f) { put<int64_t>(f, 10576 + 8, 1 << 20); },
         "frame 1: offset 1048576 points outside the file"},
        {"annotation-size",
         [](std::vector<uint8_t>& f) { put<uint32_t>(f, 10616 + 2 * 328 + 4, 100); },
         "frame 2: annotation gives image size 100, expected 320"},
        {"not-cine", [](std::vector<uint8_t>& f) { f[0] = 'X'; }, "not a cine file"},
    };
    for (const Case& c : cases) {
        // Each damage is applied to a fresh copy of the good bytes, so the cases cannot affect one
        // another.
        auto copy = bytes;
        c.damage(copy);
        const std::string path = dir.file(std::string(c.name) + ".cine");
        cinetest::write_file(path, copy);
        const CliRun verify = run_cli("verify " + quoted(path));
        // A rejected file exits with 1, while usage errors exit with 2.
        EXPECT_EQ(verify.status, 1) << c.name;
        EXPECT_NE(verify.output.find("reelbay-cli verify: " + path + ": " + c.message),
                  std::string::npos)
            << c.name << ": " << verify.output;
    }
    // This reuses not-cine.cine, written by the last loop case, so it relies on that loop running
    // first.
    const CliRun info = run_cli("info " + quoted(dir.file("not-cine.cine")));
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.output.find("not a cine file"), std::string::npos) << info.output;
}

// A file whose headers can be read but whose frames cannot: info shows what the headers
// hold, then the problem, and fails.
TEST(CineCli, InfoOnADamagedFileShowsTheHeaderThenTheProblem) {
    TempDir dir("cine-cli-damaged");
    const std::string good = dir.file("good.cine");
    ASSERT_TRUE(cinetest::write_take(good, colour_setup(), {.first = -2, .count = 5}));
    auto bytes = cinetest::read_file(good);
    // The picture header starts at 44, and its compression word is 16 bytes in, at 60; the
    // reader's NotPacked10Bit case damages the same offset.
    put<uint32_t>(bytes, 44 + 16, 7);  // the picture header's compression: not packed 10-bit
    const std::string path = dir.file("damaged.cine");
    cinetest::write_file(path, bytes);

    const CliRun text = run_cli("info " + quoted(path));
    // The header is still printed, yet the run fails with status 1.
    EXPECT_EQ(text.status, 1);
    for (const char* line : {"Frames        5 (-2 to 2)", "Resolution    64 x 4",
                             "Trigger       2023-11-14 22:13:20.250000 UTC",
                             "reelbay-cli info: " }) {
        EXPECT_NE(text.output.find(line), std::string::npos) << line << " in\n" << text.output;
    }
    EXPECT_NE(text.output.find("not packed 10-bit"), std::string::npos) << text.output;
    // The problem comes after what the header holds.
    EXPECT_LT(text.output.find("Frames "), text.output.find("not packed 10-bit"));

    const CliRun json = run_cli("info --json " + quoted(path));
    EXPECT_EQ(json.status, 1);
    // The JSON form also gives the header fields and then names the problem.
    EXPECT_NE(json.output.find("\"totalFrames\":5"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"problem\":\"frames are not packed 10-bit"), std::string::npos)
        << json.output;
}

TEST(CineCli, UsageErrors) {
    struct Case {
        const char* args;
        int status;
    };
    // A missing file argument, an extra argument or an unknown option gives 2; asking for help
    // gives 0.
    for (const Case& c : {Case{"info", 2}, Case{"verify", 2}, Case{"verify a b", 2},
                          Case{"info --bogus x", 2}, Case{"verify --help", 0},
                          Case{"verify -h", 0}, Case{"info -x f", 2}}) {
        EXPECT_EQ(run_cli(c.args).status, c.status) << c.args;
    }
}

}  // namespace
