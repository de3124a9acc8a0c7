// Numbers under a decimal-comma process locale: Qt sets the C library's locale from the
// environment, so the model must show the same rates, squeezes and sizes as under "C".
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "player_model.h"
#include "support/app_test_support.h"

#include <clocale>
#include <string>

namespace {

// Ana has a fractional frame rate and pixel aspect, and Plain has a fractional rate. A parse that
// followed the C library's locale would read these values differently under a decimal-comma
// locale.
const char kTakes[] = R"([station]
builtin-takes = no
mag.id = KOMMA
mag.size = 1048576000
mag.used = 524288512
[take]
name = Ana
res = 1024 x 576
firstfr = -5
lastfr = 9
rate = 2400.5
exp = 125500
meta.pax = 1.33
meta.pay = 1
[take]
name = Plain
res = 640 x 480
firstfr = 0
lastfr = 3
rate = 23.976
)";

// Holds every figure the model derives from the listing, plus texts formatted from numbers, so
// that two runs can be compared field by field.
struct Figures {
    std::vector<double> rates, squeezes, aspects;
    std::vector<qint64> sizes, exposures;
    double magSize = 0, magUsed = 0;
    QString diskText, speed, time;
    bool operator==(const Figures&) const = default;
};

// The volume hook reports 1,000,000,000 bytes free, which the refusal message is expected to show
// as "1.0 GB free". The selection needs more than that, so the download is refused and the message
// carries formatted decimals.
Figures readFigures(const std::string& address) {
    Figures f;
    auto model =
        apptest::makeModel({.volumeSpace = [](const QString&) -> std::optional<VolumeSpace> {
            return VolumeSpace{1000000000, 4000000000000};
        }});
    EXPECT_TRUE(apptest::connectAndList(*model, address));
    for (const CineClip& c : model->clips()) {
        f.rates.push_back(c.frameRate);
        f.squeezes.push_back(c.squeeze);
        f.aspects.push_back(c.displayAspect);
        f.sizes.push_back(c.fileSizeMB);
        f.exposures.push_back(c.exposureNs);
    }
    f.magSize = model->station().magSizeGB;
    f.magUsed = model->station().magUsedGB;
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("locale")));
    model->selectAll(true);
    model->startDownload();  // refused for space: the message carries decimals
    f.diskText = model->statusMessage();
    f.speed = PlayerModel::speedTextFor(30, 24);
    f.time = PlayerModel::timeFromTriggerText(-250, 1000);
    return f;
}

// SetUp only checks that de_DE.UTF-8 exists and then restores the saved locale, so the test itself
// decides when to switch. The name is copied into a string because a later setlocale call may
// overwrite the text it returned. TearDown restores the locale so later tests are unaffected.
class DecimalComma : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            GTEST_SKIP() << "de_DE.UTF-8 is not generated here";
        std::setlocale(LC_ALL, saved.c_str());
    }
    void TearDown() override { std::setlocale(LC_ALL, saved.c_str()); }
    std::string saved;
};

// Reads the same station twice, first under "C" to pin the expected values and then under de_DE.
// The doubles are compared with exact equality because both runs must parse the same bits.
TEST_F(DecimalComma, SameFiguresAsUnderC) {
    auto station = apptest::startStation(kTakes);
    ASSERT_TRUE(station->ready()) << station->error();
    std::setlocale(LC_ALL, "C");
    const Figures c = readFigures(station->address());
    ASSERT_EQ(c.rates.size(), 2u);
    EXPECT_DOUBLE_EQ(c.rates[0], 2400.5);
    EXPECT_DOUBLE_EQ(c.rates[1], 23.976);
    EXPECT_GE(c.squeezes[0], 1.3);
    EXPECT_EQ(c.speed, QStringLiteral("1.2× speed"));
    EXPECT_EQ(c.time, QStringLiteral("-0.250 s"));
    EXPECT_TRUE(c.diskText.startsWith("Not enough disk space: ")) << c.diskText.toStdString();
    EXPECT_TRUE(c.diskText.endsWith(" GB needed, 1.0 GB free")) << c.diskText.toStdString();

    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const Figures de = readFigures(station->address());
    EXPECT_EQ(de.rates, c.rates);
    EXPECT_EQ(de.squeezes, c.squeezes);
    EXPECT_EQ(de.aspects, c.aspects);
    EXPECT_EQ(de.sizes, c.sizes);
    EXPECT_EQ(de.exposures, c.exposures);
    EXPECT_EQ(de.magSize, c.magSize);
    EXPECT_EQ(de.magUsed, c.magUsed);
    EXPECT_EQ(de.diskText, c.diskText);
    EXPECT_EQ(de.speed, c.speed);
    EXPECT_EQ(de.time, c.time);
}

}  // namespace
