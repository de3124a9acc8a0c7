// "Safe to erase" through reelbay-cli status: real offloads from the simulated station into
// folders on two tmpfs mounts (two drives) or one, read back or not, and copies damaged or
// narrowed to part of their take afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "cli/run_cli.h"
#include "transfer_support.h"

namespace {

using transfertest::ConfiguredStation;
using transfertest::SmallTmpfs;
using transfertest::take_section;

const std::vector<std::string> kEnv{"REELBAY_INTERFACES="};
// Room for the takes and the 1 GB the offload keeps free; a tmpfs uses only what is written.
const char kDriveSize[] = "1200m";

class EraseVerdict : public testing::Test {
  protected:
    void SetUp() override {
        if (!driveA_.mounted() || !driveB_.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs: " << driveA_.error();
        station_ = std::make_unique<ConfiguredStation>(take_section("Alpha", "64 x 32", -10, 39) +
                                                       take_section("Beta", "96 x 40", 0, 19));
    }
    clitest::CliResult download(std::vector<std::string> extra) {
        std::vector<std::string> args{"download", "--station", station_->process->address(),
                                      "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        return clitest::run_cli(args, kEnv);
    }
    clitest::CliResult status(const std::string& a, const std::string& b) {
        return clitest::run_cli(
            {"status", "--station", station_->process->address(), "--to", a, "--to", b}, kEnv);
    }
    SmallTmpfs driveA_{kDriveSize}, driveB_{kDriveSize};
    std::unique_ptr<ConfiguredStation> station_;
};

// A byte of the file changes, its size and modification time stay: only a read finds it.
void change_quietly(const std::string& path) {
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    transfertest::turn_a_bit_over(path);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(EraseVerdict, TwoDrivesAreSafeUntilACheckFindsACopyChanged) {
    const std::string a = driveA_.dir() + "/A001", b = driveB_.dir() + "/A001";
    ASSERT_EQ(download({"--all", "--to", a, "--to", b}).status, 0);
    EXPECT_NE(reelbay::drive_id(a), reelbay::drive_id(b));
    const auto safe = status(a, b);
    EXPECT_EQ(safe.status, 0) << safe.out << safe.err;
    EXPECT_NE(safe.out.find("Alpha_Take01.cine: safe: 2 verified copies on separate drives"),
              std::string::npos)
        << safe.out;
    EXPECT_NE(safe.out.find("Safe to erase: every take has 2 verified copies on separate drives"),
              std::string::npos)
        << safe.out;
    EXPECT_EQ(clitest::run_cli({"status", "--station", station_->process->address(), "--to", a,
                                "--copies", "1"},
                               kEnv)
                  .status,
              0);

    // Changed on the drive with its size and time kept: the verdict holds until verify
    // reads the file; from then on the copy no longer counts.
    change_quietly(b + "/Alpha_Take01.cine");
    EXPECT_EQ(status(a, b).status, 0);
    EXPECT_EQ(clitest::run_cli({"verify", b}, kEnv).status, 1);
    const auto found = status(a, b);
    EXPECT_EQ(found.status, 1);
    EXPECT_NE(found.out.find("Alpha_Take01.cine: not yet: 1 verified copy (" + b +
                             ": a check found it changed or missing)"),
              std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("Beta_Take02.cine: safe"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("Not yet: 1 take has 1 verified copy"), std::string::npos);
    // A new offload of the take (not skipped: the damaged copy is not "held") makes it safe.
    ASSERT_EQ(download({"--take", "0", "--to", b}).status, 0);
    EXPECT_EQ(status(a, b).status, 0);

    // A copy touched without a check: its time no longer matches the history.
    std::ofstream(a + "/Beta_Take02.cine", std::ios::app) << "x";
    const auto touched = status(a, b);
    EXPECT_EQ(touched.status, 1);
    EXPECT_NE(touched.out.find(a + ": changed since it was offloaded"), std::string::npos)
        << touched.out;
}

TEST_F(EraseVerdict, OneDriveNoReadBackAMissingTakeOrAPartOfATakeAreNotSafe) {
    // Both copies in two folders of one drive.
    {
        const std::string a = driveA_.dir() + "/one", b = driveA_.dir() + "/two";
        ASSERT_EQ(download({"--all", "--to", a, "--to", b}).status, 0);
        const auto r = status(a, b);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Alpha_Take01.cine: not yet: 1 verified copy (both copies are on "
                             "the same drive)"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Not yet: 2 takes have 1 verified copy (both copies are on the "
                             "same drive)"),
                  std::string::npos)
            << r.out;
    }
    // Written without reading back.
    {
        const std::string a = driveA_.dir() + "/fast", b = driveB_.dir() + "/fast";
        ASSERT_EQ(download({"--all", "--to", a, "--to", b, "--no-verify"}).status, 0);
        const auto r = status(a, b);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Beta_Take02.cine: not yet: no verified copy (" + a +
                             ": not read back; " + b + ": not read back)"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Not yet: 2 takes have none"), std::string::npos) << r.out;
    }
    // One take never offloaded; the other recorded as a part of its frames only.
    {
        const std::string a = driveA_.dir() + "/part", b = driveB_.dir() + "/part";
        ASSERT_EQ(download({"--take", "0", "--to", a, "--to", b}).status, 0);
        const std::string record = b + "/" + reelbay::OffloadRecord::kFileName;
        std::string text = transfertest::read_file(record);
        const auto whole = text.rfind("\twhole\n");
        ASSERT_NE(whole, std::string::npos) << text;
        text.replace(whole, 7, "\t0..9\n");
        std::ofstream(record, std::ios::trunc) << text;
        const auto r = status(a, b);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Alpha_Take01.cine: not yet: 1 verified copy (" + b +
                             ": holds frames 0 to 9 only)"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Beta_Take02.cine: not yet: no verified copy"), std::string::npos);
        EXPECT_NE(r.out.find("Not yet: 1 take has 1 verified copy; 1 take has none"),
                  std::string::npos)
            << r.out;
    }
}

TEST(EraseVerdictOptions, CopiesOutOfRangeIsAUsageError) {
    for (const char* copies : {"0", "4", "two"}) {
        const auto r = clitest::run_cli({"status", "--to", "/nonexistent", "--copies", copies}, kEnv);
        EXPECT_EQ(r.status, 2) << copies;
        EXPECT_NE(r.err.find("--copies takes a number from 1 to 3"), std::string::npos) << r.err;
    }
}

}  // namespace
