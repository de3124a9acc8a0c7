// Numbers read from the station and written to files do not depend on the process locale:
// a Qt application runs with the C library's locale taken from the environment, and under
// a decimal-comma locale "23.976" must still be 23.976.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "PhantomBridge.h"
#include "transfer_support.h"

namespace {

using transfertest::ConfiguredStation;
using transfertest::take_section;

class DecimalCommaLocale : public testing::Test {
  protected:
    void SetUp() override {
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
            GTEST_SKIP() << "the de_DE.UTF-8 locale is not generated on this machine "
                            "(locale-gen de_DE.UTF-8)";
        }
        // The locale really uses a decimal comma: the fault would show.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        dir_ = testsupport::make_temp_dir("number-locale");
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    std::string dir_;
};

TEST_F(DecimalCommaLocale, CatalogueAndFileKeepFractions) {
    setenv("REELBAY_INTERFACES", "", 1);
    ConfiguredStation station(take_section("Comma", "64 x 32", 0, 3) +
                              "rate = 23.976\n"
                              "meta.pax = 2.6\nmeta.pay = 2\n"
                              "adj.wbred = 1.42\nadj.gamma = 2.2\nadj.wbtemp = 5600.5\n"
                              "adj.cmatrix = 1.5 -0.25 -0.25 -0.125 1.25 -0.125 0 -0.5 1.5\n");
    // The station's own reading of its configuration (in this process) too.
    ASSERT_EQ(station.spec.takes.size(), 1u);
    EXPECT_DOUBLE_EQ(station.spec.takes[0].rate, 23.976);

    PhantomClipDetails d{};
    ASSERT_EQ(phantom_get_clip_details(0, &d), 0);
    EXPECT_DOUBLE_EQ(d.frameRate, 23.976);
    EXPECT_DOUBLE_EQ(d.squeeze, 1.3);

    const std::string path = dir_ + "/take.cine";
    ASSERT_EQ(phantom_download_clip(0, path.c_str(), nullptr), 0);
    cine::Reader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    const cine::Setup& s = reader.setup();
    EXPECT_DOUBLE_EQ(reader.frameRate(), 23.976);
    EXPECT_FLOAT_EQ(s.wbRed, 1.42f);
    EXPECT_FLOAT_EQ(s.gamma, 2.2f);
    EXPECT_FLOAT_EQ(s.wbTemp, 5600.5f);
    ASSERT_TRUE(s.cmatrixValid);
    EXPECT_FLOAT_EQ(s.cmatrix[0], 1.5f);
    EXPECT_FLOAT_EQ(s.cmatrix[1], -0.25f);
    EXPECT_FLOAT_EQ(s.cmatrix[8], 1.5f);
}

}  // namespace
