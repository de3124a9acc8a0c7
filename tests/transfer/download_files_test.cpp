// What a download does with the files in its folder: part files that are links, held by
// another run or left by a killed one; files that appear under the final name while it
// runs; two offloads of one take into one folder at once.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "transfer_support.h"

namespace {

using transfertest::ConfiguredStation;
using transfertest::expect_file_matches_take;
using transfertest::file_exists;
using transfertest::read_file;
using transfertest::take_section;

std::function<void(float)> g_onReport;

void on_progress(float fraction, float) {
    if (g_onReport) g_onReport(fraction);
}

bool is_link(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_regular(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class DownloadFiles : public testing::Test {
  protected:
    static void SetUpTestSuite() { setenv("REELBAY_INTERFACES", "", 1); }
    void SetUp() override {
        g_onReport = nullptr;
        dir_ = testsupport::make_temp_dir("download-files");
    }
    void TearDown() override { g_onReport = nullptr; }

    std::string at(const std::string& name) const { return dir_ + "/" + name; }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string dir_;
};

constexpr const char* kPrecious = "an earlier take, not to be lost\n";

// Things standing in the folder before the download starts.
TEST_F(DownloadFiles, PlantedPartFilesAndLinks) {
    ConfiguredStation station(take_section("Planted", "64 x 32", 0, 9));
    const struct {
        const char* name;
        std::function<void(const std::string& dir)> plant;
        int code;
        std::vector<std::string> folder;  // afterwards
    } cases[] = {
        {"part name is a link to another file: the file stays, the take is saved beside it",
         [](const std::string& d) {
             std::ofstream((d + "/victim"), std::ios::binary) << kPrecious;
             ASSERT_EQ(symlink((d + "/victim").c_str(), (d + "/take.cine.part").c_str()), 0);
         },
         0,
         {"take.cine", "take.cine.part", "victim"}},
        {"part name is a dangling link: nothing is created through it",
         [](const std::string& d) {
             ASSERT_EQ(symlink((d + "/victim").c_str(), (d + "/take.cine.part").c_str()), 0);
         },
         0,
         {"take.cine", "take.cine.part"}},
        {"final name is a link: it is neither followed nor replaced",
         [](const std::string& d) {
             std::ofstream((d + "/victim"), std::ios::binary) << kPrecious;
             ASSERT_EQ(symlink((d + "/victim").c_str(), (d + "/take.cine").c_str()), 0);
         },
         -5,
         {"take.cine", "victim"}},
        {"part name is a pipe: not opened for writing, not waited on",
         [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/take.cine.part").c_str(), 0600), 0); },
         0,
         {"take.cine", "take.cine.part"}},
        {"part file left by a killed run: reused, not piled up",
         [](const std::string& d) {
             std::ofstream((d + "/take.cine.part"), std::ios::binary) << std::string(100000, 'x');
         },
         0,
         {"take.cine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        c.plant(dir_);
        EXPECT_EQ(phantom_download_clip(0, at("take.cine").c_str(), nullptr), c.code);
        EXPECT_EQ(names(), c.folder);
        if (file_exists(at("victim"))) {
            EXPECT_TRUE(read_file(at("victim")) == kPrecious) << "the link's target was written";
        }
        if (c.code == 0) {
            EXPECT_TRUE(is_regular(at("take.cine")));
            expect_file_matches_take(at("take.cine"), station.spec, 0, 12);
        } else {
            EXPECT_TRUE(is_link(at("take.cine")));
        }
        if (file_exists(at("take.cine.part")) && c.code == 0) {
            EXPECT_FALSE(is_regular(at("take.cine.part")));  // the planted link or pipe
        }
    }
}

// A part file whose run is still going (it holds the lock) is not touched: the download
// writes another one.
TEST_F(DownloadFiles, PartFileOfARunningOffloadIsLeftAlone) {
    ConfiguredStation station(take_section("Held", "64 x 32", 0, 9));
    const std::string held = at("take.cine.part");
    std::ofstream(held, std::ios::binary) << kPrecious;
    const int fd = open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(phantom_download_clip(0, at("take.cine").c_str(), nullptr), 0);
    close(fd);
    EXPECT_TRUE(read_file(held) == kPrecious) << "the held part file was written";
    EXPECT_EQ(names(), (std::vector<std::string>{"take.cine", "take.cine.part"}));
    expect_file_matches_take(at("take.cine"), station.spec, 0, 12);
}

// A file saved under the final name by someone else while the take downloads is kept; the
// download reports a file error and leaves nothing of its own behind.
TEST_F(DownloadFiles, FileAppearingUnderTheFinalNameIsNotReplaced) {
    // 16 frames of 384000 bytes at 2 MB/s: about 3 s, with reports on the way.
    ConfiguredStation station(take_section("Race", "640 x 480", 0, 15), {"--rate-limit", "2"});
    bool planted = false;
    g_onReport = [&](float fraction) {
        if (!planted && fraction > 0.2f) {
            std::ofstream(at("take.cine"), std::ios::binary) << kPrecious;
            planted = true;
        }
    };
    EXPECT_EQ(phantom_download_clip(0, at("take.cine").c_str(), on_progress), -5);
    ASSERT_TRUE(planted) << "no report arrived during the download";
    EXPECT_TRUE(read_file(at("take.cine")) == kPrecious) << "the other file was replaced";
    EXPECT_EQ(names(), (std::vector<std::string>{"take.cine"}));
}

// Two offloads of the same take into one folder under the same name (two processes: in one
// process the camera lock keeps downloads apart). Each writes its own part file: the first
// to finish saves a complete, exact file, and the second does not replace it.
TEST_F(DownloadFiles, TwoOffloadsIntoOneFolderNeverShareAPartFile) {
    ConfiguredStation station(take_section("Twice", "640 x 480", 0, 23), {"--rate-limit", "4"});
    const std::string target = at("take.cine");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int code = phantom_download_clip(0, target.c_str(), nullptr);
        if (code != 0) _exit(10 + (-code));
        expect_file_matches_take(target, station.spec, 0, 12);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    // Start the second offload once the first is well under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat st {};
    while (!(lstat((target + ".part").c_str(), &st) == 0 && st.st_size > 2000000) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(st.st_size, 2000000) << "the first offload did not get going";
    const int second = phantom_download_clip(0, target.c_str(), nullptr);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "first offload: 1 = its file was not exact when it returned, 1x = code -x";
    EXPECT_EQ(second, -5) << "the name was taken while the second offload ran";
    expect_file_matches_take(target, station.spec, 0, 12);
    EXPECT_EQ(names(), (std::vector<std::string>{"take.cine"}));
}

}  // namespace
