// Pieces shared by the tests of continuing a take that stopped part-way: the test take,
// reelbay-cli runs cut short while their part grows, the part's resume record, and the
// check that a continued download ends exactly like one never interrupted.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_process.h"
#include "transfer/resume_record.h"
#include "transfer_support.h"

namespace resumetest {

// 320 x 240 packed 10-bit: 96000 bytes a frame, 100 frames from -20; checkpoints and
// chunk hashes every 16 frames (one batch) so that the test take has several of them.
constexpr uint64_t kFrameBytes = 96000;
constexpr int kFrames = 100;
constexpr int kFirstFrame = -20;
constexpr int kChunkFrames = 16;
inline const std::string kTake = "Delta_Take01.cine";

inline std::string take_config() {
    return transfertest::take_section("Delta", "320 x 240", kFirstFrame, kFirstFrame + kFrames - 1);
}

inline uint64_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The saved file's hash as reelbay-cli prints it.
inline std::string saved_hash(const std::string& out) {
    std::smatch m;
    const std::regex re("xxh64 ([0-9a-f]{16}), verified by read-back");
    return std::regex_search(out, m, re) ? m[1].str() : std::string();
}

// Checkpoints and chunk hashes every kChunkFrames frames.
inline std::vector<std::pair<std::string, std::string>> chunk_env() {
    const std::string chunk = std::to_string(kChunkFrames * kFrameBytes);
    return {{"REELBAY_RESUME_CHUNK_BYTES", chunk}, {"REELBAY_CHECKPOINT_BYTES", chunk}};
}

inline std::string part_of(const std::string& dir) {
    return dir + "/" + kTake + ".part";
}

// The download a take gets when nothing interrupts it: its file and hash.
struct Reference {
    std::string file;
    std::string hash;

    // Bytes before the first frame record, from the file's own offset table.
    uint64_t prefixBytes() const {
        const auto* p = reinterpret_cast<const uint8_t*>(file.data());
        const uint32_t table = p[32] | p[33] << 8 | p[34] << 16 | uint32_t{p[35]} << 24;
        return table + 8ull * kFrames;
    }
    // Whole frame records in a part of the given size.
    uint64_t framesIn(uint64_t partSize) const {
        const uint64_t record = kFrameBytes + 8;
        return partSize > prefixBytes() ? (partSize - prefixBytes()) / record : 0;
    }
};

// Waits (at most 8 s) until the running download's part holds about fraction of the
// take's frames and a checkpoint stands beside it.
inline void wait_for_part(const std::string& dir, const Reference& reference, double fraction) {
    const std::string part = part_of(dir);
    const uint64_t wanted =
        reference.prefixBytes() + static_cast<uint64_t>(fraction * kFrames) * (kFrameBytes + 8);
    for (int i = 0;
         i < 4000 && (file_size(part) < wanted || !transfertest::file_exists(part + ".resume"));
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Starts reelbay-cli with args (a download into dir), kills it with SIGKILL once its part
// holds about fraction of the frames and a checkpoint stands beside it, and returns the
// frames the part held then.
inline uint64_t killed_at(const std::vector<std::string>& args, const std::string& dir,
                          const Reference& reference, double fraction,
                          const std::vector<std::pair<std::string, std::string>>& env) {
    transfertest::CliProcess run(args, dir + "-killed", env);
    wait_for_part(dir, reference, fraction);
    run.kill9();
    return reference.framesIn(file_size(part_of(dir)));
}

// Empties the station's request log once the station has taken every request a killed
// run had sent: a request may wait in the station's socket while it still serves the one
// before (a slowed stream), and be logged after the kill. The log must stay unchanged for
// quiet.
inline void clear_request_log(const std::string& log, std::chrono::milliseconds quiet) {
    for (uint64_t size = file_size(log);;) {
        std::this_thread::sleep_for(quiet);
        const uint64_t now = file_size(log);
        if (now == size) break;
        size = now;
    }
    std::ofstream(log, std::ios::trunc);
}

inline ResumeRecord record_of(const std::string& dir) {
    ResumeRecord r;
    EXPECT_EQ(read_resume_record(part_of(dir) + ".resume", r), ResumeRecordRead::Ok);
    return r;
}

// The file, its hash and the folder's record are those of the uninterrupted download, and
// no part is left.
inline void expect_same_as_reference(const std::string& dir, const transfertest::CliRun& run,
                                     const Reference& reference) {
    using transfertest::file_exists;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(transfertest::read_file(dir + "/" + kTake) == reference.file) << "the file differs";
    EXPECT_EQ(saved_hash(run.out), reference.hash) << run.out;
    EXPECT_FALSE(file_exists(part_of(dir)));
    EXPECT_FALSE(file_exists(part_of(dir) + ".resume"));
    EXPECT_NE(transfertest::read_file(dir + "/.reelbay-offloads").find(reference.hash),
              std::string::npos);
}

// The line a continued download prints for the take.
inline std::string resuming_line(const ResumeRecord& record) {
    const int percent = static_cast<int>(100.0 * record.framesOnDisk / kFrames);
    return kTake + ": Resuming at " + std::to_string(percent) + " %";
}

}  // namespace resumetest
