// The window's number and state texts: C printf rules with a point whatever the locale,
// rounding to the shown precision before a unit or a minute split is chosen.
#include <gtest/gtest.h>

#include "formatting.h"

#include <QLocale>
#include <clocale>

// Google Test finds this overload through argument-dependent lookup on QString, so a failing
// comparison prints the text in quotes instead of as raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// One duration case: a frame count and a frame rate in frames per second, whose quotient in
// seconds the text shows, and the text expected.
struct DurationCase {
    qint64 frames;
    double rate;
    const char* expected;
};

// The cases show two forms: under a minute, seconds with two decimals; from a minute on, minutes
// and seconds with one decimal. The form is chosen after rounding, so 59996 frames at 1000 fps,
// 59.996 s, shows as 60.00 s and takes the minute form, while 59994 frames stays 59.99 s. Likewise
// 119960 frames is 1:59.96, whose seconds round to 60.0 and carry into 2:00.0. A rate of 0 shows
// 0.00 s whatever the frame count.
TEST(WindowTexts, DurationText) {
    const DurationCase cases[] = {
        {3000, 1000, "3.00 s rec"},
        {75250, 1000, "1:15.2 rec"},  // 75.25 s: the tie rounds to even as printf does
        {125, 1000, "0.12 s rec"},    // 0.125 s: a tie, printf keeps 0.12 (Qt would say 0.13)
        {119960, 1000, "2:00.0 rec"},  // not 1:60.0
        {59996, 1000, "1:00.0 rec"},   // shows as 60.00 s, so it is a minute
        {59994, 1000, "59.99 s rec"},
        {60000, 1000, "1:00.0 rec"},
        {3600000, 1000, "60:00.0 rec"},
        {100, 0, "0.00 s rec"},  // frame rate unknown
        {0, 1000, "0.00 s rec"},
    };
    // The message names the frames and the rate, so a failure says which case broke.
    for (const auto& c : cases) {
        EXPECT_EQ(uitext::durationText(c.frames, c.rate), QString::fromUtf8(c.expected))
            << c.frames << " frames at " << c.rate;
    }
}

TEST(WindowTexts, FreeSpaceText) {
    const struct {
        double gib;
        const char* expected;
    } cases[] = {
        {2048, "2.0 TB free"},  {1023, "1023 GB free"},  {1023.4, "1023 GB free"},
        {1023.6, "1.0 TB free"},  // shows as 1024 GB, so it is a terabyte
        {1024, "1.0 TB free"},  {0.4, "0 GB free"},      {5734.4, "5.6 TB free"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uitext::freeSpaceText(c.gib), QString::fromUtf8(c.expected)) << c.gib;
}

// No clips gives the bare title, one clip the singular and more the plural. The selection's size
// is in megabytes at 1024 a gigabyte, so 1536 reads 1.5 GB.
TEST(WindowTexts, DownloadTitleAndSelection) {
    EXPECT_EQ(uitext::downloadTitle(0), "Download");
    EXPECT_EQ(uitext::downloadTitle(1), "Download 1 clip");
    EXPECT_EQ(uitext::downloadTitle(3), "Download 3 clips");
    EXPECT_EQ(uitext::selectionText(0, 0), "Nothing selected");
    EXPECT_EQ(uitext::selectionText(2, 1536), QString::fromUtf8("2 selected · 1.5 GB"));
}

TEST(WindowTexts, TechnicalLine) {
    // The fields go width, height, aspect ratio, frame rate, frame count and exposure; the
    // exposure is shown divided by 1000 in whole microseconds, so 990000 reads 990 µs and 1500
    // reads 2 µs once printf rounds 1.5 to even. A zero field drops its part, as the next two
    // checks show.
    uitext::TechnicalFields full{1920, 1080, 16.0 / 9.0, 1000, 3000, 990000};
    EXPECT_EQ(uitext::technicalLine(full),
              QString::fromUtf8("1920×1080 · 1.78:1 · 1000 fps · 3000 frames · 990 µs"));
    // Nothing known but the frame count.
    EXPECT_EQ(uitext::technicalLine({0, 0, 0, 0, 42, 0}), "42 frames");
    // Frame rate 0: no fps part.
    EXPECT_EQ(uitext::technicalLine({640, 480, 0, 0, 10, 1500}),
              QString::fromUtf8("640×480 · 10 frames · 2 µs"));
    // A marked take names its range and the take's frames, with true minus signs.
    uitext::TechnicalFields marked = full;
    // The range takes the place of the count part, 3000 frames; the size, aspect, rate and
    // exposure parts stay where they were.
    marked.hasRange = true;
    marked.rangeFirst = -20;
    marked.rangeLast = 180;
    marked.takeFirst = -500;
    marked.takeLast = 1499;
    EXPECT_EQ(uitext::technicalLine(marked),
              QString::fromUtf8("1920×1080 · 1.78:1 · 1000 fps · frames −20…180 of −500…1499 · 990 µs"));
}

// The count is last minus first plus one, so -20…180 is 201 frames, and at 1000 fps 0.201 s reads
// 0.20 s. One frame takes the singular. The cases show 1 ms and 3.1 ms in milliseconds with one
// decimal, while 5 frames at 1000 fps reads 0.01 s. A rate of 0 drops the time part. Without a
// range the given ends still count: -500…1499 is 2000 frames.
TEST(WindowTexts, MarkedRangeText) {
    const struct {
        bool range;
        // The smallest 64-bit value is written below as -9223372036854775807 - 1 because the
        // literal 9223372036854775808 does not fit a signed 64-bit type; that case checks a
        // one-frame range at the very bottom.
        qint64 first, last;
        double rate;
        const char* expected;
    } cases[] = {
        {true, -20, 180, 1000, "In −20 · Out 180 · 201 frames · 0.20 s"},
        {true, 7, 7, 1000, "In 7 · Out 7 · 1 frame · 1.0 ms"},
        {true, -12, 18, 10000, "In −12 · Out 18 · 31 frames · 3.1 ms"},
        {true, 0, 4, 1000, "In 0 · Out 4 · 5 frames · 0.01 s"},
        {true, -9223372036854775807 - 1, -9223372036854775807 - 1, 0,
         "In −9223372036854775808 · Out −9223372036854775808 · 1 frame"},
        {false, -500, 1499, 1000, "Whole take · 2000 frames · 2.00 s"},
        {false, 0, 9, 0, "Whole take · 10 frames"},  // frame rate unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(uitext::markedRangeText(c.range, c.first, c.last, c.rate),
                  QString::fromUtf8(c.expected));
}

// Disconnected, the address and interface are not shown. Connected, the station's name, address
// and interface are joined with " · " and an empty interface drops its part; with no name
// (std::nullopt) a fixed station name stands in. In the error state the given message is the whole
// text.
TEST(WindowTexts, ConnectionText) {
    using uitext::Connection;
    EXPECT_EQ(uitext::connectionText(Connection::Disconnected, {}, "1.2.3.4", "eth0", {}),
              "Not connected");
    EXPECT_EQ(uitext::connectionText(Connection::Connecting, {}, {}, {}, {}), "Searching...");
    EXPECT_EQ(uitext::connectionText(Connection::Connected, QString("VEO4K"), "10.0.0.5", "eth1", {}),
              QString::fromUtf8("VEO4K · 10.0.0.5 · eth1"));
    EXPECT_EQ(uitext::connectionText(Connection::Connected, std::nullopt, "10.0.0.5", {}, {}),
              QString::fromUtf8("CineStation · 10.0.0.5"));
    EXPECT_EQ(uitext::connectionText(Connection::Error, {}, {}, {}, "CineStation not found"),
              "CineStation not found");
}

// Decimals differ by text: the badge prints the squeeze factor without trailing zeros (2 and
// 1.33), the tooltip's aspect has two, magazine usage is whole gigabytes (12.4 reads 12), and
// megabyte counts become gigabytes at 1024 each (2560 reads 2.5, 1280 reads 1.25).
TEST(WindowTexts, SmallTexts) {
    EXPECT_EQ(uitext::anamorphicBadge(2.0), QString::fromUtf8("2× ANAMORPHIC"));
    EXPECT_EQ(uitext::anamorphicBadge(1.33), QString::fromUtf8("1.33× ANAMORPHIC"));
    EXPECT_EQ(uitext::anamorphicTooltip(1920, 800, 2.4),
              QString::fromUtf8("Viewing area 1920×800, desqueezed to 2.40:1"));
    EXPECT_EQ(uitext::anamorphicCameraText(1.5, 2.39),
              QString::fromUtf8("1.5× anamorphic · 2.39:1"));
    EXPECT_EQ(uitext::magazineUsageText(12.4, 512), "12 of 512 GB used");
    EXPECT_EQ(uitext::clipsTotalText(2560), "2.5 GB total");
    EXPECT_EQ(uitext::clipSizeText(1280), "1.25 GB");
    // The percentage does not round up to 100: 0.999 reads 99%, and only 1.0 reads 100%.
    EXPECT_EQ(uitext::percentText(0.999), "99%");
    EXPECT_EQ(uitext::percentText(1.0), "100%");
    EXPECT_EQ(uitext::transferredText(512, 2048), "0.50 / 2.00 GB");
    EXPECT_EQ(uitext::speedText(349.5), "350 MB/s");  // printf's tie: to even
    EXPECT_EQ(uitext::stationModelText("CineStation IV", 4711), "CineStation IV #4711");
    EXPECT_EQ(uitext::versionText("1.2", "34"), "1.2 beta (34)");
    // An empty version and build fall back to 1.0 and 1.
    EXPECT_EQ(uitext::versionText({}, {}), "1.0 beta (1)");
}

// The whole run's line on the progress card; the time left rounds to the nearest minute
// and says nothing while it is unknown.
TEST(WindowTexts, RunProgressText) {
    // The percentage drops its fraction (0.043 reads 4 %) and stops at 100 for 1.2; megabytes
    // become gigabytes with one decimal, 7065.6 / 1024 reading 6.9. Under 60 s reads as under a
    // minute, 89 s rounds to 1 min and 90 s to 2; 3570 s is 59.5 min, rounds to 60 and reads 1 h,
    // and 3900 s reads 1 h 5 min. Zero seconds leaves the time part out.
    const struct {
        double fraction, doneMB, totalMB;
        qint64 seconds;
        const char* expected;
    } cases[] = {
        {0.043, 307.2, 7065.6, 420, "run 4 % · 0.3 of 6.9 GB · about 7 min left"},
        {0.0, 0, 7065.6, 0, "run 0 % · 0.0 of 6.9 GB"},  // no rate yet
        {0.999, 1023, 1024, 59, "run 99 % · 1.0 of 1.0 GB · under a minute left"},
        {0.5, 512, 1024, 89, "run 50 % · 0.5 of 1.0 GB · about 1 min left"},
        {0.5, 512, 1024, 90, "run 50 % · 0.5 of 1.0 GB · about 2 min left"},
        {0.1, 100, 1000, 3569, "run 10 % · 0.1 of 1.0 GB · about 59 min left"},
        {0.1, 100, 1000, 3570, "run 10 % · 0.1 of 1.0 GB · about 1 h left"},
        {0.1, 100, 1000, 3900, "run 10 % · 0.1 of 1.0 GB · about 1 h 5 min left"},
        {1.2, 1024, 1024, 0, "run 100 % · 1.0 of 1.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uitext::runProgressText(c.fraction, c.doneMB, c.totalMB, c.seconds),
                  QString::fromUtf8(c.expected))
            << c.seconds;
    // A negative count of seconds gives no text at all.
    EXPECT_EQ(uitext::runTimeLeftText(-5), "");
}

// Under a decimal-comma locale (the C library's and Qt's) every number keeps its point.
TEST(WindowTexts, PointUnderADecimalCommaLocale) {
    // The name is copied into a std::string because the pointer setlocale returns may be
    // overwritten by the next setlocale call, which comes right after.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Without that locale installed the test is skipped rather than run under the C locale, where
    // a point would prove nothing.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    // A default-constructed QLocale copies the current default, so the Qt side can be put back at
    // the end.
    const QLocale previousQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(uitext::durationText(3000, 1000), "3.00 s rec");
    EXPECT_EQ(uitext::freeSpaceText(2048), "2.0 TB free");
    EXPECT_EQ(uitext::selectionText(12345, 1536), QString::fromUtf8("12345 selected · 1.5 GB"));
    // The aspect 2.5 must read 2.50 with a point, not the locale's comma.
    EXPECT_EQ(uitext::technicalLine({0, 0, 2.5, 0, 1, 0}), QString::fromUtf8("2.50:1 · 1 frames"));
    // Both locales are put back so later tests in the same process run under the ones they started
    // with.
    QLocale::setDefault(previousQt);
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(WindowTexts, TriggerDateIsMediumInTheUsersLocale) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The instant is fixed in UTC; the expected parts are taken from its local time, so the test
    // holds in any time zone.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1714055527, Qt::UTC);
    const QString text = uitext::triggerDateText(when);
    const QDateTime local = when.toLocalTime();
    // Abbreviated month, the year, and the time to the second; no weekday.
    EXPECT_TRUE(text.contains(QLocale().monthName(local.date().month(), QLocale::ShortFormat)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::number(local.date().year()))) << text.toStdString();
    // Only minutes and seconds are checked, which read the same on a 12- or 24-hour clock.
    EXPECT_TRUE(text.contains(local.time().toString("mm:ss"))) << text.toStdString();
    // dayName gives the long weekday name, so this checks that no weekday appears.
    EXPECT_FALSE(text.contains(QLocale().dayName(local.date().dayOfWeek()))) << text.toStdString();
    QLocale::setDefault(previous);
}

}  // namespace
