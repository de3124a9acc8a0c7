// Files a shared destination folder (or a user) may hand the core in place of the real
// thing: a FIFO, a link to /dev/zero, a file far larger than any record, a sparse .cine
// claiming hundreds of millions of frames. Each is refused with a clear reason, quickly and
// in little memory; none hangs or aborts the program. Every case runs in a child process
// so that a hang or an abort fails the case instead of the whole test program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ReelbayCore.hpp"
#include "cine/cine_files.h"
#include "cine/reader.h"
#include "mhl/history.h"
#include "reliability/measured_child.h"
#include "support/station_process.h"

namespace {

namespace fs = std::filesystem;

struct ChildEnd {
    bool finished = false;  // exited within the limit
    int status = -1;        // exit status when it exited
    long peakRssKiB = 0;
};

// Runs body in a child process; killed after limitSeconds. body's return value is the exit
// status.
ChildEnd run_in_child(const std::function<int()>& body, int limitSeconds = 10) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    end.peakRssKiB = usage.ru_maxrss;
    end.finished = WIFEXITED(status);
    if (end.finished) end.status = WEXITSTATUS(status);
    return end;
}

// Far below what reading a hostile claim in full would take (gigabytes).
constexpr long kPeakRssLimitKiB = 200 * 1024;

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

enum class Planted { Fifo, LinkToDevZero, Huge };

const char* name_of(Planted p) {
    switch (p) {
        case Planted::Fifo:
            return "fifo";
        case Planted::LinkToDevZero:
            return "link to /dev/zero";
        case Planted::Huge:
            return "huge file";
    }
    return "";
}

void plant(const std::string& path, Planted what) {
    fs::remove(path);
    switch (what) {
        case Planted::Fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
            break;
        case Planted::LinkToDevZero:
            fs::create_symlink("/dev/zero", path);
            break;
        case Planted::Huge: {
            // Sparse: large as the reader sees it, no room taken on the disk.
            std::ofstream(path, std::ios::binary) << "x";
            fs::resize_file(path, std::uintmax_t{1} << 30);
            break;
        }
    }
}

// A destination with one recorded file and its history.
std::string make_destination() {
    const std::string folder = testsupport::make_temp_dir("untrusted");
    write_text(folder + "/take.cine", "frames");
    std::string error;
    reelbay::HashListRun run;
    EXPECT_TRUE(run.begin(folder, reelbay::HashListCreator{}, 1765600000, error)) << error;
    std::string hash;
    EXPECT_TRUE(reelbay::hash_file(folder + "/take.cine", reelbay::HashKind::Xxh64, hash, error));
    EXPECT_TRUE(run.add("take.cine", reelbay::HashKind::Xxh64, hash, error)) << error;
    reelbay::OffloadRecord record;
    EXPECT_TRUE(record.load(folder, error)) << error;
    reelbay::OffloadEntry entry;
    entry.file = "take.cine";
    entry.hash = hash;
    EXPECT_TRUE(record.append(entry, error)) << error;
    return folder;
}

std::string first_manifest(const std::string& folder) {
    for (const auto& e : fs::directory_iterator(folder + "/ascmhl")) {
        if (e.path().extension() == ".mhl") return e.path().string();
    }
    return {};
}

// Exit codes of the children below.
constexpr int kRefusedClearly = 0;
constexpr int kAccepted = 1;
constexpr int kNoReason = 2;

TEST(UntrustedDestinationFiles, OffloadRecordIsRefusedNotWaitedOn) {
    for (const Planted what : {Planted::Fifo, Planted::LinkToDevZero, Planted::Huge}) {
        SCOPED_TRACE(name_of(what));
        const std::string folder = make_destination();
        plant(folder + "/.reelbay-offloads", what);
        const ChildEnd end = run_in_child([&] {
            reelbay::OffloadRecord record;
            std::string error;
            if (record.load(folder, error)) return kAccepted;
            std::fprintf(stderr, "%s\n", error.c_str());
            return error.find(".reelbay-offloads") != std::string::npos ? kRefusedClearly
                                                                         : kNoReason;
        });
        ASSERT_TRUE(end.finished) << "reading the record hung or aborted";
        EXPECT_EQ(end.status, kRefusedClearly);
        EXPECT_LT(end.peakRssKiB, kPeakRssLimitKiB);
        // Nothing is appended through a pipe or a link either.
        if (what == Planted::Huge) continue;
        const ChildEnd append = run_in_child([&] {
            reelbay::OffloadRecord record;
            std::string error;
            record.load(folder, error);
            reelbay::OffloadEntry entry;
            entry.file = "other.cine";
            return record.append(entry, error) ? kAccepted : kRefusedClearly;
        });
        ASSERT_TRUE(append.finished) << "appending to the record hung";
        EXPECT_EQ(append.status, kRefusedClearly);
    }
}

TEST(UntrustedDestinationFiles, HistoryFilesAreRefusedNotWaitedOn) {
    for (const bool chain : {true, false}) {
        for (const Planted what : {Planted::Fifo, Planted::LinkToDevZero, Planted::Huge}) {
            SCOPED_TRACE(std::string(chain ? "chain " : "manifest ") + name_of(what));
            const std::string folder = make_destination();
            plant(chain ? folder + "/ascmhl/ascmhl_chain.xml" : first_manifest(folder), what);
            const ChildEnd end = run_in_child([&] {
                mhl::History history;
                std::string error;
                const bool read = mhl::read_history(folder, history, error);
                // A broken chain refuses the history; a broken manifest is one of its problems.
                if (chain) return read ? kAccepted : (error.empty() ? kNoReason : kRefusedClearly);
                if (!read) return kNoReason;
                for (const std::string& p : history.problems)
                    if (p.find("unreadable") != std::string::npos) return kRefusedClearly;
                return kAccepted;
            });
            ASSERT_TRUE(end.finished) << "reading the history hung or aborted";
            EXPECT_EQ(end.status, kRefusedClearly);
            EXPECT_LT(end.peakRssKiB, kPeakRssLimitKiB);
            // A later run's history is refused too, without hanging.
            const ChildEnd next = run_in_child([&] {
                reelbay::HashListRun run;
                std::string error;
                if (!run.begin(folder, reelbay::HashListCreator{}, 1765700000, error))
                    return kRefusedClearly;
                return run.add("take.cine", reelbay::HashKind::Xxh64, "00", error)
                           ? kAccepted
                           : kRefusedClearly;
            });
            ASSERT_TRUE(next.finished) << "writing the next generation hung or aborted";
            if (chain) EXPECT_EQ(next.status, kRefusedClearly);
            EXPECT_LT(next.peakRssKiB, kPeakRssLimitKiB);
        }
    }
}

TEST(UntrustedDestinationFiles, PlantedTemporaryChainIsReplaced) {
    for (const Planted what : {Planted::Fifo, Planted::LinkToDevZero}) {
        SCOPED_TRACE(name_of(what));
        const std::string folder = make_destination();
        plant(folder + "/ascmhl/.ascmhl_chain.xml.tmp", what);
        const ChildEnd end = run_in_child([&] {
            reelbay::HashListRun run;
            std::string error;
            if (!run.begin(folder, reelbay::HashListCreator{}, 1765700000, error)) return kNoReason;
            return run.add("take.cine", reelbay::HashKind::Xxh64, "00", error) ? kAccepted
                                                                               : kNoReason;
        });
        ASSERT_TRUE(end.finished) << "writing the chain hung";
        EXPECT_EQ(end.status, kAccepted);
        mhl::History history;
        std::string error;
        ASSERT_TRUE(mhl::read_history(folder, history, error)) << error;
        EXPECT_EQ(history.chain.size(), 2u);
        EXPECT_TRUE(fs::exists("/dev/zero"));  // the link was removed, not its target
    }
}

// A real five-frame take whose header claims frames, grown (sparse) to size bytes.
void write_sparse_claim(const std::string& path, uint32_t frames, std::uintmax_t size) {
    cinetest::Take take;
    take.count = 5;
    ASSERT_TRUE(cinetest::write_take(path, cinetest::small_setup(), take));
    std::vector<uint8_t> bytes = cinetest::read_file(path);
    cinetest::put<uint32_t>(bytes, 20, frames);
    cinetest::write_file(path, bytes);
    fs::resize_file(path, size);
}

// A .cine file: a FIFO under its name, and sparse files whose frame count only the
// apparent size backs.
TEST(UntrustedCineFiles, FifoAndSparseClaimsAreRefusedInLittleMemory) {
    cinetest::TempDir dir("untrusted-cine");
    const std::string fifo = dir.file("fifo.cine");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);

    const auto sparse = [&](const std::string& name, uint32_t frames, std::uintmax_t size) {
        const std::string path = dir.file(name);
        write_sparse_claim(path, frames, size);
        return path;
    };
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"fifo", fifo, "not a regular file"},
        // The old size bound held (8 bytes a frame), the table's own bytes do not.
        {"2^28 frames in 2.2 GB", sparse("a.cine", 1u << 28, (std::uintmax_t{1} << 31) + 65536),
         "cannot fit in the file"},
        // Room enough for every frame as far as the size says: the table is read in chunks
        // and its first bad entry (here the first: it points into the claimed table) ends
        // the reading.
        {"2^28 frames in 100 GB", sparse("b.cine", 1u << 28, std::uintmax_t{100} << 30),
         "frame 0: offset"},
        {"2^32 - 1 frames in 1 TB", sparse("c.cine", 0xFFFFFFFFu, std::uintmax_t{1} << 40),
         "cannot fit in the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildEnd end = run_in_child([&] {
            cine::Reader reader;
            std::string error;
            if (reader.open(c.path, error)) return kAccepted;
            std::fprintf(stderr, "%s\n", error.c_str());
            return error.find(c.reason) != std::string::npos ? kRefusedClearly : kNoReason;
        });
        ASSERT_TRUE(end.finished) << "opening hung or aborted";
        EXPECT_EQ(end.status, kRefusedClearly);
        EXPECT_LT(end.peakRssKiB, kPeakRssLimitKiB);
    }
}

// The same through the command line: info and verify on a FIFO and on a sparse claim end
// at once with the reason.
TEST(UntrustedCineFiles, CommandLineInfoAndVerifyDoNotWait) {
    cinetest::TempDir dir("untrusted-cli");
    const std::string fifo = dir.file("fifo.cine");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const std::string sparse = dir.file("sparse.cine");
    write_sparse_claim(sparse, 1u << 28, std::uintmax_t{100} << 30);
    for (const std::string& command : {"info", "verify"}) {
        for (const auto& [path, reason] : {std::pair<std::string, std::string>{fifo, "not a regular file"},
                                          {sparse, "frame 0: offset"}}) {
            SCOPED_TRACE(command + " " + path);
            const auto r = reliability::run_cli_measured({command, path}, 10);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find(reason), std::string::npos) << r.out;
            EXPECT_LT(r.peakRssKiB, kPeakRssLimitKiB);
        }
    }
}

}  // namespace
