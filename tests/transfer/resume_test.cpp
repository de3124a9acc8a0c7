// Continuing a take that stopped part-way: reelbay-cli killed (kill -9) at several points
// and run again gives the same file, hash and record as a download that was never
// interrupted, and the station is asked only for the frames the part does not vouch for.
// A damaged frame, a part of another take or a damaged record are handled as they must be.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "cli_process.h"
#include "platform/io_pacing.h"
#include "resume_support.h"
#include "transfer/resume_record.h"
#include "transfer_support.h"

namespace {

using namespace resumetest;
using transfertest::cli;
using transfertest::CliRun;
using transfertest::file_exists;
using transfertest::frames_requested;
using transfertest::read_file;

class Resume : public ::testing::Test {
  protected:
    void SetUp() override {
        station_ = std::make_unique<transfertest::ConfiguredStation>(
            take_config(),
            std::vector<std::string>{"--rate-limit", "4", "--request-log", requestLog_});
        ASSERT_TRUE(station_->process->ready());
        const std::string referenceDir = testsupport::make_temp_dir("reference");
        const CliRun ref = download(referenceDir);
        ASSERT_EQ(ref.status, 0) << ref.err;
        reference_.file = read_file(referenceDir + "/" + kTake);
        reference_.hash = saved_hash(ref.out);
        ASSERT_FALSE(reference_.hash.empty()) << ref.out;
    }

    std::vector<std::string> downloadArgs(const std::string& dir) const {
        return {"download", "--station", station_->process->address(), "--take", "Delta",
                "--to",     dir};
    }
    CliRun download(const std::string& dir, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = downloadArgs(dir);
        args.insert(args.end(), extra.begin(), extra.end());
        return cli(args, dir + "-cli", chunk_env());
    }
    // A download killed once its part holds about fraction of the frames and a checkpoint
    // stands beside it; returns the frames the part held then.
    uint64_t killed_at(const std::string& dir, double fraction) {
        return resumetest::killed_at(downloadArgs(dir), dir, reference_, fraction, chunk_env());
    }

    // A frame of the slowed station takes 24 ms.
    void clear_log() { clear_request_log(requestLog_, std::chrono::milliseconds(100)); }

    std::string requestLog_ = testsupport::make_temp_dir("requests") + "/log";
    std::unique_ptr<transfertest::ConfiguredStation> station_;
    Reference reference_;
};

// Killed at about 10 %, 50 % and 99 %, and twice (30 %, then 70 % of the run continuing
// the first): the next run continues where the last checkpoint says (the continued run's
// checkpoints vouch for the frames it kept too), asks the station for exactly the frames
// after it, and ends with the same file.
TEST_F(Resume, KilledThenRunAgainGivesTheSameFile) {
    const std::vector<std::vector<double>> kills = {{0.10}, {0.50}, {0.99}, {0.30, 0.70}};
    for (const std::vector<double>& fractions : kills) {
        SCOPED_TRACE(::testing::PrintToString(fractions));
        const std::string dir = testsupport::make_temp_dir("killed");
        ResumeRecord record;
        for (const double fraction : fractions) {
            const uint64_t onDiskAtKill = killed_at(dir, fraction);
            ASSERT_TRUE(file_exists(dir + "/" + kTake + ".part"));
            const uint64_t before = record.framesOnDisk;
            record = record_of(dir);
            // At most one chunk (plus the batch in flight) written after the last checkpoint.
            EXPECT_GE(record.framesOnDisk + 2 * kChunkFrames, onDiskAtKill);
            EXPECT_GT(record.framesOnDisk, before);
        }

        clear_log();
        const CliRun run = download(dir);
        EXPECT_NE(run.out.find(resuming_line(record)), std::string::npos) << run.out;
        EXPECT_EQ(frames_requested(requestLog_),
                  kFrames - static_cast<int64_t>(record.framesOnDisk));
        expect_same_as_reference(dir, run, reference_);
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
        f.seekp(static_cast<std::streamoff>(reference_.prefixBytes() + 20 * (kFrameBytes + 8) + 8 + 777));
        f.put('\x5a');
    }
    clear_log();
    const CliRun run = download(dir);
    EXPECT_NE(run.out.find("Resuming at 16 %"), std::string::npos) << run.out;
    EXPECT_EQ(frames_requested(requestLog_), kFrames - kChunkFrames);
    expect_same_as_reference(dir, run, reference_);
}

// Parts that must not be continued start over, each with a line saying why: one written
// for another trigger time, magazine or take, one whose record is damaged or missing, and
// any with --no-resume.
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
        {"another magazine",
         [](const std::string& path) {
             ResumeRecord r;
             ASSERT_EQ(read_resume_record(path, r), ResumeRecordRead::Ok);
             r.identity.magazine += "-2";
             ASSERT_TRUE(write_resume_record(path, r));
         },
         {},
         "its part file does not match the take: it was written from another station or "
         "magazine"},
        {"another take",
         [](const std::string& path) {
             ResumeRecord r;
             ASSERT_EQ(read_resume_record(path, r), ResumeRecordRead::Ok);
             r.identity.takeName = "Echo";
             ASSERT_TRUE(write_resume_record(path, r));
         },
         {},
         "its part file does not match the take: it holds another take"},
        {"damaged record",
         [](const std::string& path) {
             std::string text = read_file(path);
             text[text.size() / 2] ^= 1;
             std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
         },
         {},
         "its part file's resume record is damaged"},
        {"missing record",
         [](const std::string& path) { std::remove(path.c_str()); },
         {},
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
        expect_same_as_reference(dir, run, reference_);
    }
}

// Counts the bytes the engine reports reading from each file until it is told to stop.
class ReadCounter : public IoPacer {
  public:
    void wrote(int, uint64_t) override {}
    void flushed(int) override {}
    void read(int fd, uint64_t bytes) override {
        struct stat st {};
        if (stopped_ || ::fstat(fd, &st) != 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_[st.st_ino] += bytes;
    }
    void stop() { stopped_ = true; }
    uint64_t of(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_[st.st_ino];
    }

  private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::map<ino_t, uint64_t> bytes_;
};

// The engine's Stop keeps the parts and their checkpoint, into one folder or two; the next
// run of the take continues them, says so, reads each part's frames once to check them
// (and to rebuild the hashes), and saves the same file as a download never stopped. With a
// byte turned over in one of two parts, both continue before the chunk holding it.
TEST_F(Resume, StoppedRunIsContinuedByTheNextRun) {
    const std::string chunk = std::to_string(kChunkFrames * kFrameBytes);
    setenv("REELBAY_RESUME_CHUNK_BYTES", chunk.c_str(), 1);
    setenv("REELBAY_CHECKPOINT_BYTES", chunk.c_str(), 1);
    struct Events : reelbay::OffloadListener {
        std::function<void(const reelbay::OffloadTakeProgress&)> onProgress;
        std::function<void()> onResumed;
        std::vector<reelbay::OffloadTakeResumed> resumed;
        std::vector<reelbay::OffloadCopyResult> copies;
        void progress(const reelbay::OffloadTakeProgress& p) override {
            if (onProgress) onProgress(p);
        }
        void takeResumed(const reelbay::OffloadTakeResumed& r) override {
            if (onResumed) onResumed();
            resumed.push_back(r);
        }
        void copyResult(const reelbay::OffloadCopyResult& r) override { copies.push_back(r); }
    };
    const std::vector<reelbay::TakeRecord> takes = reelbay::take_records();
    ASSERT_EQ(takes.size(), 1u);
    struct Case {
        int folders;
        int damagedFrame;  // in the last folder's part; -1: none
        uint64_t kept;     // frames continued from; 0: all the checkpoint holds
        // Frames read from each part before continuing; 0: all the checkpoint holds.
        std::vector<uint64_t> read;
    };
    // Frame 20 lies in the second chunk (frames 16 to 31): that part is read up to the end
    // of that chunk, the other only to its start.
    const Case cases[] = {{1, -1, 0, {0}}, {2, -1, 0, {0, 0}}, {2, 20, 16, {16, 32}}};
    for (const Case& c : cases) {
        const int folders = c.folders;
        SCOPED_TRACE(std::to_string(folders) + " folder(s), damaged frame " +
                     std::to_string(c.damagedFrame));
        reelbay::OffloadSettings settings;
        for (int f = 0; f < folders; ++f)
            settings.folders.push_back(testsupport::make_temp_dir("stopped"));
        settings.toolVersion = "test";

        Events first;
        reelbay::OffloadRun stopped(settings, first);
        first.onProgress = [&](const reelbay::OffloadTakeProgress& p) {
            if (p.fraction >= 0.5) stopped.stop();
        };
        stopped.append(takes[0]);
        reelbay::OffloadProblem problem;
        phantom_forget_stop_requests();
        ASSERT_TRUE(stopped.run(problem)) << problem.message;
        ASSERT_EQ(first.copies.size(), static_cast<size_t>(folders));
        EXPECT_EQ(first.copies[0].status, reelbay::OffloadStatus::Stopped);
        const ResumeRecord record = record_of(settings.folders[0]);
        EXPECT_GE(record.framesOnDisk, static_cast<uint64_t>(kFrames / 2 - kChunkFrames));
        for (const std::string& dir : settings.folders)
            ASSERT_EQ(record_of(dir).framesOnDisk, record.framesOnDisk);
        if (c.damagedFrame >= 0) {
            ASSERT_GE(record.framesOnDisk, 2u * kChunkFrames);
            std::fstream f(part_of(settings.folders.back()),
                           std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(reference_.prefixBytes() +
                                                c.damagedFrame * (kFrameBytes + 8) + 8 + 777));
            f.put('\x5a');
        }
        const uint64_t kept = c.kept ? c.kept : record.framesOnDisk;

        Events second;
        ReadCounter reads;
        second.onResumed = [&] { reads.stop(); };
        phantom_forget_stop_requests();
        reelbay::OffloadRun again(settings, second);
        again.append(takes[0]);
        clear_log();
        set_io_pacer(&reads);
        const bool ran = again.run(problem);
        set_io_pacer(nullptr);
        ASSERT_TRUE(ran) << problem.message;
        ASSERT_EQ(second.resumed.size(), 1u);
        EXPECT_TRUE(second.resumed[0].resumed);
        EXPECT_DOUBLE_EQ(second.resumed[0].fraction, static_cast<double>(kept) / kFrames);
        ASSERT_EQ(second.copies.size(), static_cast<size_t>(folders));
        EXPECT_EQ(frames_requested(requestLog_), kFrames - static_cast<int64_t>(kept));
        for (int f = 0; f < folders; ++f) {
            const std::string& dir = settings.folders[static_cast<size_t>(f)];
            EXPECT_EQ(second.copies[f].status, reelbay::OffloadStatus::Saved);
            EXPECT_EQ(second.copies[f].hash, reference_.hash);
            EXPECT_TRUE(second.copies[f].verified);
            EXPECT_TRUE(read_file(dir + "/" + kTake) == reference_.file);
            EXPECT_FALSE(file_exists(dir + "/" + kTake + ".part.resume"));
            const uint64_t read = c.read[static_cast<size_t>(f)];
            EXPECT_EQ(reads.of(dir + "/" + kTake),
                      (read ? read : record.framesOnDisk) * (kFrameBytes + 8))
                << "the part's frames were not read exactly once before continuing";
        }
    }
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
