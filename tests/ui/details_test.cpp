// Small things a user meets in an hour: exact figures behind rounded ones, a status line
// that forgets a refusal once it no longer applies, and the warning for two destinations
// on one drive.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "formatting.h"
#include "player_model.h"
#include "support/ui_test_support.h"
#include "take_list_model.h"

#include <QSignalSpy>

namespace {

TEST(ExactFigures, SizeInMegabytesAndTimeInMicroseconds) {
    // "%.1f GB" reads 0.1 GB for this take; the tooltip tells the size.
    EXPECT_EQ(uitext::exactSizeText(56936448), QStringLiteral("54.3 MB"));
    EXPECT_EQ(uitext::exactSizeText(0), QStringLiteral("0.0 MB"));
    struct Case {
        qint64 frame;
        double rate;
        const char* text;
    };
    // At 10,000 fps the read-out says "+0.000 s" for frames 0 to 4.
    const Case cases[] = {{0, 10000, "+0 \u00b5s from trigger"},
                          {1, 10000, "+100 \u00b5s from trigger"},
                          {4, 10000, "+400 \u00b5s from trigger"},
                          {-3, 10000, "-300 \u00b5s from trigger"},
                          {7, 0, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(PlayerModel::microsecondsFromTriggerText(c.frame, c.rate), QString::fromUtf8(c.text))
            << c.frame;
}

TEST(ExactFigures, RowsCarryTheExactSize) {
    auto model = uitest::makeModel();
    auto station = uitest::startStation(uitest::stationConfig({{"A.cine", 256, 128, 12}}));
    ASSERT_TRUE(station->ready()) << station->error();
    ASSERT_TRUE(uitest::connectAndList(*model, station->address()));
    TakeListModel rows(model.get());
    const CineClip clip = model->clips().at(0);
    const qint64 bytes = clip.totalBytes > 0 ? clip.totalBytes : clip.fileSizeMB * 1048576;
    EXPECT_EQ(rows.index(0).data(TakeListModel::ExactSizeRole).toString(),
              uitext::exactSizeText(bytes));
}

TEST(StatusLine, ARefusalGoesOnceAValidFolderIsChosen) {
    auto model = uitest::makeModel();
    const QString a = QString::fromStdString(testsupport::make_temp_dir("first"));
    const QString b = QString::fromStdString(testsupport::make_temp_dir("second"));
    model->setDestinationFolder(a);
    model->setSecondDestinationFolder(a);
    EXPECT_EQ(model->statusMessage(),
              QStringLiteral("The second destination must be a different folder."));
    model->setSecondDestinationFolder(b);
    EXPECT_NE(model->statusMessage(),
              QStringLiteral("The second destination must be a different folder."));
    EXPECT_EQ(model->secondDestinationFolder(), b);
}

TEST(StatusLine, TwoDestinationsOnOneDriveAreWarnedOfOnce) {
    auto model = uitest::makeModel();
    // Temporary folders share one file system.
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("one")));
    model->setSecondDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("two")));
    const QString warning =
        QStringLiteral("Both destinations are on the same drive: one failure loses both copies");
    EXPECT_EQ(model->statusMessage(), warning);
    model->setSecondDestinationFolder(QString());
    EXPECT_EQ(model->statusMessage(), warning);  // removing says nothing new
    QSignalSpy said(model.get(), &CineManager::statusMessageChanged);
    model->setSecondDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("three")));
    EXPECT_EQ(said.count(), 0);
}

}  // namespace
