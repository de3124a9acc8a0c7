// Helpers shared by the transfer tests: a configured station with its take model, a
// check of a downloaded file against what the station serves, and a small tmpfs.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "cine/reader.h"
#include "cine/take_fields.h"
#include "config_file.h"
#include "link/station_state.h"
#include "scene.h"
#include "support/station_process.h"
#include "take_definition.h"
#include "time_records.h"
#include "transfer/frame_time.h"

namespace transfertest {

// One [take] section of a station configuration.
inline std::string take_section(const std::string& name, const std::string& res, int64_t first,
                                int64_t last, const std::string& extra = "") {
    std::ostringstream s;
    s << "[take]\nname = " << name << "\nres = " << res << "\nfirstfr = " << first
      << "\nlastfr = " << last
      << "\nrate = 2000\nexp = 480000\ntrigtime.secs = 1714055527\ntrigtime.frac = 250000\n"
      << extra;
    return s.str();
}

// A running station serving the takes of a configuration, with the core pointed at it and
// its catalogue read. The spec is what the station serves, for recomputing expectations.
struct ConfiguredStation {
    station::StationSpec spec;
    std::unique_ptr<testsupport::StationProcess> process;
    int takes = 0;

    ConfiguredStation(const std::string& config, std::vector<std::string> args = {}) {
        std::string error;
        if (config.empty()) {
            spec = station::default_station_spec();
        } else {
            EXPECT_TRUE(station::parse_station_config(config, spec, error)) << error;
            args.push_back("--config");
            args.push_back(testsupport::write_temp_file("station.conf", config));
        }
        testsupport::StationOptions options;
        options.args = std::move(args);
        process = std::make_unique<testsupport::StationProcess>(options);
        EXPECT_TRUE(process->ready()) << process->error();
        set_station_ip(process->address().c_str());
        takes = phantom_refresh_clips();
        EXPECT_EQ(takes, static_cast<int>(spec.takes.size()));
    }
};

// The time and exposure words the station's record of a frame converts to.
inline FrameTime station_frame_time(const station::StationSpec& spec, const station::TakeSpec& take,
                                    int recordSize, int64_t frame) {
    (void)spec;
    uint8_t record[64] = {};
    station::encode_time_record(station::scene_frame_stamp(take, frame), frame,
                                station::year_start(take.triggerSecs), recordSize, record);
    return convert_time_record(
        record, recordSize,
        trigger_year_start(static_cast<uint32_t>(static_cast<uint64_t>(take.triggerSecs))));
}

// Checks a downloaded file against the take the station serves: every frame byte for byte,
// the times (camera or synthesised), the exposures and the setup values.
// recordSize 0 means the station gave no usable times.
inline void expect_file_matches_take(const std::string& path, const station::StationSpec& spec,
                                     int takeNumber, int recordSize) {
    const station::TakeSpec& take = spec.takes[static_cast<size_t>(takeNumber)];
    cine::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    ASSERT_EQ(reader.firstImage(), take.firstFrame);
    ASSERT_EQ(reader.imageCount(), static_cast<uint32_t>(take.frame_count()));
    ASSERT_EQ(reader.width(), take.width);
    ASSERT_EQ(reader.height(), take.height);
    EXPECT_EQ(reader.triggerSecs(), static_cast<uint32_t>(take.triggerSecs));
    EXPECT_EQ(reader.triggerFrac(), cine::trigger_fraction(take.triggerFracUs));
    EXPECT_EQ(reader.frameRate(), take.rate);
    EXPECT_EQ(reader.cfa(), static_cast<uint32_t>(take.cfa));
    EXPECT_EQ(reader.setup().takeName, take.name);
    EXPECT_EQ(reader.setup().cameraModel, spec.take_model(take));
    EXPECT_EQ(reader.setup().description,
              cine::download_description(takeNumber, spec.take_model(take), recordSize != 0));
    EXPECT_EQ(reader.hasExposures(), recordSize != 0);

    const station::Scene scene(take);
    std::vector<uint8_t> expected(scene.frame_bytes());
    std::vector<uint8_t> actual(reader.imageSize());
    ASSERT_EQ(expected.size(), actual.size());
    int mismatches = 0;
    for (uint32_t i = 0; i < reader.imageCount() && mismatches < 5; ++i) {
        const int64_t frame = take.firstFrame + i;
        scene.render_p10(frame, expected.data());
        ASSERT_TRUE(reader.readFrame(i, actual.data(), error)) << error;
        if (expected != actual) {
            ADD_FAILURE() << "frame " << frame << " differs from what the station serves";
            ++mismatches;
        }
        const cine::TimeWords t = reader.frameTime(i);
        if (recordSize != 0) {
            const FrameTime ft = station_frame_time(spec, take, recordSize, frame);
            if (t.secs != ft.secs || t.frac != ft.frac || reader.exposures()[i] != ft.exposure) {
                ADD_FAILURE() << "frame " << frame << " time or exposure differs";
                ++mismatches;
            }
        } else {
            const cine::TimeWords s = cine::synthesized_frame_time(
                static_cast<uint32_t>(take.triggerSecs), static_cast<uint32_t>(take.triggerFracUs),
                take.rate, frame);
            if (t.secs != s.secs || t.frac != s.frac) {
                ADD_FAILURE() << "frame " << frame << " synthesised time differs";
                ++mismatches;
            }
        }
    }
}

// One bit of one frame turns over on the drive: the last frame's byte 100 bytes before the
// end of the file at path.
inline void turn_a_bit_over(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, -100, SEEK_END);
    const int c = std::fgetc(f);
    std::fseek(f, -100, SEEK_END);
    std::fputc(c ^ 0x10, f);
    std::fclose(f);
}

inline bool file_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tmpfs of the given size mounted on a fresh folder for the life of the object.
class SmallTmpfs {
  public:
    explicit SmallTmpfs(const std::string& size, unsigned long flags = 0)
        : dir_(testsupport::make_temp_dir("tmpfs")) {
        const std::string options = "size=" + size;
        mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", flags, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace transfertest
