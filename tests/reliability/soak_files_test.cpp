// The check at the end of scripts/soak.sh: every .cine file in REELBAY_SOAK_DIR against
// the take the station of REELBAY_SOAK_CONFIG serves, byte for byte. Skips when the soak
// did not ask for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "transfer/transfer_support.h"

namespace {

TEST(SoakFiles, EveryFileMatchesItsTake) {
    const char* dir = std::getenv("REELBAY_SOAK_DIR");
    const char* config = std::getenv("REELBAY_SOAK_CONFIG");
    if (!dir || !config) GTEST_SKIP() << "run by scripts/soak.sh";
    std::ifstream in(config);
    std::stringstream text;
    text << in.rdbuf();
    station::StationSpec spec;
    std::string error;
    ASSERT_TRUE(station::parse_station_config(text.str(), spec, error)) << error;

    // Files are "<name>_TakeNN.cine"; take names are "SoakNN" with NN = take number + 1.
    // (The offload's checksum history sits next to them.)
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ".cine") files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), spec.takes.size());
    for (size_t i = 0; i < spec.takes.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_Take%02zu.cine", spec.takes[i].name.c_str(), i + 1);
        const std::string path = std::string(dir) + "/" + name;
        SCOPED_TRACE(path);
        transfertest::expect_file_matches_take(path, spec, static_cast<int>(i), 12);
    }
}

}  // namespace
