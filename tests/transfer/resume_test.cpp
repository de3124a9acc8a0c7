// Continuing a take that stopped part-way: reelbay-cli killed (kill -9) at several points
// and run again gives the same file, hash and record as a download that was never
// interrupted, and the station is asked only for the frames the part does not vouch for.
// A damaged frame, a part of another take or a damaged record are handled as they must be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReelbayCore.hpp"
#include "transfer/resume_record.h"
#include "cli_process.h"
#include "transfer_support.h"

namespace {

using transfertest::CliProcess;
using transfertest::CliRun;
using transfertest::cli;
using transfertest::file_exists;
using transfertest::frames_requested;
using transfertest::read_file;
using transfertest::saved_hash;
using transfertest::take_section;

// 320 x 240 packed 10-bit: 96000 bytes a frame, 100 frames; checkpoints and chunk hashes
// every 16 frames (one batch) so that the test take has several of them.
constexpr uint64_t kFrameBytes = 96000;
constexpr int kFrames = 100;
constexpr int kChunkFrames = 16;
const std::string kTake = "Delta_Take01.cine";

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Checkpoints and chunk hashes every kChunkFrames frames.
std::vector<std::pair<std::string, std::string>> chunk_env() {
    const std::string chunk = std::to_string(kChunkFrames * kFrameBytes);
    return {{"REELBAY_RESUME_CHUNK_BYTES", chunk}, {"REELBAY_CHECKPOINT_BYTES", chunk}};
}

class Resume : public ::testing::Test {
  protected:
    void SetUp() override {
        station_ = std::make_unique<transfertest::ConfiguredStation>(
            take_section("Delta", "320 x 240", -20, kFrames - 21),
            std::vector<std::string>{"--rate-limit", "4", "--request-log", requestLog_});
        ASSERT_TRUE(station_->process->ready());
        // The download a take gets when nothing interrupts it.
        referenceDir_ = testsupport::make_temp_dir("reference");
        const CliRun ref = download(referenceDir_);
        ASSERT_EQ(ref.status, 0) << ref.err;
        reference_ = read_file(referenceDir_ + "/" + kTake);
        referenceHash_ = saved_hash(ref.out);
        ASSERT_FALSE(referenceHash_.empty()) << ref.out;
    }

    CliRun download(const std::string& dir, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"download", "--station", station_->process->address(),
                                      "--take", "Delta", "--to", dir};
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(args, dir + "-cli", chunk_env());
    }

    // A download killed once its part holds about fraction of the frames and a checkpoint
    // stands beside it; returns the frames the part held then.
    uint64_t killed_at(const std::string& dir, double fraction) {
        CliProcess run({"download", "--station", station_->process->address(), "--take", "Delta",
                        "--to", dir},
                       dir + "-killed", chunk_env());
        const std::string part = dir + "/" + kTake + ".part";
        const uint64_t record = kFrameBytes + 8;
        const uint64_t wanted = prefix_bytes() + static_cast<uint64_t>(fraction * kFrames) * record;
        for (int i = 0; i < 4000 && (file_size(part) < wanted || !file_exists(part + ".resume"));
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        run.kill9();
        const uint64_t size = file_size(part);
        return size > prefix_bytes() ? (size - prefix_bytes()) / record : 0;
    }

    // Bytes before the first frame record, from the finished file's own offset table.
    uint64_t prefix_bytes() const {
        const auto* p = reinterpret_cast<const uint8_t*>(reference_.data());
        const uint32_t table = p[32] | p[33] << 8 | p[34] << 16 | uint32_t{p[35]} << 24;
        return table + 8ull * kFrames;
    }

    ResumeRecord record_of(const std::string& dir) {
        ResumeRecord r;
        EXPECT_EQ(read_resume_record(dir + "/" + kTake + ".part.resume", r),
                  ResumeRecordRead::Ok);
        return r;
    }

    void clear_log() { std::ofstream(requestLog_, std::ios::trunc); }

    // The file, its hash and the folder's record are those of the uninterrupted download.
    void expect_same_as_reference(const std::string& dir, const CliRun& run) {
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(read_file(dir + "/" + kTake) == reference_) << "the file differs";
        EXPECT_EQ(saved_hash(run.out), referenceHash_) << run.out;
        EXPECT_FALSE(file_exists(dir + "/" + kTake + ".part"));
        EXPECT_FALSE(file_exists(dir + "/" + kTake + ".part.resume"));
        EXPECT_NE(read_file(dir + "/.reelbay-offloads").find(referenceHash_), std::string::npos);
    }

    std::string requestLog_ = testsupport::make_temp_dir("requests") + "/log";
    std::unique_ptr<transfertest::ConfiguredStation> station_;
    std::string referenceDir_;
    std::string reference_;
    std::string referenceHash_;
};

// Killed at about 10 %, 50 % and 99 %: the next run continues where the checkpoint says,
// asks the station for exactly the frames after it, and ends with the same file.
TEST_F(Resume, KilledThenRunAgainGivesTheSameFile) {
    for (const double fraction : {0.10, 0.50, 0.99}) {
        SCOPED_TRACE(fraction);
        const std::string dir = testsupport::make_temp_dir("killed");
        const uint64_t onDiskAtKill = killed_at(dir, fraction);
        ASSERT_TRUE(file_exists(dir + "/" + kTake + ".part"));
        const ResumeRecord record = record_of(dir);
        // At most one chunk (plus the batch in flight) written after the last checkpoint.
        EXPECT_GE(record.framesOnDisk + 2 * kChunkFrames, onDiskAtKill);
        EXPECT_GT(record.framesOnDisk, 0u);

        clear_log();
        const CliRun run = download(dir);
        const int percent = static_cast<int>(100.0 * record.framesOnDisk / kFrames);
        EXPECT_NE(run.out.find(kTake + ": Resuming at " + std::to_string(percent) + " %"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(frames_requested(requestLog_),
                  kFrames - static_cast<int64_t>(record.framesOnDisk));
        expect_same_as_reference(dir, run);
    }
}

// A byte turned over in the part's frames: the chunk holding it and everything after are
// read again, the chunks before it are kept.
TEST_F(Resume, DamagedChunkIsReadAgainFromThere) {
    const std::string dir = testsupport::make_temp_dir("flipped");
    killed_at(dir, 0.6);
    const ResumeRecord record = record_of(dir);
    ASSERT_GE(record.framesOnDisk, 2u * kChunkFrames);
    const std::string part = dir + "/" + kTake + ".part";
    {
        // Frame 20 lies in the second chunk (frames 16 to 31).
        std::fstream f(part, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(prefix_bytes() + 20 * (kFrameBytes + 8) + 8 + 777));
        f.put('\x5a');
    }
    clear_log();
    const CliRun run = download(dir);
    EXPECT_NE(run.out.find("Resuming at 16 %"), std::string::npos) << run.out;
    EXPECT_EQ(frames_requested(requestLog_), kFrames - kChunkFrames);
    expect_same_as_reference(dir, run);
}

// Parts that must not be continued start over, each with a line saying why: one written
// for another trigger time, one whose record is damaged or missing, and any with
// --no-resume.
TEST_F(Resume, PartsThatMustNotBeContinuedStartOver) {
    struct Case {
        const char* name;
        std::function<void(const std::string& recordPath)> spoil;
        std::vector<std::string> extra;
        std::string why;
        bool partStays = false;
    };
    const std::vector<Case> cases = {
        {"another trigger time",
         [](const std::string& path) {
             ResumeRecord r;
             ASSERT_EQ(read_resume_record(path, r), ResumeRecordRead::Ok);
             r.identity.triggerSecs += 1;
             ASSERT_TRUE(write_resume_record(path, r));
         },
         {},
         "its part file does not match the take: the take's trigger time has changed"},
        {"damaged record",
         [](const std::string& path) {
             std::string text = read_file(path);
             text[text.size() / 2] ^= 1;
             std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
         },
         {},
         "its part file's resume record is damaged"},
        {"missing record", [](const std::string& path) { std::remove(path.c_str()); }, {},
         "its part file has no resume record"},
        {"--no-resume", [](const std::string&) {}, {"--no-resume"}, "continuing was turned off"},
        // Parts nobody but this user could have written are continued; these are left
        // where they are and a fresh part is used.
        {"another user's part",
         [](const std::string& path) {
             const std::string part = path.substr(0, path.size() - 7);
             ASSERT_EQ(chown(part.c_str(), 65534, 65534), 0);
         },
         {},
         "its part file was left by another user",
         true},
        {"a part others may write",
         [](const std::string& path) {
             const std::string part = path.substr(0, path.size() - 7);
             ASSERT_EQ(chmod(part.c_str(), 0666), 0);
         },
         {},
         "its part file was writable by others",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::make_temp_dir("startover");
        killed_at(dir, 0.5);
        c.spoil(dir + "/" + kTake + ".part.resume");
        clear_log();
        const CliRun run = download(dir, c.extra);
        EXPECT_NE(run.out.find("starting " + kTake + " over: " + c.why), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Resuming"), std::string::npos);
        EXPECT_EQ(frames_requested(requestLog_), kFrames);
        if (c.partStays) {
            // Untouched, with its record; the download used a part of its own.
            EXPECT_TRUE(file_exists(dir + "/" + kTake + ".part"));
            EXPECT_TRUE(file_exists(dir + "/" + kTake + ".part.resume"));
            std::remove((dir + "/" + kTake + ".part").c_str());
            std::remove((dir + "/" + kTake + ".part.resume").c_str());
        }
        expect_same_as_reference(dir, run);
    }
}

// The engine's Stop keeps the part and its checkpoint; the next run of the take continues
// it, says so, and saves the same file as a download never stopped.
TEST_F(Resume, StoppedRunIsContinuedByTheNextRun) {
    const std::string chunk = std::to_string(kChunkFrames * kFrameBytes);
    setenv("REELBAY_RESUME_CHUNK_BYTES", chunk.c_str(), 1);
    setenv("REELBAY_CHECKPOINT_BYTES", chunk.c_str(), 1);
    struct Events : reelbay::OffloadListener {
        std::function<void(const reelbay::OffloadTakeProgress&)> onProgress;
        std::vector<reelbay::OffloadTakeResumed> resumed;
        std::vector<reelbay::OffloadCopyResult> copies;
        void progress(const reelbay::OffloadTakeProgress& p) override {
            if (onProgress) onProgress(p);
        }
        void takeResumed(const reelbay::OffloadTakeResumed& r) override { resumed.push_back(r); }
        void copyResult(const reelbay::OffloadCopyResult& r) override { copies.push_back(r); }
    };
    const std::string dir = testsupport::make_temp_dir("stopped");
    reelbay::OffloadSettings settings;
    settings.folders = {dir};
    settings.toolVersion = "test";
    const std::vector<reelbay::TakeRecord> takes = reelbay::take_records();
    ASSERT_EQ(takes.size(), 1u);

    Events first;
    reelbay::OffloadRun stopped(settings, first);
    first.onProgress = [&](const reelbay::OffloadTakeProgress& p) {
        if (p.fraction >= 0.5) stopped.stop();
    };
    stopped.append(takes[0]);
    reelbay::OffloadProblem problem;
    phantom_forget_stop_requests();
    ASSERT_TRUE(stopped.run(problem)) << problem.message;
    ASSERT_EQ(first.copies.size(), 1u);
    EXPECT_EQ(first.copies[0].status, reelbay::OffloadStatus::Stopped);
    ASSERT_TRUE(file_exists(dir + "/" + kTake + ".part"));
    const ResumeRecord record = record_of(dir);
    EXPECT_GE(record.framesOnDisk, static_cast<uint64_t>(kFrames / 2 - kChunkFrames));

    Events second;
    phantom_forget_stop_requests();
    reelbay::OffloadRun again(settings, second);
    again.append(takes[0]);
    clear_log();
    ASSERT_TRUE(again.run(problem)) << problem.message;
    ASSERT_EQ(second.resumed.size(), 1u);
    EXPECT_TRUE(second.resumed[0].resumed);
    EXPECT_DOUBLE_EQ(second.resumed[0].fraction,
                     static_cast<double>(record.framesOnDisk) / kFrames);
    ASSERT_EQ(second.copies.size(), 1u);
    EXPECT_EQ(second.copies[0].status, reelbay::OffloadStatus::Saved);
    EXPECT_EQ(second.copies[0].hash, referenceHash_);
    EXPECT_TRUE(second.copies[0].verified);
    EXPECT_EQ(frames_requested(requestLog_), kFrames - static_cast<int64_t>(record.framesOnDisk));
    EXPECT_TRUE(read_file(dir + "/" + kTake) == reference_);
    EXPECT_FALSE(file_exists(dir + "/" + kTake + ".part.resume"));
}

// --discard-partial on its own removes unfinished parts and their records, nothing else.
TEST_F(Resume, DiscardPartialRemovesPartsAndRecords) {
    const std::string dir = testsupport::make_temp_dir("discard");
    killed_at(dir, 0.5);
    ASSERT_TRUE(file_exists(dir + "/" + kTake + ".part.resume"));
    const CliRun run = cli({"download", "--to", dir, "--discard-partial"}, dir + "-discard", {});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Removed 1 partial download from"), std::string::npos) << run.out;
    EXPECT_FALSE(file_exists(dir + "/" + kTake + ".part"));
    EXPECT_FALSE(file_exists(dir + "/" + kTake + ".part.resume"));
}

}  // namespace
