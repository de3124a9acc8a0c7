// reelbay-cli discover on loopback, with the interface inventory confined to nothing:
// the hint path, its misses, and the usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_cli.h"
#include "link/fake_station.h"

namespace {

// Runs reelbay-cli discover against fake stations that answer the model query, with
// REELBAY_INTERFACES set empty in the tool's environment, so no local interface is searched and
// only a --hint can find a station. A hint that answers with an accepted model is printed on
// stdout. Each miss case must instead exit non-zero, print nothing on stdout and write one stderr
// line containing its reason.
const std::vector<std::string> kNoInterfaces = {"REELBAY_INTERFACES="};

TEST(CliDiscover, HintThatIsAStationOnNoLocalSubnet) {
    linktest::FakeStation station(
        linktest::Replies{{"get info.model", {"model : \"Phantom VEO4K 990\"\n"}}});
    ASSERT_TRUE(station.ok());
    const auto r = clitest::run_cli({"discover", "--hint", station.address()}, kNoInterfaces);
    ASSERT_EQ(r.status, 0) << r.err;
    // The hint is reported even though it lies on no local subnet, since no interfaces are
    // searched at all.
    EXPECT_EQ(r.out, station.address() + " -\n");
}

struct MissCase {
    const char* label;
    std::vector<std::string> args;
    std::string reason;
};

class CliDiscoverMiss : public ::testing::TestWithParam<MissCase> {};

TEST_P(CliDiscoverMiss, ExitsNonZeroWithOneLine) {
    linktest::FakeStation other(
        linktest::Replies{{"get info.model", {"model : \"ARRI ALEXA 35\"\n"}}});
    std::vector<std::string> args = {"discover"};
    for (const auto& a : GetParam().args)
        args.push_back(a == "@other" ? other.address() : a);
    const auto r = clitest::run_cli(args, kNoInterfaces);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(clitest::line_count(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliDiscoverMiss,
    ::testing::Values(
        MissCase{"no_interfaces", {}, "no CineStation found (interfaces searched: none)"},
        MissCase{"hint_not_a_phantom", {"--hint", "@other"}, "no CineStation found"},
        MissCase{"hint_not_an_address", {"--hint", "cinestation"}, "not an IPv4 address"},
        MissCase{"stray_argument", {"now"}, "unexpected argument"},
        MissCase{"unknown_option", {"--sweep"}, "unknown option"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CliDiscover, Help) {
    const auto r = clitest::run_cli({"discover", "--help"}, kNoInterfaces);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: reelbay-cli discover [--hint ADDR]"), std::string::npos);
}

}  // namespace
