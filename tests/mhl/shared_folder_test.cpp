// Hash list histories in folders other people can write to or name oddly: sequence numbers
// at the end of their range, folder names too long or with control characters for a
// manifest's name, recorded paths through a symbolic link, and a history planted in a
// folder above the file being verified.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "ReelbayCore.hpp"
#include "cine/checksum.h"
#include "mhl/history.h"
#include "mhl/history_files.h"
#include "support/station_process.h"

namespace {

namespace fs = std::filesystem;
using mhltest::read_text;
using mhltest::record_of;
using mhltest::write_text;

// Records relative (already written) in a new generation of folder's history.
void record(const std::string& folder, const std::string& relative) {
    std::string error;
    mhl::Generation g;
    ASSERT_TRUE(g.begin(folder, mhl::Creator{}, 1765600000, error)) << error;
    ASSERT_TRUE(g.add(record_of(folder, relative), error)) << error;
}

class SharedFolder : public testing::Test {
  protected:
    void SetUp() override { dir_ = testsupport::make_temp_dir("mhl-shared"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(SharedFolder, SequenceNumberAtTheEndOfItsRangeRefusesTheHistory) {
    const std::string folder = dir_ + "/A001";
    fs::create_directories(folder);
    write_text(folder + "/take.cine", "frames");
    record(folder, "take.cine");
    const std::string chainPath = folder + "/ascmhl/ascmhl_chain.xml";
    std::string chain = read_text(chainPath);
    const auto at = chain.find("sequencenr=\"1\"");
    ASSERT_NE(at, std::string::npos);
    for (const char* number : {"2147483647", "99999999999", "-3", "1e3", ""}) {
        SCOPED_TRACE(number);
        std::string changed = chain;
        changed.replace(at, 14, std::string("sequencenr=\"") + number + "\"");
        write_text(chainPath, changed);
        mhl::History history;
        std::string error;
        EXPECT_FALSE(mhl::read_history(folder, history, error));
        EXPECT_NE(error.find("sequence number '" + std::string(number) + "'"), std::string::npos)
            << error;
        mhl::Generation next;
        EXPECT_FALSE(next.begin(folder, mhl::Creator{}, 1765700000, error));
        for (const auto& e : fs::directory_iterator(folder + "/ascmhl"))
            EXPECT_NE(e.path().filename().string().front(), '-') << e.path();
    }
}

TEST_F(SharedFolder, FolderNameInManifestNamesIsCleanedAndBounded) {
    const struct {
        const char* label;
        std::string name;
        std::string inManifest;  // "" : only bounded
    } cases[] = {
        {"230 bytes", std::string(230, 'f'), std::string(64, 'f')},
        {"control character", "Day\001One", "Day_One"},
        {"invalid UTF-8", "Caf\xe9", "Caf_"},
        {"markup", "A<&>B", "A___B"},
        {"long UTF-8", [] {
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += "\xc3\xa9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 32; ++i)
                 s += "\xc3\xa9";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = dir_ + "/" + c.name;
        fs::create_directories(folder);
        write_text(folder + "/take.cine", "frames");
        std::string error;
        mhl::Generation g;
        ASSERT_TRUE(g.begin(folder, mhl::Creator{}, 1765600000, error)) << error;
        ASSERT_TRUE(g.add(record_of(folder, "take.cine"), error)) << error;
        const std::string manifest = fs::path(g.manifestPath()).filename().string();
        EXPECT_LE(manifest.size() + 5, static_cast<size_t>(NAME_MAX));  // "." + ".tmp" too
        EXPECT_EQ(manifest, "0001_" + c.inManifest + "_2025-12-13_042640Z.mhl");
        mhl::History history;
        ASSERT_TRUE(mhl::read_history(folder, history, error)) << error;
        ASSERT_EQ(history.chain.size(), 1u);
        EXPECT_EQ(history.chain[0].path, manifest);
        EXPECT_TRUE(history.problems.empty()) << history.problems.front();
    }
}

TEST_F(SharedFolder, RecordedPathThroughASymbolicLinkIsNotFollowed) {
    const std::string folder = dir_ + "/A001";
    fs::create_directories(folder + "/sub");
    write_text(folder + "/sub/notes.txt", "secret!");
    record(folder, "sub/notes.txt");
    // Someone replaces the recorded subfolder with a link to a folder outside, holding a
    // file of the recorded size.
    const std::string outside = dir_ + "/outside";
    fs::create_directories(outside);
    write_text(outside + "/notes.txt", "public!");
    fs::remove_all(folder + "/sub");
    fs::create_directory_symlink(outside, folder + "/sub");

    mhl::FolderCheck check;
    std::string error;
    ASSERT_TRUE(mhl::check_folder(folder, check, error)) << error;
    EXPECT_TRUE(check.verified.empty());
    EXPECT_TRUE(check.changed.empty()) << check.changed.front();  // nothing read through it
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_EQ(check.problems[0], "sub/notes.txt: recorded path passes through a symbolic link");
    // The link itself is named as it stands in the folder.
    ASSERT_EQ(check.unlisted.size(), 1u);
    EXPECT_EQ(check.unlisted[0], "sub");
}

TEST_F(SharedFolder, VerifyLooksNoHigherThanTheFoldersNamed) {
    // A history planted in a folder above the destination (as in /tmp) records the file.
    const std::string top = dir_ + "/shared";
    const std::string destination = top + "/mine";
    fs::create_directories(destination + "/day1");
    write_text(destination + "/day1/take.cine", "frames");
    fs::create_directories(top + "/mine");
    record(top, "mine/day1/take.cine");
    EXPECT_FALSE(reelbay::recorded_hash(destination + "/day1/take.cine").has_value());

    // A destination root of ours above the file, named in the path, is asked.
    record(destination, "day1/take.cine");
    reelbay::OffloadRecord offloads;
    std::string error;
    ASSERT_TRUE(offloads.load(destination, error)) << error;
    reelbay::OffloadEntry entry;
    entry.file = "other.cine";
    ASSERT_TRUE(offloads.append(entry, error)) << error;
    const auto found = reelbay::recorded_hash(destination + "/day1/take.cine");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->historyFolder, destination);
    EXPECT_EQ(found->relativePath, "day1/take.cine");

    // Named from inside its folder, the file's own folder is the only one named.
    const fs::path before = fs::current_path();
    fs::current_path(destination + "/day1");
    const auto fromInside = reelbay::recorded_hash("take.cine");
    fs::current_path(before);
    EXPECT_FALSE(fromInside.has_value());

    // The file's own folder is always asked.
    record(destination + "/day1", "take.cine");
    const auto own = reelbay::recorded_hash(destination + "/day1/take.cine");
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->historyFolder, destination + "/day1");
}

}  // namespace
