// Hash list histories on real folders: manifests and chain files that the published
// schemas accept, names XML must escape or cannot carry, later runs adding generations,
// a folder checked against its history after files or manifests were changed, and one
// destination of an offload run recording its copies in both its history and its record.
#include "mhl/history.h"
#include "mhl/history_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "cine/checksum.h"
#include "support/station_process.h"
#include "support/xml_schema.h"

namespace {

namespace fs = std::filesystem;
using mhltest::read_text;
using mhltest::record_of;
using mhltest::write_text;

// The published schemas (MIT licence), kept beside this test.
std::string schema_dir() {
    // An empty result means the schemas are absent, and the schema test then skips itself.
    const std::string dir = std::string(REELBAY_SOURCE_DIR) + "/tests/mhl/schemas";
    return fs::exists(dir + "/ASCMHL.xsd") ? dir : std::string();
}

using testsupport::xml_schema_errors;

// The station model holds <, >, & and double quotes, so any manifest naming it must escape all
// four. ReadBackGivesWhatWasRecorded looks for the escaped form.
mhl::Creator station_creator() {
    mhl::Creator c;
    c.version = "1.2.3";
    c.stationModel = "CineStation <IV> & \"friends\"";
    c.stationSerial = 4242;
    c.magazine = "MAG-0007";
    return c;
}

// Manifest names begin with a zero-padded generation number, so after sorting [0] is the first
// generation and [1] the second.
std::vector<std::string> manifests_of(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder + "/ascmhl")) {
        if (e.path().extension() == ".mhl") found.push_back(e.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Each test gets a new temporary directory. The offloaded folder is named A001, and that name
// shows up in the manifest file names.
class History : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testsupport::make_temp_dir("mhl-history");
        folder_ = dir_ + "/A001";
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Two runs: the first records two takes, the second one more.
    void two_runs() {
        // These names contain XML special characters and UTF-8, which puts both escaping and
        // round-trip reading to the test.
        write_text(folder_ + "/A & B <1>.cine", std::string(100000, 'a'));
        write_text(folder_ + "/Take \xc3\xa9t\xc3\xa9.cine", std::string(5000, 'b'));
        std::string error;
        mhl::Generation first;
        ASSERT_TRUE(first.begin(folder_, station_creator(), 1765600000, error)) << error;
        ASSERT_TRUE(first.add(record_of(folder_, "A & B <1>.cine"), error)) << error;
        ASSERT_TRUE(first.add(
            record_of(folder_, "Take \xc3\xa9t\xc3\xa9.cine", cine::HashKind::Md5), error))
            << error;
        // The second run records a file in a subfolder, so its relative path contains '/'.
        fs::create_directories(folder_ + "/sub");
        write_text(folder_ + "/sub/later.cine", "later");
        mhl::Generation second;
        ASSERT_TRUE(second.begin(folder_, station_creator(), 1765603600, error)) << error;
        // begin found the first generation on disk, so this one is numbered 2.
        EXPECT_EQ(second.number(), 2);
        ASSERT_TRUE(second.add(record_of(folder_, "sub/later.cine", cine::HashKind::Xxh128), error))
            << error;
    }

    std::string dir_, folder_;
};

TEST_F(History, ManifestsAndChainValidateAgainstTheSchemas) {
    const std::string schemas = schema_dir();
    if (schemas.empty()) GTEST_SKIP() << "hash list schemas not found";
    if (std::system("command -v xmllint >/dev/null") != 0) GTEST_SKIP() << "xmllint missing";
    two_runs();
    const auto manifests = manifests_of(folder_);
    ASSERT_EQ(manifests.size(), 2u);
    // Each name is the generation number, then the folder name, then the time given to begin. The
    // second run started 3600 seconds later, and its time of day is one hour later.
    EXPECT_EQ(fs::path(manifests[0]).filename(), "0001_A001_2025-12-13_042640Z.mhl");
    EXPECT_EQ(fs::path(manifests[1]).filename(), "0002_A001_2025-12-13_052640Z.mhl");
    for (const std::string& m : manifests)
        EXPECT_EQ(xml_schema_errors(schemas + "/ASCMHL.xsd", m), "") << m;
    // The chain file in ascmhl must pass the directory schema as well.
    EXPECT_EQ(xml_schema_errors(schemas + "/ASCMHLDirectory__combined.xsd",
                                folder_ + "/ascmhl/ascmhl_chain.xml"),
              "");
    // No temporary files are left behind.
    for (const auto& e : fs::directory_iterator(folder_ + "/ascmhl"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(History, ReadBackGivesWhatWasRecorded) {
    two_runs();
    mhl::History history;
    std::string error;
    // Records come back in recording order across both generations, each with its own hash kind.
    ASSERT_TRUE(mhl::read_history(folder_, history, error)) << error;
    EXPECT_TRUE(history.problems.empty()) << history.problems.front();
    ASSERT_EQ(history.chain.size(), 2u);
    EXPECT_EQ(history.chain[0].sequence, 1);
    EXPECT_EQ(history.chain[1].sequence, 2);
    ASSERT_EQ(history.records.size(), 3u);
    EXPECT_EQ(history.records[0].path, "A & B <1>.cine");
    EXPECT_EQ(history.records[0].size, 100000u);
    EXPECT_EQ(history.records[1].path, "Take \xc3\xa9t\xc3\xa9.cine");
    EXPECT_EQ(history.records[1].kind, cine::HashKind::Md5);
    EXPECT_EQ(history.records[2].path, "sub/later.cine");
    EXPECT_EQ(history.records[2].kind, cine::HashKind::Xxh128);
    EXPECT_EQ(history.records[2].hash,
              record_of(folder_, "sub/later.cine", cine::HashKind::Xxh128).hash);
    // The station is named in the manifest.
    const std::string text = read_text(manifests_of(folder_)[0]);
    EXPECT_NE(text.find("serial=\"4242\""), std::string::npos);
    EXPECT_NE(text.find("MAG-0007"), std::string::npos);
    // The model appears only in its escaped form, with all four special characters replaced.
    EXPECT_NE(text.find("CineStation &lt;IV&gt; &amp; &quot;friends&quot;"), std::string::npos);
}

TEST_F(History, NamesAHashListCannotHold) {
    std::string error;
    mhl::Generation g;
    ASSERT_TRUE(g.begin(folder_, station_creator(), 1765600000, error)) << error;
    // Each of these is refused by add: a parent reference, an absolute path, a "." component, a
    // control character, invalid UTF-8 and an empty path.
    for (const std::string& name :
         {std::string("../outside.cine"), std::string("/abs.cine"), std::string("a/./b"),
          std::string("bell\x07.cine"), std::string("bad\xff utf8.cine"), std::string("")}) {
        mhl::FileRecord r;
        r.path = name;
        r.hash = "00";
        EXPECT_FALSE(g.add(r, error)) << name;
    }
    // begin alone writes no chain file. With every add refused, the folder has no history at all.
    EXPECT_FALSE(fs::exists(folder_ + "/ascmhl/ascmhl_chain.xml"))
        << "nothing recorded: nothing written";
}

// The five XML special characters become entities and a tab becomes a numeric reference. Invalid
// UTF-8 or an embedded NUL makes xml_escape return false, and the output is checked only when it
// succeeds.
TEST(XmlEscape, Table) {
    const struct {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"plain", true, "plain"},
        {"a&b<c>d\"e'f", true, "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"tab\there", true, "tab&#9;here"},
        {"\xe2\x82\xac euro", true, "\xe2\x82\xac euro"},
        {"\xc0\xaf overlong", false, ""},
        {"\xed\xa0\x80 surrogate", false, ""},
        {"cut \xe2\x82", false, ""},
        {std::string("nul\0x", 5), false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(mhl::xml_escape(c.in, out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

// After the offload, the folder is changed in each way a crew meets; the check names it.
TEST_F(History, CheckFindsChangedMissingUnlistedAndAlteredManifests) {
    const struct {
        const char* name;
        std::function<void(const std::string& folder)> change;
        std::size_t changed, missing, unlisted, problems;
    } cases[] = {
        {"untouched", [](const std::string&) {}, 0, 0, 0, 0},
        {"one byte flipped",
         [](const std::string& f) {
             // One byte at offset 4321 of the 100000-byte file is overwritten. The size stays the
             // same, so only the hash shows the change.
             std::fstream s(f + "/A & B <1>.cine", std::ios::in | std::ios::out | std::ios::binary);
             s.seekp(4321);
             s.put('Z');
         },
         1, 0, 0, 0},
        {"file cut short", [](const std::string& f) { fs::resize_file(f + "/sub/later.cine", 2); },
         1, 0, 0, 0},
        {"file deleted", [](const std::string& f) { fs::remove(f + "/sub/later.cine"); }, 0, 1, 0,
         0},
        {"file added",
         [](const std::string& f) {
             // Only stray.txt is counted as unlisted. The expected count of 1 shows that a file
             // ending in ".part" is left out.
             write_text(f + "/stray.txt", "x");
             write_text(f + "/something.cine.part", "ignored");
         },
         0, 0, 1, 0},
        {"manifest edited",
         [](const std::string& f) {
             // Changing the first manifest's text counts as exactly one problem. The recorded
             // files still verify.
             const std::string m = manifests_of(f)[0];
             std::string text = read_text(m);
             text.replace(text.find("MAG-0007"), 8, "MAG-0008");
             write_text(m, text);
         },
         0, 0, 0, 1},
        {"manifest deleted", [](const std::string& f) { fs::remove(manifests_of(f)[1]); }, 0, 0, 1,
         1},
    };
    // Each case rebuilds the folder and both generations from scratch, so the changes never add
    // up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        two_runs();
        c.change(folder_);
        mhl::FolderCheck check;
        std::string error;
        ASSERT_TRUE(mhl::check_folder(folder_, check, error)) << error;
        EXPECT_EQ(check.changed.size(), c.changed);
        EXPECT_EQ(check.missing.size(), c.missing);
        EXPECT_EQ(check.unlisted.size(), c.unlisted);
        EXPECT_EQ(check.problems.size(), c.problems)
            << (check.problems.empty() ? "" : check.problems.front());
        // In every row, clean() is true exactly when all four lists are empty.
        EXPECT_EQ(check.clean(), c.changed + c.missing + c.unlisted + c.problems == 0);
        // Every recorded file ends up verified, changed or missing: three records normally, two
        // once the second manifest is gone.
        EXPECT_EQ(check.verified.size() + check.changed.size() + check.missing.size(),
                  c.name == std::string("manifest deleted") ? 2u : 3u);
    }
}

TEST_F(History, FolderWithoutHistory) {
    mhl::FolderCheck check;
    std::string error;
    // A folder with no ascmhl history makes check_folder fail, with the reason in error, instead
    // of reporting an empty check.
    EXPECT_FALSE(mhl::check_folder(folder_, check, error));
    EXPECT_NE(error.find("no hash list history"), std::string::npos) << error;
}

// A manifest from another tool naming a path outside the folder is not followed.
TEST_F(History, ForeignManifestLeadingOutside) {
    fs::create_directories(folder_ + "/ascmhl");
    // This manifest comes from another tool and records a path that climbs two levels above the
    // folder.
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" "
        "xmlns=\"urn:ASC:MHL:v2.0\"><creatorinfo><creationdate>2020-01-01T00:00:00Z"
        "</creationdate><hostname>h</hostname><tool>t</tool></creatorinfo><processinfo>"
        "<process>in-place</process></processinfo><hashes><hash><path size=\"4\">../../etc/"
        "passwd</path><xxh64 action=\"original\">0000000000000000</xxh64></hash></hashes>"
        "</hashlist>\n";
    write_text(folder_ + "/ascmhl/0001_A001_2020-01-01_000000Z.mhl", manifest);
    // The chain's c4 is computed over these exact manifest bytes. The manifest itself is therefore
    // accepted, and only its outside path is reported.
    write_text(folder_ + "/ascmhl/ascmhl_chain.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory "
               "xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"><hashlist sequencenr=\"1\"><path>"
               "0001_A001_2020-01-01_000000Z.mhl</path><c4>" +
                   cine::c4_id(manifest.data(), manifest.size()) +
                   "</c4></hashlist></ascmhldirectory>\n");
    mhl::FolderCheck check;
    std::string error;
    ASSERT_TRUE(mhl::check_folder(folder_, check, error)) << error;
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_NE(check.problems[0].find("outside"), std::string::npos);
    // A path outside the folder is reported as a problem only. It is neither looked for nor
    // counted as missing or verified.
    EXPECT_TRUE(check.missing.empty());
    EXPECT_TRUE(check.verified.empty());
}

// A folder with a file big enough for progress inside it (sparse: written in no time), in
// history order: small.cine, big.cine, sub/later.cine, gone.cine (deleted after recording)
// and resized.cine (cut after recording). Only the first three are read.
class FolderCheckProgress : public testing::Test {
  protected:
    // Made to 150 MiB with resize_file, so the file is sparse and costs no time to write.
    static constexpr uint64_t kBig = 150ull * 1024 * 1024;
    void SetUp() override {
        folder_ = testsupport::make_temp_dir("mhl-progress");
        write_text(folder_ + "/small.cine", std::string(3000, 's'));
        { std::ofstream(folder_ + "/big.cine") << "big"; }
        fs::resize_file(folder_ + "/big.cine", kBig);
        fs::create_directories(folder_ + "/sub");
        write_text(folder_ + "/sub/later.cine", "later");
        write_text(folder_ + "/gone.cine", "gone");
        write_text(folder_ + "/resized.cine", "resized");
        std::string error;
        mhl::Generation g;
        ASSERT_TRUE(g.begin(folder_, station_creator(), 1765600000, error)) << error;
        // Recording order fixes the order of checking. This is the order that verified and the
        // progress events must follow.
        for (const char* f :
             {"small.cine", "big.cine", "sub/later.cine", "gone.cine", "resized.cine"})
            ASSERT_TRUE(g.add(record_of(folder_, f), error)) << error;
        fs::remove(folder_ + "/gone.cine");
        // Both changes come after recording. gone.cine becomes missing, and resized.cine becomes
        // changed without being read.
        fs::resize_file(folder_ + "/resized.cine", 2);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string folder_;
    const std::vector<std::string> read_ = {"small.cine", "big.cine", "sub/later.cine"};
    // 3000 + kBig + 5 covers only the three files that are read. resized.cine's bytes are not part
    // of the total.
    const uint64_t total_ = 3000 + kBig + 5;
};

TEST_F(FolderCheckProgress, EveryReadFileOnceEndingAtTheFolderTotal) {
    std::vector<reelbay::FolderCheckProgress> events;
    reelbay::FolderCheckOptions options;
    options.progress = [&](const reelbay::FolderCheckProgress& p) { events.push_back(p); };
    reelbay::FolderCheck check;
    std::string error;
    ASSERT_TRUE(reelbay::check_folder(folder_, options, check, error)) << error;
    EXPECT_EQ(check.verified, read_);
    EXPECT_EQ(check.missing, std::vector<std::string>{"gone.cine"});
    EXPECT_EQ(check.changed.size(), 1u);
    EXPECT_FALSE(check.stopped);

    ASSERT_FALSE(events.empty());
    std::vector<std::string> files;  // each file's run of events, in order
    uint64_t folderDone = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        SCOPED_TRACE(e.file + " event " + std::to_string(i));
        EXPECT_EQ(e.fileCount, 3u);
        EXPECT_EQ(e.folderBytes, total_);
        // A change of file name starts a new run of events, and each run must start at byte 0.
        if (files.empty() || files.back() != e.file) {
            files.push_back(e.file);
            EXPECT_EQ(e.fileBytesDone, 0u) << "a file begins at 0";
        } else {
            EXPECT_GE(e.fileBytesDone, events[i - 1].fileBytesDone);
        }
        // fileIndex counts only the files that are read, so it follows the position of the run.
        EXPECT_EQ(e.fileIndex, files.size() - 1);
        EXPECT_LE(e.fileBytesDone, e.fileBytes);
        EXPECT_GE(e.folderBytesDone, folderDone);
        folderDone = e.folderBytesDone;
        const bool lastOfFile = i + 1 == events.size() || events[i + 1].file != e.file;
        if (lastOfFile) {
            EXPECT_EQ(e.fileBytesDone, e.fileBytes) << "a file ends complete";
        }
    }
    EXPECT_EQ(files, read_);
    EXPECT_EQ(events.back().folderBytesDone, total_);
    // The big file reports inside it, but every 64 MiB, not every read.
    const auto big = std::count_if(events.begin(), events.end(),
                                   [](const auto& e) { return e.file == "big.cine"; });
    EXPECT_GE(big, 3);
    EXPECT_LE(big, 2 + static_cast<long>(kBig / (64ull * 1024 * 1024)));

    // The plain call checks the same.
    reelbay::FolderCheck plain;
    // The overload without options must reach the same results.
    ASSERT_TRUE(reelbay::check_folder(folder_, plain, error)) << error;
    EXPECT_EQ(plain.verified, check.verified);
    EXPECT_EQ(plain.changed, check.changed);
}

// A stop before the first read or inside the big file: the check ends there, says it was
// stopped and is not clean, and lists nothing it did not read.
TEST_F(FolderCheckProgress, StopEndsTheCheckEarly) {
    struct Case {
        const char* name;
        bool stopInsideBig;
        std::vector<std::string> verified;
    };
    const Case cases[] = {{"at once", false, {}}, {"inside big.cine", true, {"small.cine"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For "at once" the stop is asked for before any read. For the other case it is set by the
        // progress callback.
        bool stop = !c.stopInsideBig;
        std::vector<reelbay::FolderCheckProgress> events;
        reelbay::FolderCheckOptions options;
        options.progress = [&](const reelbay::FolderCheckProgress& p) {
            events.push_back(p);
            // The first big.cine event with bytes done asks for the stop, so it takes effect
            // partway through that file.
            if (p.file == "big.cine" && p.fileBytesDone > 0) stop = true;
        };
        int asked = 0;
        // asked counts how often the check polls for a stop. Its total is compared with the number
        // of progress events.
        options.stopRequested = [&] {
            ++asked;
            return stop;
        };
        reelbay::FolderCheck check;
        std::string error;
        ASSERT_TRUE(reelbay::check_folder(folder_, options, check, error)) << error;
        EXPECT_TRUE(check.stopped);
        EXPECT_FALSE(check.clean());
        EXPECT_EQ(check.verified, c.verified);
        for (const std::string& changed : check.changed)
            EXPECT_EQ(changed.find("big.cine"), std::string::npos) << changed;
        EXPECT_TRUE(check.unlisted.empty()) << "the folder was not walked";
        if (c.stopInsideBig) {
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().file, "big.cine");
            EXPECT_LT(events.back().fileBytesDone, events.back().fileBytes);
            // Asked before every read: far more often than progress is reported.
            EXPECT_GT(asked, static_cast<int>(events.size()));
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

// The take identity both front ends build: the station's serial and magazine when there is
// a station summary, the camera's serial otherwise.
TEST(TakeIdentity, FromTheCatalogueRecord) {
    // Only the fields the identity copies are set. The trigger time and frame range pass through
    // unchanged.
    PhantomClipDetails details{};
    details.triggerSecs = 1714055527;
    details.firstFrame = -5;
    details.lastFrame = 40;
    details.serial = 77;
    PhantomStationInfo station{};
    station.serial = 4242;
    std::snprintf(station.magId, sizeof station.magId, "MAG-0007");
    // With a station summary, the serial 4242 and magazine come from the station and replace the
    // camera serial 77.
    const reelbay::TakeIdentity withStation =
        reelbay::take_identity("Burst_Take03.cine", details, 123456789, &station);
    EXPECT_EQ(withStation, (reelbay::TakeIdentity{4242, "MAG-0007", "Burst_Take03.cine", 1714055527,
                                                  -5, 40, 123456789}));
    const reelbay::TakeIdentity without =
        reelbay::take_identity("Burst_Take03.cine", details, 123456789, nullptr);
    // Without a summary, the camera's serial is used and the magazine is empty.
    EXPECT_EQ(without.stationSerial, 77);
    EXPECT_EQ(without.magazine, "");
}

TEST_F(History, OffloadDestinationRecordsHistoryThenRecord) {
    reelbay::HashListCreator creator{"1.2.3", "CineStation IV", 4242, "MAG-0007"};
    const reelbay::TakeIdentity take{4242, "MAG-0007", "A.cine", 1714055527, 0, 11, 5000};
    const reelbay::TakeIdentity other{4242, "MAG-0007", "B.cine", 1714055527, 0, 11, 5000};
    PhantomClipDetails details{};
    details.squeeze = 1.5;
    details.viewWidth = 256;
    write_text(folder_ + "/A.cine", std::string(5000, 'a'));
    std::string error, hash;
    ASSERT_TRUE(reelbay::hash_file(folder_ + "/A.cine", reelbay::HashKind::Xxh64, hash, error));
    {
        reelbay::OffloadDestination dest(folder_, creator, 1765600000);
        ASSERT_TRUE(dest.open(error)) << error;
        // find gives nullptr for a take that has not been recorded.
        EXPECT_EQ(dest.find(take), nullptr);
        ASSERT_TRUE(
            dest.record_copy(take, details, "A.cine", reelbay::HashKind::Xxh64, hash, true, error))
            << error;
        EXPECT_TRUE(dest.holds_verified(take));
        EXPECT_FALSE(dest.holds_verified(other));
        // A copy whose file is not there: nothing goes into the record.
        EXPECT_FALSE(dest.record_copy(other, details, "gone.cine", reelbay::HashKind::Xxh64, hash,
                                      true, error));
        EXPECT_EQ(error.rfind("saved, but its checksum could not be recorded: ", 0), 0u) << error;
    }
    // A later run reads what this one recorded; the history lists the file with its hash.
    reelbay::OffloadDestination later(folder_, creator, 1765603600);
    ASSERT_TRUE(later.open(error)) << error;
    ASSERT_EQ(later.record().entries().size(), 1u);
    const reelbay::OffloadEntry& entry = later.record().entries()[0];
    EXPECT_EQ(entry.take, take);
    EXPECT_EQ(entry.file, "A.cine");
    EXPECT_EQ(entry.hash, hash);
    EXPECT_TRUE(entry.verified);
    EXPECT_EQ(entry.squeeze, 1.5);
    EXPECT_EQ(entry.viewWidth, 256);
    const auto recorded = reelbay::recorded_hash(folder_ + "/A.cine");
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->hash, hash);
    reelbay::FolderCheck check;
    ASSERT_TRUE(reelbay::check_folder(folder_, check, error)) << error;
    // The history lists only A.cine, and the failed copy left nothing behind, so the check is
    // clean.
    EXPECT_TRUE(check.clean());

    // A record that cannot be written: the copy is in the history but does not count.
    fs::remove(folder_ + "/" + reelbay::OffloadRecord::kFileName);
    // A directory under the record's file name makes the record impossible to write. The copy then
    // reaches the history but is not counted.
    fs::create_directories(folder_ + "/" + reelbay::OffloadRecord::kFileName);
    write_text(folder_ + "/B.cine", std::string(5000, 'b'));
    ASSERT_TRUE(reelbay::hash_file(folder_ + "/B.cine", reelbay::HashKind::Xxh64, hash, error));
    EXPECT_FALSE(
        later.record_copy(other, details, "B.cine", reelbay::HashKind::Xxh64, hash, true, error));
    // Each prefix marks a different stage that failed: the checksum or the offload record.
    EXPECT_EQ(error.rfind("saved, but the offload record could not be written: ", 0), 0u) << error;
    EXPECT_FALSE(later.holds_verified(other));
}

}  // namespace
