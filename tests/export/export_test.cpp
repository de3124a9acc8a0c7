// The export run: which frames it writes and under which names, the frame times CSV beside
// them, a stop, and bad input (damaged files, unusable folders, frames outside the take).
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>

#include "cine/reader.h"
#include "export/export_files.h"
#include "transfer/transfer_support.h"

namespace {

using namespace exporttest;
using reelbay::ExportFormat;

// Splits lines on every comma, with no quoting. std::getline drops an empty last field ("a,b,"
// gives 2 fields), so the row.size() checks assume no field ends a line empty.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, ','))
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// "2023-11-14T22:13:20.250000Z" for a time in 2^-32 s units, to the nearest microsecond.
std::string utc_text(uint32_t secs, uint32_t frac) {
    // frac counts 2^-32 s. For example frac = 2^30 is 0.25 s, which gives 250000 micros.
    long long micros = std::llround(frac / 4294967296.0 * 1e6);
    std::time_t t = secs;
    // A frac near 2^32, such as 4294967295 (999999.9998 us), rounds to 1000000. That becomes
    // .000000 of the next second.
    if (micros == 1000000) micros = 0, ++t;
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
    // Adding 1000000 and dropping the first digit pads to six places: 250 gives "1000250", which
    // becomes "000250". gmtime keeps the text in UTC.
    return std::string(text) + "." + (std::to_string(1000000 + micros).substr(1)) + "Z";
}

// frames lists the frame numbers the CSV must hold, in order, one row each after the header.
struct TimesCase {
    const char* what;
    bool cameraTimes;
    std::optional<reelbay::FrameRange> range;
    int64_t step;
    std::vector<int64_t> frames;
};

// TimesOnly writes no frame files, only the times CSV. Both camera-recorded and synthesised times
// are checked against what cine::Reader reads from the same file.
TEST(ExportTimes, CsvRowsAreTheFileFrameTimes) {
    const TimesCase cases[] = {
        {"camera times, every frame",
         true,
         std::nullopt,
         1,
         {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5}},
        {"synthesised times, part of the take, every third",
         false,
         reelbay::FrameRange{-3, 4},
         3,
         {-3, 0, 3}},
    };
    for (const TimesCase& c : cases) {
        SCOPED_TRACE(c.what);
        TakeShape shape;
        shape.cameraTimes = c.cameraTimes;
        const TakeFolder take("times", shape);
        ASSERT_TRUE(take.written);
        const std::string input = take.input();
        reelbay::ExportOptions o = take.options(ExportFormat::TimesOnly);
        // nullopt means the whole take, -5..5. The range -3..4 with step 3 gives -3, 0 and 3,
        // since 6 lies past 4.
        o.range = c.range;
        o.step = c.step;
        reelbay::Export exporter(o);
        const reelbay::ExportResult r = exporter.run();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.files.empty());
        ASSERT_FALSE(r.timesFile.empty());
        // The output folder must contain the CSV and nothing else.
        EXPECT_EQ(names_in(o.folder),
                  std::vector<std::string>{std::filesystem::path(r.timesFile).filename().string()});

        cine::Reader reader;
        std::string error;
        ASSERT_TRUE(reader.open(input, error)) << error;
        const auto rows = read_csv(r.timesFile);
        // A header row plus one row per exported frame.
        ASSERT_EQ(rows.size(), c.frames.size() + 1);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"frame", "utc", "seconds_from_trigger",
                                                     "exposure_us", "time_source"}));
        for (size_t k = 0; k < c.frames.size(); ++k) {
            const auto& row = rows[k + 1];
            ASSERT_EQ(row.size(), 5u);
            // Reader indices count from firstImage, so frame -3 with first image -5 is index 2.
            const auto index = static_cast<uint32_t>(c.frames[k] - reader.firstImage());
            const cine::TimeWords t = reader.frameTime(index);
            EXPECT_EQ(row[0], std::to_string(c.frames[k]));
            EXPECT_EQ(row[1], utc_text(t.secs, t.frac));
            // Seconds and fractions are subtracted separately as doubles before they are joined.
            // This keeps the large second counts from swamping the fraction, and the result must
            // match within 1e-9.
            const double fromTrigger = (double(t.secs) - reader.triggerSecs()) +
                                       (double(t.frac) - reader.triggerFrac()) / 4294967296.0;
            EXPECT_NEAR(std::stod(row[2]), fromTrigger, 1e-9) << row[2];
            // With camera times the exposure is the frame's own word in 2^-32 s converted to us.
            // Otherwise it is the take's fixed exposureNs / 1000. The 0.0005 tolerance fits three
            // decimals.
            const double exposure = c.cameraTimes ? reader.exposures()[index] / 4294967296.0 * 1e6
                                                  : reader.exposureNs() / 1000.0;
            EXPECT_NEAR(std::stod(row[3]), exposure, 0.0005) << row[3];
            EXPECT_EQ(row[4], c.cameraTimes ? "camera" : "synthesised");
        }
    }
}

TEST(ExportTimes, AFileWithoutATimeTableGetsTimesFromTheTriggerAndTheRate) {
    cinetest::TempDir dir("no-times");
    const cine::Setup setup = take_setup(TakeShape{});  // 1000 frames a second, 990 us
    cine::Writer writer;
    ASSERT_TRUE(writer.open(dir.file("Old.cine"), setup, -2, 4, 1700000000,
                            cine::trigger_fraction(250000), false, false));
    // The pixel values do not matter here, only the times. Each frame is appended with zero for
    // all three per-frame values.
    const std::vector<uint8_t> frame(writer.imageSize(), 0x55);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(writer.append(frame.data(), 0, 0, 0));
    ASSERT_TRUE(writer.finish());
    reelbay::ExportOptions o;
    o.input = dir.file("Old.cine");
    o.folder = dir.file("out");
    o.format = ExportFormat::TimesOnly;
    reelbay::Export exporter(o);
    const reelbay::ExportResult r = exporter.run();
    ASSERT_TRUE(r.ok) << r.error;
    const auto rows = read_csv(r.timesFile);
    // A header plus the 4 frames -2, -1, 0 and 1.
    ASSERT_EQ(rows.size(), 5u);
    // Times are computed as a download without camera times computes them: in doubles of
    // seconds since 1970, good to about a quarter of a microsecond today.
    const struct {
        size_t row;
        const char* frame;
        const char* utc;
        double fromTrigger;
    } expected[] = {{1, "-2", "2023-11-14T22:13:20.248000Z", -0.002},
                    {4, "1", "2023-11-14T22:13:20.251000Z", 0.001}};
    for (const auto& e : expected) {
        const auto& row = rows[e.row];
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0], e.frame);
        EXPECT_EQ(row[1], e.utc);
        EXPECT_NEAR(std::stod(row[2]), e.fromTrigger, 3e-7) << row[2];
        // With no per-frame values, every row gets the setup's 990 us printed with three decimals.
        EXPECT_EQ(row[3], "990.000");
        EXPECT_EQ(row[4], "synthesised");
    }
}

// names is the sorted folder listing, and the times CSV always sorts last, so names.size() - 1 is
// the number of frame files.
struct NamingCase {
    const char* what;
    std::optional<reelbay::FrameRange> range;
    int64_t step;
    std::vector<std::string> names;
};

// Frame files are named with the take stem, then _f, then the sign and six digits. '+' sorts
// before '-', so positive frames list first. A partial range adds both of its ends to the CSV
// name, while the whole take gives a plain _times.csv.
TEST(ExportRun, NamesFilesByFrameNumberWithSign) {
    const NamingCase cases[] = {
        {"around the trigger",
         reelbay::FrameRange{-2, 1},
         1,
         {"Burst_Take04_f+000000.png", "Burst_Take04_f+000001.png", "Burst_Take04_f-000001.png",
          "Burst_Take04_f-000002.png", "Burst_Take04_f-000002_f+000001_times.csv"}},
        {"the whole take, every fourth",
         std::nullopt,
         4,
         {"Burst_Take04_f+000003.png", "Burst_Take04_f-000001.png", "Burst_Take04_f-000005.png",
          "Burst_Take04_times.csv"}},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TakeFolder take("names");
        ASSERT_TRUE(take.written);
        reelbay::ExportOptions o = take.options(ExportFormat::Png8);
        o.half = true;
        o.range = c.range;
        o.step = c.step;
        reelbay::Export exporter(o);
        std::string error;
        // prepare settles the frame count before any file is written. run is then called on the
        // same prepared exporter.
        ASSERT_TRUE(exporter.prepare(error)) << error;
        // The second case covers -5..5 in steps of 4, which gives -5, -1 and 3 (7 would be past
        // 5). That is 3 files.
        EXPECT_EQ(exporter.frameCount(), c.names.size() - 1);
        const reelbay::ExportResult r = exporter.run();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.frames, c.names.size() - 1);
        EXPECT_EQ(names_in(o.folder), c.names);
    }
}

struct StopCase {
    ExportFormat format;
    // framesKept 3 means frames -5, -4 and -3 survive as files.
    uint64_t framesKept;  // after a stop at the third frame
    std::vector<std::string> names;
};

// StopAfter calls stop() from inside the third progress report. DNG keeps the three finished
// frames and a CSV of just their times, while MP4 keeps nothing at all.
TEST(ExportRun, AStopKeepsTheWholeFilesAndLeavesNoPartFile) {
    const StopCase cases[] = {
        // The frames written so far, and the times of just those.
        {ExportFormat::Dng,
         3,
         {"Burst_Take04_f-000003.dng", "Burst_Take04_f-000004.dng", "Burst_Take04_f-000005.dng",
          "Burst_Take04_times.csv"}},
        // A video of part of the frames is no video: nothing is kept.
        {ExportFormat::Mp4, 0, {}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(reelbay::export_format_name(c.format));
        const TakeFolder take("stop");
        ASSERT_TRUE(take.written);
        const reelbay::ExportOptions o = take.options(c.format);
        reelbay::Export exporter(o);
        StopAfter listener(exporter, 3);
        const reelbay::ExportResult r = exporter.run(&listener);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.stopped);
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.frames, c.framesKept);
        // Files are the expected names without the CSV, and there are none when nothing is kept.
        EXPECT_EQ(r.files.size(), c.names.empty() ? 0 : c.names.size() - 1);
        // total still reports all 11 frames of the take, not how many were written.
        EXPECT_EQ(r.total, 11u);
        // No progress report may come after the stop, and the third report is frame -3, counting
        // on from -5.
        ASSERT_EQ(listener.reports.size(), 3u);
        EXPECT_EQ(listener.reports[2].frame, -3);
        EXPECT_EQ(listener.reports[2].total, 11u);
        // finished is reported exactly once, even for a stopped run.
        ASSERT_EQ(listener.results.size(), 1u);
        EXPECT_EQ(names_in(o.folder), c.names);
        // The CSV holds a header plus the kept frames. When no frame is kept there is no times
        // file.
        EXPECT_EQ(r.timesFile.empty() ? 0 : read_csv(r.timesFile).size(),
                  c.framesKept ? c.framesKept + 1 : 0);
    }
}

// arrange changes the fresh take folder or the options before the Export is built. filesLeft is
// how many frame files the result may still list.
struct BadCase {
    const char* what;
    std::function<void(const cinetest::TempDir&, reelbay::ExportOptions&)> arrange;
    const char* error;  // a part of the error text
    size_t filesLeft;   // frames written before the problem
};

TEST(ExportRun, BadInputGetsAClearErrorAndNoPartFile) {
    const BadCase cases[] = {
        {"not a .cine file",
         [](const cinetest::TempDir& d, reelbay::ExportOptions& o) {
             // The temporary ofstream is flushed and closed at the end of the statement, before
             // the input is read.
             std::ofstream(d.file("junk.cine")) << "not a cine file at all";
             o.input = d.file("junk.cine");
         },
         "junk.cine: ", 0},
        {"missing file",
         [](const cinetest::TempDir& d, reelbay::ExportOptions& o) {
             o.input = d.file("gone.cine");
         },
         "gone.cine: ", 0},
        {"cut short",
         [](const cinetest::TempDir&, reelbay::ExportOptions& o) {
             // Cuts the last 5000 bytes, so the read must find data that the header places beyond
             // the end of the file.
             std::filesystem::resize_file(o.input, std::filesystem::file_size(o.input) - 5000);
         },
         "cannot fit in the file", 0},
        {"a damaged frame: the frames before it are written",
         [](const cinetest::TempDir&, reelbay::ExportOptions& o) {
             cine::Reader reader;
             std::string error;
             ASSERT_TRUE(reader.open(o.input, error)) << error;
             auto bytes = cinetest::read_file(o.input);
             // Overwrites the 32-bit word at the image offset of index 6. That is frame -5 + 6 =
             // 1, so the six frames -5..0 are written before the error.
             cinetest::put<uint32_t>(bytes, reader.imageOffsets()[6], 0xFFFFFFF0u);
             cinetest::write_file(o.input, bytes);
         },
         "frame 1 could not be read", 6},
        {"frames outside the take",
         [](const cinetest::TempDir&, reelbay::ExportOptions& o) {
             // Frame 20 lies past the take's last frame, 5.
             o.range = reelbay::FrameRange{0, 20};
         },
         "frames 0..20 are outside Burst_Take04.cine's frames -5..5", 0},
        {"step of zero", [](const cinetest::TempDir&, reelbay::ExportOptions& o) { o.step = 0; },
         "the step must be 1 or more", 0},
        {"folder is a file",
         [](const cinetest::TempDir& d, reelbay::ExportOptions& o) {
             std::ofstream(d.file("plain")) << "x";
             // A folder under a regular file cannot be created.
             o.folder = d.file("plain") + "/out";
         },
         "cannot create", 0},
        {"video at no rate",
         [](const cinetest::TempDir&, reelbay::ExportOptions& o) {
             o.format = ExportFormat::Mp4;
             o.rate = 0;
         },
         "the video rate must be above 0", 0},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TakeFolder take("bad");
        ASSERT_TRUE(take.written);
        // Dng unless the case's arrange picks another format.
        reelbay::ExportOptions o = take.options(ExportFormat::Dng);
        c.arrange(take.dir, o);
        reelbay::Export exporter(o);
        const reelbay::ExportResult r = exporter.run();
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(r.files.size(), c.filesLeft);
        std::error_code ec;
        // For early failures the folder may not exist. ec keeps is_directory from throwing, and no
        // name beginning with '.' may remain.
        if (std::filesystem::is_directory(o.folder, ec)) {
            for (const std::string& name : names_in(o.folder))
                EXPECT_NE(name[0], '.') << "left behind: " << name;
        }
    }
}

// 512 * 256 = 131072 pixels a frame. Even at one byte each, 11 frames come to about 1.44 MB, more
// than the 1m tmpfs holds, so both formats must run into a full disk.
TEST(ExportRun, AFullDiskEndsWithTheReasonAndOnlyWholeFiles) {
    TakeShape big;
    big.width = 512;
    big.height = 256;
    const TakeFolder take("full", big);
    ASSERT_TRUE(take.written);
    for (const ExportFormat format : {ExportFormat::Dng, ExportFormat::Tiff16}) {
        SCOPED_TRACE(reelbay::export_format_name(format));
        transfertest::SmallTmpfs disk("1m");
        // GTEST_SKIP ends the whole test, so the remaining format is skipped too.
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error();
        reelbay::ExportOptions o = take.options(format);
        o.folder = disk.dir();
        reelbay::Export exporter(o);
        const reelbay::ExportResult r = exporter.run();
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("No space left on device"), std::string::npos) << r.error;
        // The reason must not show the temporary .part name.
        EXPECT_EQ(r.error.find(".part"), std::string::npos) << r.error;
        EXPECT_LT(r.frames, 11u);
        // The folder must hold just the reported files, plus the CSV when one was written.
        EXPECT_EQ(names_in(o.folder).size(), r.files.size() + (r.timesFile.empty() ? 0 : 1));
        for (const std::string& file : r.files) {
            // tiffinfo reads every kept file with stderr merged. "rror" catches both "Error" and
            // "error".
            const ToolResult info = run_tool({"tiffinfo", file}, true);
            EXPECT_EQ(info.status, 0) << info.out;
            EXPECT_EQ(info.out.find("rror"), std::string::npos) << info.out;
        }
    }
}

}  // namespace
