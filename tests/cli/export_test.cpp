// reelbay-cli export end to end: the files and lines it writes for a take and a folder of
// takes, its usage errors, and a stop by SIGINT that leaves only whole files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "cli/run_cli.h"
#include "export/export_files.h"

namespace {

using namespace exporttest;
using clitest::run_cli;

// Runs reelbay-cli export on takes written by write_take, then checks the files left in the --to
// folder, the stdout summary for each take, and the stderr progress or single error line. Frame
// files carry a signed frame number, so the default take's frames -5..5 become eleven names around
// frame 0. A folder argument exports each take in it and exits 1 when one fails. Mistakes visible
// in the arguments exit 2 and mistakes that depend on the files exit 1, both before the output
// folder exists. A SIGINT mid-export exits 130 and leaves no partial or hidden files.
TEST(CliExport, RangeAroundTheTriggerNamesFilesWithTheirSigns) {
    cinetest::TempDir dir("cli-export");
    ASSERT_TRUE(write_take(dir.file("Burst_Take04.cine"), TakeShape{}));
    const auto r = run_cli({"export", dir.file("Burst_Take04.cine"), "--to", dir.file("out"),
                            "--format", "dng", "--frames", "-5..5"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (int f = -5; f <= 5; ++f)
        expected.push_back(reelbay::export_frame_file_name("Burst_Take04", f, "dng"));
    expected.push_back("Burst_Take04_times.csv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.file("out")), expected);
    // Sorting puts '+' (0x2B) before '-' (0x2D), so the frame-0 file, written with a plus sign,
    // comes ahead of the negative frames.
    EXPECT_EQ(expected.front(), "Burst_Take04_f+000000.dng");
    EXPECT_EQ(r.out, "Burst_Take04.cine: 11 dng frames in " + dir.file("out") +
                         ", times in Burst_Take04_times.csv\n");
    // Progress goes to stderr and ends at the last frame, 5, as the eleventh of eleven.
    EXPECT_NE(r.err.find("Burst_Take04.cine: frame 5, 11 of 11 (100 %)"), std::string::npos)
        << r.err;
}

TEST(CliExport, AFolderExportsEveryTakeAndNamesTheOnesThatFail) {
    cinetest::TempDir dir("cli-folder");
    std::filesystem::create_directories(dir.file("takes"));
    TakeShape grey;
    grey.cfa = 0;
    ASSERT_TRUE(write_take(dir.file("takes/A.cine"), TakeShape{}));
    ASSERT_TRUE(write_take(dir.file("takes/B.cine"), grey));
    // C.cine has the take extension but not a take's content, so it is tried and fails; notes.txt
    // never appears on stdout.
    std::ofstream(dir.file("takes/C.cine")) << "not a take";
    std::ofstream(dir.file("takes/notes.txt")) << "not a take either";
    const auto r = run_cli({"export", dir.file("takes"), "--to", dir.file("out"), "--format", "png",
                            "--half", "--step", "5", "--no-times"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "A.cine: 3 png frames in " + dir.file("out") + "\nB.cine: 3 png frames in " +
                         dir.file("out") + "\n");
    EXPECT_NE(r.err.find("reelbay-cli export: C.cine: " + dir.file("takes/C.cine")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(names_in(dir.file("out")),
              (std::vector<std::string>{"A_f+000000.png", "A_f+000005.png", "A_f-000005.png",
                                        "B_f+000000.png", "B_f+000005.png", "B_f-000005.png"}));
}

struct UsageCase {
    std::vector<std::string> args;  // after "export FILE"
    int status;
    const char* error;
};

TEST(CliExport, SaysWhatIsWrongWithHowItWasCalled) {
    cinetest::TempDir dir("cli-usage");
    const std::string take = dir.file("Burst_Take04.cine");
    ASSERT_TRUE(write_take(take, TakeShape{}));
    std::ofstream(dir.file("plain")) << "x";
    // Status 2 marks a call that is wrong on its face. Status 1 marks one that fails only against
    // the take or the file system, such as a range outside -5..5 or a --to that names a plain
    // file.
    const UsageCase cases[] = {
        {{"--format", "dng"}, 2, "give the folder to write to with --to DIR"},
        {{"--to", dir.file("out")}, 2, "choose the format with --format"},
        {{"--to", dir.file("out"), "--format", "gif"}, 2, "--format must be dng, tiff"},
        {{"--to", dir.file("out"), "--format", "dng", "--step", "0"}, 2, "--step must be"},
        {{"--to", dir.file("out"), "--format", "mp4", "--rate", "fast"}, 2, "--rate must be"},
        {{"--to", dir.file("out"), "--format", "dng", "--frames", "0..20"},
         1,
         "frames 0..20 are outside Burst_Take04.cine's frames -5..5"},
        {{"--to", dir.file("plain"), "--format", "times"}, 1, "is not a folder"},
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> args = {"export", take};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_cli(args);
        EXPECT_EQ(r.status, c.status) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(clitest::line_count(r.err), 1) << r.err;
    }
    // Even the cases that passed the argument checks must not have created the output folder.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

TEST(CliExport, CtrlCLeavesOnlyWholeFiles) {
    cinetest::TempDir dir("cli-stop");
    TakeShape big;
    big.width = 512;
    big.height = 256;
    big.first = 0;
    big.count = 120;
    ASSERT_TRUE(write_take(dir.file("Big.cine"), big));
    const testsupport::PipedChild child =
        testsupport::spawn_piped({REELBAY_CLI_BIN, "export", dir.file("Big.cine"), "--to",
                                  dir.file("out"), "--format", "png16"},
                                 true);
    ASSERT_GE(child.pid, 0) << child.error;
    std::string out;
    char buffer[4096];
    ssize_t n;
    bool signalled = false;
    while ((n = read(child.outFd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
        // The interrupt is sent once, after the first frame's progress appears, so the export is
        // stopped partway through.
        if (!signalled && out.find(", 1 of 120") != std::string::npos) {
            kill(child.pid, SIGINT);
            signalled = true;
        }
    }
    close(child.outFd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    ASSERT_TRUE(signalled) << out;
    ASSERT_TRUE(WIFEXITED(status)) << out;
    // 130 is the shell convention for a process ended by SIGINT (128 + 2), returned here as a
    // normal exit.
    EXPECT_EQ(WEXITSTATUS(status), 130) << out;
    EXPECT_NE(out.find("(stopped)"), std::string::npos) << out;
    const std::vector<std::string> names = names_in(dir.file("out"));
    EXPECT_LT(names.size(), 120u);
    for (const std::string& name : names) {
        // A name starting with a dot counts as left behind, and every .png must decode with its
        // full 256 rows.
        EXPECT_NE(name[0], '.') << "left behind: " << name;
        if (name.ends_with(".png")) {
            PngPicture picture;
            EXPECT_TRUE(read_png(dir.file("out/" + name), picture)) << name;
            EXPECT_EQ(picture.height, 256u) << name;
        }
    }
}

}  // namespace
