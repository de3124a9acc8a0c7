// How a run names the files it saves: the catalogue's names by default, or a naming
// template filled with the take's values. Whatever the station or the user gives, the name
// stays one plain file name that still fits on a real file system with every suffix a run
// adds; a template the engine cannot fill is refused in words.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "ReelbayCore.hpp"
#include "link/take_name.h"
#include "support/station_process.h"

namespace {

// The longest thing a run makes of a name: "_N" for a name taken, and the checkpoint of
// its last part file (longer than ".verify-failed").
constexpr const char* kWorstSuffix = "_99999.cine.99.part.resume";

// Take "fc3" (Take04) named Burst on a Phantom v2640, triggered 2026-12-13 10:15:00 UTC.
reelbay::TakeRecord burst() {
    reelbay::TakeRecord take;
    take.index = 2;
    take.fileName = "Burst_Take04.cine";
    take.takeName = "Burst";
    take.stationName = "fc3";
    take.takeNumber = 3;
    take.details.triggerSecs = 1797156900;
    std::snprintf(take.details.cameraModel, sizeof take.details.cameraModel, "Phantom v2640");
    take.details.serial = 12345;
    take.details.firstFrame = -20;
    take.details.lastFrame = 179;
    return take;
}

reelbay::FileNaming naming(const std::string& nameTemplate, const std::string& reel = "A001") {
    reelbay::FileNaming n;
    n.nameTemplate = nameTemplate;
    n.details.reel = reel;
    n.details.production = "Night Harbour";
    PhantomStationInfo station{};
    std::snprintf(station.magId, sizeof station.magId, "CM512-0042");
    n.station = station;
    return n;
}

bool valid_utf8(const std::string& text) {
    return safe_take_name(text) == text;
}

class FileNaming : public testing::Test {
  protected:
    // Dates and times of day are local: the cases read them in UTC.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(FileNaming, TemplatesFilledWithTheTakesValues) {
    const std::string longReel(1000, 'r');
    std::string wideReel;  // 600 bytes of two-byte characters
    while (wideReel.size() < 600)
        wideReel += "\xc3\xa9";
    const struct {
        const char* label;
        std::string nameTemplate;
        std::string reel;
        bool range;         // frames 0..99 only
        std::string start;  // the name starts so (all of it when end is empty)
        std::string end;
    } cases[] = {
        {"default", "", "", false, "Burst_Take04.cine", ""},
        {"default range", "", "", true, "Burst_Take04_f0-99.cine", ""},
        {"reel and take", "{reel}_{take}", "A001", false, "A001_Take04.cine", ""},
        {"date camera name", "{date}_{camera}_{name}", "", false,
         "2026-12-13_Phantom v2640_Burst.cine", ""},
        {"every field", "{production} {magazine} {serial} {number} {time}", "", false,
         "Night Harbour CM512-0042 12345 04 101500.cine", ""},
        {"extension given", "{reel}_{take}.cine", "A001", false, "A001_Take04.cine", ""},
        {"range after the template", "{reel}_{take}", "A001", true, "A001_Take04_f0-99.cine", ""},
        {"slashes in the reel", "{reel}_{take}", "../../etc/passwd", false,
         "_.._etc_passwd_Take04.cine", ""},
        {"backslash and control", "{reel}-{take}", "a\\b\tc\x01", false, "a_bc-Take04.cine", ""},
        {"dots only after text", "x{reel}", "..", false, "x.cine", ""},
        {"very long reel", "{reel}_{take}", longReel, false, "rrrr", "r_Take04.cine"},
        {"very long reel and range", "{reel}_{take}", longReel, true, "rrrr",
         "r_Take04_f0-99.cine"},
        {"wide characters", "{take}_{reel}", wideReel, false, "Take04_\xc3\xa9", "\xc3\xa9.cine"},
    };
    const std::string dir = testsupport::make_temp_dir("naming");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reelbay::TakeRecord take = burst();
        if (c.range) take = reelbay::with_frame_range(take, {0, 99});
        const reelbay::FileNaming n = naming(c.nameTemplate, c.reel);
        const std::string name = reelbay::offload_file_name(take, 2, n);
        if (c.end.empty()) {
            EXPECT_EQ(name, c.start);
        } else {
            EXPECT_EQ(name.rfind(c.start, 0), 0u) << name;
            EXPECT_TRUE(name.size() >= c.end.size() &&
                        name.compare(name.size() - c.end.size(), c.end.size(), c.end) == 0)
                << name;
        }
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name[0], '.');
        EXPECT_TRUE(valid_utf8(name)) << name;
        // The longest file a run makes of it can be made on a real file system.
        const std::string stem = name.substr(0, name.size() - 5);
        const std::string worst = dir + "/" + stem + kWorstSuffix;
        const int fd = ::open(worst.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << std::strerror(errno) << ": " << worst.size() - dir.size() - 1;
        if (fd >= 0) ::close(fd);
        ::unlink(worst.c_str());
    }
}

// The catalogue already shortens long take names; a range's suffix is still made room for,
// the take's number kept.
TEST_F(FileNaming, LongCatalogueNameKeepsItsNumberWithARange) {
    reelbay::TakeRecord take = burst();
    take.takeName = std::string(240, 'n');
    take.fileName = take.takeName.substr(0, 234 - 12) + "_Take04.cine";
    take = reelbay::with_frame_range(take, {-20, 179});
    const std::string name = reelbay::offload_file_name(take, 0, {});
    const std::string end = "n_Take04_f-20-179.cine";
    ASSERT_GT(name.size(), end.size());
    EXPECT_EQ(name.substr(name.size() - end.size()), end);
    EXPECT_LE(name.size() + std::strlen(kWorstSuffix) - 5, static_cast<size_t>(NAME_MAX));
}

TEST_F(FileNaming, TemplatesThatCannotNameFilesAreRefused) {
    const struct {
        std::string nameTemplate;
        std::string reel;
        std::string problem;  // empty: fine
    } cases[] = {
        {"", "", ""},
        {"{reel}_{take}", "A001", ""},
        {"{name}_{take}", "", ""},
        {"{scene}_{take}", "A001",
         "unknown field {scene} in the naming template (known: {name}, {take}, {number}, {date}, "
         "{time}, {camera}, {serial}, {magazine}, {reel}, {production})"},
        {"{Reel}", "A001",
         "unknown field {Reel} in the naming template (known: {name}, {take}, "
         "{number}, {date}, {time}, {camera}, {serial}, {magazine}, {reel}, "
         "{production})"},
        {"{reel}_{take", "A001", "the naming template has a '{' without its '}'"},
        {"reel}_{take}", "A001", "the naming template has a '}' without its '{'"},
        {"{reel}/{take}", "A001", "a file name may not hold '/', and the naming template does"},
        {"..\\{take}", "A001",
         "a file name may not start with a dot, and the naming template does"},
        {"x\\{take}", "A001", "a file name may not hold '\\', and the naming template does"},
        {"{take}\n", "A001", "the naming template holds a control character"},
        {"\xff{take}", "A001", "the naming template is not valid UTF-8 text"},
        {".cine", "A001", "the naming template names nothing (give fields such as {reel}_{take})"},
        {std::string(129, 'x'), "A001", "the naming template is too long (at most 128 bytes)"},
        {"{reel}_{take}", "", "the naming template uses {reel}, but no reel name is given"},
        {"{reel}_{take}", "..", "the reel name '..' leaves nothing to name a file with"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        EXPECT_EQ(reelbay::file_naming_problem(naming(c.nameTemplate, c.reel)), c.problem);
    }
    reelbay::FileNaming noProduction = naming("{production}_{take}");
    noProduction.details.production.clear();
    EXPECT_EQ(reelbay::file_naming_problem(noProduction),
              "the naming template uses {production}, but no production name is given");
}

}  // namespace
