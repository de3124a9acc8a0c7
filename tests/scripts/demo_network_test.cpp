// The demo's private network (scripts/demo_network.sh): built and removed as root, every
// time inside a throwaway network namespace of the test's own (unshare --net), so the
// "host" end of the pair never reaches this machine's namespace. Removing it must be
// quiet, leave nothing behind, and cope with whatever a previous run left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ScriptRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs BODY in bash, in a new network namespace, with the demo's network functions loaded
// under names unique to this test.
ScriptRun inScratchNamespace(const std::string& netns, const std::string& body) {
    const fs::path dir = fs::temp_directory_path() / ("demo-network-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "body.sh";
    std::ofstream(script) << "set -u\nip link set lo up\n"
                          << "export REELBAY_DEMO_NETNS=" << netns << " REELBAY_DEMO_HOST_IF=rbdt"
                          << getpid() % 100000 << "h REELBAY_DEMO_STATION_IF=rbdt"
                          << getpid() % 100000 << "s\n"
                          << ". '" << REELBAY_SOURCE_DIR << "/scripts/demo_network.sh'\n"
                          << body << "\n";
    const std::string command = "unshare --net bash '" + script.string() + "' >'" +
                                (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    ScriptRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readText(dir / "out");
    run.err = readText(dir / "err");
    fs::remove_all(dir);
    return run;
}

class DemoNetwork : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        if (std::system("unshare --net true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "network namespaces unavailable";
    }
    void TearDown() override {
        std::error_code ec;
        if (fs::exists("/run/netns/" + netns, ec))  // never leave one behind for others
            std::system(
                ("ip netns del " + netns + " 2>/dev/null; rm -f /run/netns/" + netns).c_str());
    }
    // Runs BODY; it must succeed without a word on stderr and print OUT.
    void expectQuiet(const std::string& body, const std::string& out) {
        const ScriptRun run = inScratchNamespace(netns, body);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, out);
    }
    const std::string netns = "rbdemotest" + std::to_string(getpid());
};

TEST_F(DemoNetwork, RemovingItIsQuietAndLeavesNothingWhateverState) {
    struct Case {
        const char* name;
        const char* before;  // what is there when the demo ends
    };
    const Case cases[] = {
        {"the whole network", "demo_network_up"},
        {"the network with a station still running in it",
         "demo_network_up\nip netns exec \"$demo_netns\" sleep 60 &\nsleep 0.2"},
        {"only the namespace", "ip netns add \"$demo_netns\""},
        {"a name file without its namespace",
         "mkdir -p /run/netns && touch \"/run/netns/$demo_netns\""},
        {"nothing at all", ":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectQuiet(std::string(c.before) +
                        "\ndemo_network_down\ndemo_network_down\n"
                        "ip link show dev \"$demo_host_if\" >/dev/null 2>&1 && echo link left\n"
                        "[ -e \"/run/netns/$demo_netns\" ] && echo namespace left\n"
                        "exit 0",
                    "");
        TearDown();
    }
}

TEST_F(DemoNetwork, BuildingItGivesTheStationItsAddressBehindThePair) {
    // Built twice in a row (a previous run's leftovers): each end with its address.
    expectQuiet(
        "demo_network_up\ndemo_network_up\n"
        "ip -br addr show dev \"$demo_host_if\" | awk '{print $3}'\n"
        "ip -n \"$demo_netns\" -br addr show dev \"$demo_station_if\" | awk '{print $3}'\n"
        "demo_network_down",
        "198.18.7.1/24\n198.18.7.2/24\n");
}

}  // namespace
