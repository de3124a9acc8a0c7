// The bash completion offers exactly the options each command's help describes.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/run_cli.h"
#include "support/station_process.h"

namespace {

// Checks that the bash completion script offers each command named in reelbay-cli --help and, for
// each command, exactly the options that command's help text shows, plus --help. complete runs the
// script in a child bash and returns its COMPREPLY, one word per line. words_of turns that output,
// or a help text, into the set of every match of a pattern. Duplicates and order therefore drop
// out, and both sides compare as sets.
std::set<std::string> words_of(const std::string& text, const std::regex& pattern) {
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        out.insert(it->str());
    }
    return out;
}

// What the completion script offers after "reelbay-cli <words>".
std::string complete(const std::string& words, int cword) {
    // Simulates bash's completion state: COMP_WORDS holds the program name and the typed words,
    // and COMP_CWORD the index being completed. So complete("''", 1) asks what an empty second
    // word may become, which is the command names.
    const std::string script = std::string("source '") + REELBAY_SOURCE_DIR +
                               "/cli/completion/reelbay-cli'; COMP_WORDS=(reelbay-cli " + words +
                               "); COMP_CWORD=" + std::to_string(cword) +
                               "; _reelbay_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const testsupport::PipedChild child = testsupport::spawn_piped({"bash", "-c", script});
    // A failed spawn yields empty output, which the test's set comparisons then report as missing
    // words.
    if (child.pid < 0) return {};
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(child.outFd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(child.outFd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return out;
}

TEST(CliCompletion, OffersWhatTheHelpDescribes) {
    const std::regex option("--[a-z][a-z-]*(=json)?");
    const clitest::CliResult overview = clitest::run_cli({"--help"});
    const std::regex command("\n  ([a-z]+) ");
    std::set<std::string> commands;
    for (auto it = std::sregex_iterator(overview.out.begin(), overview.out.end(), command);
         it != std::sregex_iterator(); ++it) {
        commands.insert((*it)[1].str());
    }
    ASSERT_EQ(commands.size(), 10u) << overview.out;

    std::set<std::string> offered = words_of(complete("''", 1), std::regex("[a-z-]+"));
    for (const std::string& c : commands) {
        EXPECT_EQ(offered.count(c), 1u) << c;
    }
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        const clitest::CliResult help = clitest::run_cli({c, "--help"});
        std::set<std::string> described = words_of(help.out, option);
        described.insert("--help");
        EXPECT_EQ(words_of(complete(c + " --", 2), option), described);
    }
}

}  // namespace
