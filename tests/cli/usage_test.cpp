// reelbay-cli without a station: exit statuses and streams of every command's usage,
// help and version, the same everywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_cli.h"

namespace {

using clitest::CliResult;
using clitest::run_cli;

// An empty interface list, as in the list tests, so no command run here can search a network.
const std::vector<std::string> kNoInterfaces = {"REELBAY_INTERFACES="};
// The commands covered. VersionAndOverview also requires each of them to appear in the top-level
// help.
const char* const kCommands[] = {"list",  "download", "discover", "thumbnail",
                                 "frame", "info",     "verify",   "status", "report"};

TEST(CliUsage, EveryCommandHasHelpAndRefusesUnknownOptions) {
    for (const char* command : kCommands) {
        SCOPED_TRACE(command);
        for (const char* help : {"-h", "--help"}) {
            const CliResult r = run_cli({command, help}, kNoInterfaces);
            EXPECT_EQ(r.status, 0);
            // rfind(x, 0) == 0 means stdout begins with "usage: reelbay-cli <command>".
            EXPECT_EQ(r.out.rfind(std::string("usage: reelbay-cli ") + command, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
        const CliResult bad = run_cli({command, "--no-such-option"}, kNoInterfaces);
        // For an unknown long option the status is exactly 2, and the whole stderr text is pinned,
        // including the hint and the final LF.
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(bad.err, std::string("reelbay-cli ") + command +
                               ": unknown option --no-such-option (see 'reelbay-cli " + command +
                               " --help')\n");
        // Unknown short options must also exit with 2. Only the status is checked, and the stderr
        // is shown if the check fails.
        const CliResult shortOption = run_cli({command, "-q"}, kNoInterfaces);
        EXPECT_EQ(shortOption.status, 2) << shortOption.err;
    }
}

// Each case needs status 2, empty stdout and the fragment on stderr. The cases cover parsing
// errors (a missing or unwanted option value, a stray argument), required options per command, and
// the --quiet with --progress=json conflict.
TEST(CliUsage, UsageErrorsExitTwoOnStderr) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "usage: reelbay-cli COMMAND"},
        {{"bogus"}, "unknown command 'bogus'"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"list", "--station"}, "option --station needs a value"},
        {{"list", "--json=yes"}, "option --json takes no value"},
        {{"list", "stray"}, "unexpected argument 'stray'"},
        {{"download", "--all"}, "give a destination with --to DIR"},
        {{"download", "--to", "/tmp"}, "choose takes with --take or --all"},
        {{"download", "--all", "--to", "/tmp", "--quiet", "--progress=json"}, "not both"},
        {{"frame", "--frame", "1", "--out", "x.png"}, "choose the take with --take"},
        {{"frame", "--take", "0", "--out", "x.png"}, "choose the frame with --frame"},
        {{"frame", "--take", "0", "--frame", "1"}, "give the picture file with --out FILE"},
        {{"thumbnail", "--take", "0"}, "give the picture file with --out FILE"},
        {{"info"}, "give the FILE to read"},
        {{"verify", "a.cine", "b.cine"}, "unexpected argument 'b.cine'"},
        {{"discover", "--hint", "cinestation"}, "not an IPv4 address"},
    };
    for (const Case& c : cases) {
        const CliResult r = run_cli(c.args, kNoInterfaces);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(CliUsage, VersionAndOverview) {
    const CliResult version = run_cli({"--version"}, kNoInterfaces);
    EXPECT_EQ(version.status, 0);
    // REELBAY_PROJECT_VERSION, like REELBAY_CLI_BIN, is a macro supplied when the test is
    // compiled.
    EXPECT_EQ(version.out, std::string("reelbay-cli ") + REELBAY_PROJECT_VERSION + "\n");
    EXPECT_EQ(version.err, "");

    // The bare word "help" must behave like -h and --help.
    for (const char* help : {"-h", "--help", "help"}) {
        const CliResult r = run_cli({help}, kNoInterfaces);
        EXPECT_EQ(r.status, 0);
        for (const char* command : kCommands) {
            // Requiring two leading spaces and a trailing space means the command must stand as
            // its own word in the list, so "info" inside a longer word does not count.
            EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
        }
        EXPECT_EQ(r.out.find("clip"), std::string::npos) << r.out;  // one vocabulary: takes
    }
}

// The tool says "take", never "clip", in everything it can print about itself.
TEST(CliUsage, HelpTextsSayTake) {
    for (const char* command : kCommands) {
        const CliResult r = run_cli({command, "--help"}, kNoInterfaces);
        // The search is case-sensitive and runs over stdout only.
        EXPECT_EQ(r.out.find("clip"), std::string::npos) << command << ":\n" << r.out;
    }
}

}  // namespace
