// The model's pure pieces: error and time texts, file naming in the destination, pictures
// from the core's bytes, records from the core's records, settings, selection.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "cine_manager_p.h"
#include "offload_controller.h"
#include "player_model.h"
#include "single_instance.h"
#include "support/app_test_support.h"

#include <PhantomBridge.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <cstring>

namespace {

// Each row pairs a core error code with the text errorText must give; codes without a text of
// their own (-3, 7, -12345) fall back to "error N", so a newly named code needs its own row here.
TEST(ModelTexts, ErrorTextForEveryCode) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{-1, "clip not found"},
                 {-2, "could not connect to the CineStation"},
                 {-5, "could not write the file"},
                 {-6, "transfer interrupted"},
                 {-8, "stopped"},
                 {-9, "read back differently"},
                 {-3, "error -3"},
                 {7, "error 7"},
                 {-12345, "error -12345"}};
    // The streamed code names the failing row in the output, since a failure inside the loop would
    // otherwise only point at the loop.
    for (const auto& c : cases)
        EXPECT_EQ(CineManager::errorText(c.code), QString::fromUtf8(c.text)) << c.code;
}

// Zero and negative durations show "--:--", under a minute shows seconds only, and from 60 s on
// minutes and seconds with no hour unit: 3725 s is 62 × 60 = 3720 plus 5, so "62m 5s".
TEST(ModelTexts, RemainingTime) {
    const struct {
        qint64 seconds;
        const char* text;
    } cases[] = {{0, "--:--"},  {-4, "--:--"},  {1, "1s"},       {59, "59s"},
                 {60, "1m 0s"}, {125, "2m 5s"}, {3725, "62m 5s"}};
    for (const auto& c : cases)
        EXPECT_EQ(CineManager::formatRemainingTime(c.seconds), QString::fromUtf8(c.text))
            << c.seconds;
}

TEST(ModelTexts, PlayerTimeAndSpeed) {
    // The offset in frames is divided by the rate in frames per second and shown signed with three
    // decimals: 500 at 1000 is +0.500 s, zero also gets a plus sign, and a zero rate gives an
    // empty text instead of a division.
    EXPECT_EQ(PlayerModel::timeFromTriggerText(500, 1000), QStringLiteral("+0.500 s"));
    EXPECT_EQ(PlayerModel::timeFromTriggerText(-250, 1000), QStringLiteral("-0.250 s"));
    EXPECT_EQ(PlayerModel::timeFromTriggerText(0, 1000), QStringLiteral("+0.000 s"));
    EXPECT_EQ(PlayerModel::timeFromTriggerText(10, 0), QString());
    // The second argument is divided by the first: 1000 over 25 is 40, shown as slow motion, while
    // 30 over 24 is 1.25, shown as "1.2× speed", and equal rates as 1.0×; a zero second argument
    // gives an empty text.
    EXPECT_EQ(PlayerModel::speedTextFor(25, 1000), QStringLiteral("40× slow motion"));
    EXPECT_EQ(PlayerModel::speedTextFor(30, 24), QStringLiteral("1.2× speed"));
    EXPECT_EQ(PlayerModel::speedTextFor(24, 24), QStringLiteral("1.0× speed"));
    EXPECT_EQ(PlayerModel::speedTextFor(25, 0), QString());
}

TEST(ModelTexts, AddressCheckComparesWholeTokens) {
    const struct {
        const char* summary;
        const char* local;
        bool found;
    } cases[] = {
        {"en7 10.0.0.1/24 10G", "10.0.0.1", true},
        {"en7 10.0.0.10/24 10G", "10.0.0.1", false},
        {"en7 110.0.0.1/24 10G", "10.0.0.1", false},
        {"en6 192.168.1.4/24 1G, en7 10.0.0.1/24 10G", "10.0.0.1", true},
        {"en7 10.0.0.1 10G", "10.0.0.1", false},
        {"", "10.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summaryHasAddress(QString::fromUtf8(c.summary), QString::fromUtf8(c.local)),
                  c.found)
            << c.summary;
    // The first three dotted parts are kept, and empty parts from a doubled dot are skipped, so
    // "10..0.0.7" yields "10.0.0".
    EXPECT_EQ(networkPrefix(QStringLiteral("192.168.1.20")), QStringLiteral("192.168.1"));
    EXPECT_EQ(networkPrefix(QStringLiteral("10..0.0.7")), QStringLiteral("10.0.0"));
}

// Each test gets its own fresh temporary folder, so names taken in one test never affect another.
class UniqueNames : public ::testing::Test {
  protected:
    void SetUp() override { dir = QString::fromStdString(testsupport::make_temp_dir("unique")); }
    // An ASSERT failure here returns from this helper only, though it still marks the test as
    // failed.
    void touch(const QString& name) {
        QFile f(QDir(dir).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Only the file name is compared, so expectations do not depend on where the temporary folder
    // lies.
    QString nameOf(const QString& clip) {
        return QFileInfo(CineManager::uniqueURL(dir, clip)).fileName();
    }
    QString dir;
};

// Numbering counts up from _1 past every taken name, the suffix goes before the last extension
// only ("D.x.cine" becomes "D.x_1.cine"), and a name with no extension just gets the suffix.
TEST_F(UniqueNames, NextFreeNumberedName) {
    EXPECT_EQ(nameOf("A.cine"), "A.cine");
    touch("A.cine");
    EXPECT_EQ(nameOf("A.cine"), "A_1.cine");
    touch("A_1.cine");
    EXPECT_EQ(nameOf("A.cine"), "A_2.cine");
    QDir(dir).mkdir("B.cine");  // a folder counts as taken too
    EXPECT_EQ(nameOf("B.cine"), "B_1.cine");
    touch("C");
    EXPECT_EQ(nameOf("C"), "C_1");
    touch("D.x.cine");
    EXPECT_EQ(nameOf("D.x.cine"), "D.x_1.cine");
}

// Whatever path parts a station name carries, the result's folder must be the destination folder
// itself and its file name never "..", so no name reaches outside the folder or names the folder
// above it.
TEST_F(UniqueNames, StationNamesStayInsideTheFolder) {
    for (const char* hostile : {"../escape.cine", "/etc/passwd", "..", "a/../../b.cine"}) {
        const QString path = CineManager::uniqueURL(dir, QString::fromUtf8(hostile));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dir).absoluteFilePath()) << hostile;
        EXPECT_NE(QFileInfo(path).fileName(), QStringLiteral("..")) << hostile;
    }
}

// Four bytes per pixel and two pixels per row: bytes 0-2 become pixel (0,0), bytes 4-6 pixel (1,0)
// and bytes 12-14 pixel (1,1).
TEST(MakeImage, RgbxCopyOfTheBytes) {
    std::vector<uchar> bytes = {10, 20, 30, 0, 40, 50, 60, 7, 70, 80, 90, 255, 1, 2, 3, 99};
    const QImage image = CineManager::makeImage(bytes.data(), qsizetype(bytes.size()), 2, 2);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGBX8888);
    EXPECT_EQ(image.size(), QSize(2, 2));
    // Zeroing the source after the call shows that makeImage copied the bytes; a picture still
    // pointing at this buffer would now read black.
    bytes.assign(bytes.size(), 0);                   // the picture owns its pixels
    EXPECT_EQ(image.pixel(0, 0), qRgb(10, 20, 30));  // the fourth byte is ignored
    EXPECT_EQ(image.pixel(1, 0), qRgb(40, 50, 60));
    EXPECT_EQ(image.pixel(1, 1), qRgb(1, 2, 3));
}

// 15 bytes fall short of 2 × 2 × 4 = 16; a zero or negative side, a null pointer, or sides whose
// byte count (2^20 × 2^20 × 4) cannot match the buffer must each give a null picture.
TEST(MakeImage, RefusesBadSizes) {
    std::vector<uchar> bytes(16);
    EXPECT_TRUE(CineManager::makeImage(bytes.data(), 15, 2, 2).isNull());
    EXPECT_TRUE(CineManager::makeImage(bytes.data(), 16, 0, 2).isNull());
    EXPECT_TRUE(CineManager::makeImage(bytes.data(), 16, 2, -1).isNull());
    EXPECT_TRUE(CineManager::makeImage(nullptr, 16, 2, 2).isNull());
    EXPECT_TRUE(CineManager::makeImage(bytes.data(), 16, 1 << 20, 1 << 20).isNull());
}

// With no file name in the record the name is built from the record and the second argument (index
// 4 with 2 gives CINE_3.cine); once the record carries a file name, that name is used as it
// stands.
TEST(ModelRecords, ClipFromCoreRecords) {
    PhantomClipInfo info{};
    info.index = 4;
    info.totalFrames = 300;
    info.fileSizeMB = 77;
    CineClip clip = CineClip::fromInfo(info, 2);
    EXPECT_EQ(clip.name, QStringLiteral("CINE_3.cine"));
    EXPECT_EQ(clip.id, 4);
    EXPECT_EQ(clip.squeeze, 1.0);
    EXPECT_FALSE(clip.hasTriggerDate());
    // 77 × 1048576 bytes, taken from the record's size in megabytes.
    EXPECT_EQ(clip.totalBytes, 77 * 1048576);  // until the exact size is known
    std::strcpy(info.fileName, "Drop.cine");
    EXPECT_EQ(CineClip::fromInfo(info, 2).name, QStringLiteral("Drop.cine"));

    PhantomClipDetails details{};
    details.width = 1280;
    details.frameRate = 1000.5;
    details.firstFrame = -20;
    details.triggerSecs = 86400;
    details.squeeze = 1.33;
    // The model field is filled with no terminating NUL, so applyDetails has to stop at the end of
    // the array, which makes the name exactly as long as the array.
    std::memset(details.cameraModel, 'x', sizeof details.cameraModel);  // no NUL at all
    clip.applyDetails(details);
    EXPECT_EQ(clip.width, 1280);
    EXPECT_EQ(clip.frameRate, 1000.5);
    EXPECT_EQ(clip.firstFrame, -20);
    // The trigger is counted in seconds since the Unix epoch in UTC: 86400 s is one day, giving
    // midnight on 2 January 1970.
    EXPECT_EQ(clip.triggerDate, QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(clip.cameraModel.size(), qsizetype(sizeof details.cameraModel));
    EXPECT_EQ(clip.triggerSecs, 86400);
    // The offload record knows a take by the station's own trigger seconds, whatever they are.
    details.triggerSecs = -3;
    details.viewX = 16;
    details.viewY = 8;
    clip.applyDetails(details);
    // A negative trigger gives no trigger date, but the raw seconds stay in triggerSecs.
    EXPECT_FALSE(clip.hasTriggerDate());
    EXPECT_EQ(clip.triggerSecs, -3);
    EXPECT_EQ(clip.viewX, 16);
    EXPECT_EQ(clip.viewY, 8);
}

// The core's size values are divided by 1048576: 2048 × 1048576 comes out as 2048.0 and 512 ×
// 1048576 as 512.0.
TEST(ModelRecords, StationFromCore) {
    PhantomStationInfo info{};
    std::strcpy(info.model, "CineStation IV");
    std::strcpy(info.magId, "MAG7");
    info.serial = 1234;
    info.magSize = 1048576LL * 2048;
    info.magUsed = 1048576LL * 512;
    const StationInfo s = StationInfo::fromCore(info);
    EXPECT_EQ(s.model, QStringLiteral("CineStation IV"));
    EXPECT_EQ(s.magId, QStringLiteral("MAG7"));
    EXPECT_EQ(s.serial, 1234);
    EXPECT_DOUBLE_EQ(s.magSizeGB, 2048.0);
    EXPECT_DOUBLE_EQ(s.magUsedGB, 512.0);
}

// The first model must restore both keys written beforehand. Clearing the destination must signal
// exactly once and remove the key from the file, not store an empty value.
TEST(ModelSettings, RestoresAndStoresBothKeys) {
    const QString file = apptest::freshSettingsFile();
    const QString existing = QString::fromStdString(testsupport::make_temp_dir("dest"));
    {
        QSettings s(file, QSettings::IniFormat);
        s.setValue("lastStationIP", "10.1.2.3");
        s.setValue("destinationPath", existing);
    }
    {
        auto model = apptest::makeModel({.settingsFile = file});
        EXPECT_EQ(model->ipAddress(), QStringLiteral("10.1.2.3"));
        EXPECT_EQ(model->destinationFolder(), existing);
        EXPECT_EQ(model->statusMessage(), QStringLiteral("Ready to connect"));
        EXPECT_TRUE(model->status().isDisconnected());
        QSignalSpy changed(model.get(), &CineManager::destinationFolderChanged);
        model->setDestinationFolder({});
        EXPECT_EQ(changed.count(), 1);
    }
    EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains("destinationPath"));
    {
        QSettings s(file, QSettings::IniFormat);
        s.setValue("destinationPath", existing + "/gone");
    }
    auto model = apptest::makeModel({.settingsFile = file});
    EXPECT_TRUE(model->destinationFolder().isEmpty());  // a deleted folder is ignored ...
    EXPECT_TRUE(QSettings(file, QSettings::IniFormat).contains("destinationPath"));  // ... and kept
}

// The defaults are xxh64, read-back verification on and skipping of offloaded takes on. With no
// clips, index 0 has no mark and no description.
TEST(ModelSettings, OffloadSettingsDefaultsStoredAndRestored) {
    const QString file = apptest::freshSettingsFile();
    const QString first = QString::fromStdString(testsupport::make_temp_dir("first"));
    const QString second = QString::fromStdString(testsupport::make_temp_dir("second"));
    {
        auto model = apptest::makeModel({.settingsFile = file});
        EXPECT_EQ(model->hashAlgorithm(), QStringLiteral("xxh64"));
        EXPECT_TRUE(model->verifyByReadBack());
        EXPECT_TRUE(model->skipOffloadedTakes());
        EXPECT_TRUE(model->secondDestinationFolder().isEmpty());
        EXPECT_FALSE(model->secondDestinationFreeGB().has_value());
        EXPECT_FALSE(model->isVerifying());
        EXPECT_EQ(model->offloadMark(0), OffloadMark::None);
        EXPECT_TRUE(model->offloadDescription(0).isEmpty());

        QSignalSpy settings(model.get(), &CineManager::offloadSettingsChanged);
        for (const char* refused : {"sha1", "XXH64", "", "xxh64"})  // unknown or unchanged
            model->setHashAlgorithm(QString::fromUtf8(refused));
        // Algorithm names are case-sensitive: "XXH64" is refused just like "sha1" and the empty
        // name, and setting the current value emits nothing.
        EXPECT_EQ(settings.count(), 0);
        EXPECT_EQ(model->hashAlgorithm(), QStringLiteral("xxh64"));
        // Three real changes give three signals, and the repeated skip setting adds none.
        model->setHashAlgorithm("md5");
        model->setVerifyByReadBack(false);
        model->setSkipOffloadedTakes(false);
        model->setSkipOffloadedTakes(false);  // unchanged: no signal
        EXPECT_EQ(settings.count(), 3);

        model->setDestinationFolder(first);
        QSignalSpy secondChanged(model.get(), &CineManager::secondDestinationFolderChanged);
        model->setSecondDestinationFolder(second);
        EXPECT_EQ(secondChanged.count(), 1);
        // The free space of the second folder is not known when the set call returns, so the test
        // waits for it.
        EXPECT_TRUE(apptest::waitUntil([&] { return model->secondDestinationFreeGB().has_value(); }));
    }
    {
        // A fresh QSettings opened after the model is gone sees what the model stored, under these
        // key names.
        QSettings s(file, QSettings::IniFormat);
        EXPECT_EQ(s.value("hashAlgorithm").toString(), QStringLiteral("md5"));
        EXPECT_FALSE(s.value("verifyByReadBack").toBool());
        EXPECT_FALSE(s.value("skipOffloadedTakes").toBool());
        EXPECT_EQ(s.value("secondDestinationPath").toString(), second);
    }
    {
        auto model = apptest::makeModel({.settingsFile = file});
        EXPECT_EQ(model->hashAlgorithm(), QStringLiteral("md5"));
        EXPECT_FALSE(model->verifyByReadBack());
        EXPECT_FALSE(model->skipOffloadedTakes());
        EXPECT_EQ(model->secondDestinationFolder(), second);
        // Clearing the second folder removes its key from the file instead of storing an empty
        // path.
        model->setSecondDestinationFolder({});
        EXPECT_TRUE(model->secondDestinationFolder().isEmpty());
    }
    EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains("secondDestinationPath"));
    {
        QSettings s(file, QSettings::IniFormat);
        s.setValue("secondDestinationPath", second + "/gone");
        s.setValue("hashAlgorithm", "crc32");  // edited by hand: ignored
    }
    auto model = apptest::makeModel({.settingsFile = file});
    EXPECT_TRUE(model->secondDestinationFolder().isEmpty());  // a deleted folder is ignored ...
    EXPECT_TRUE(QSettings(file, QSettings::IniFormat).contains("secondDestinationPath"));  // kept
    EXPECT_EQ(model->hashAlgorithm(), QStringLiteral("xxh64"));
}

// Either destination set to the other's folder, however it is spelled, is refused.
TEST(ModelSettings, TheTwoDestinationsMustDiffer) {
    // The symbolic link is a third spelling of the first folder, which only resolving links can
    // detect.
    const QString file = apptest::freshSettingsFile();
    const QString first = QString::fromStdString(testsupport::make_temp_dir("same-a"));
    const QString second = QString::fromStdString(testsupport::make_temp_dir("same-b"));
    const QString link = second + "-link";
    ASSERT_TRUE(QFile::link(first, link));
    const QString refused = QStringLiteral("The second destination must be a different folder.");
    {
        auto model = apptest::makeModel({.settingsFile = file});
        model->setDestinationFolder(first);
        QSignalSpy secondChanged(model.get(), &CineManager::secondDestinationFolderChanged);
        // A trailing slash, a detour through "..", and the link all name the first folder; each
        // must be refused with the status text, leave the second folder empty and write nothing to
        // the file.
        for (const QString& same :
             {first, first + "/", first + "/../" + QFileInfo(first).fileName(), link}) {
            model->setSecondDestinationFolder(same);
            EXPECT_EQ(model->statusMessage(), refused) << same.toStdString();
            EXPECT_TRUE(model->secondDestinationFolder().isEmpty());
        }
        EXPECT_EQ(secondChanged.count(), 0);
        EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains("secondDestinationPath"));

        model->setSecondDestinationFolder(second);
        EXPECT_EQ(model->secondDestinationFolder(), second);
        QSignalSpy firstChanged(model.get(), &CineManager::destinationFolderChanged);
        model->setDestinationFolder(first);  // unchanged: no refusal, no signal
        // Setting the first destination to the second's folder is refused the same way: the old
        // value stays, both in the model and in the file.
        model->setDestinationFolder(second + "/");
        EXPECT_EQ(model->statusMessage(), refused);
        EXPECT_EQ(model->destinationFolder(), first);
        EXPECT_EQ(firstChanged.count(), 0);
        EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("destinationPath").toString(), first);
    }
    // A settings file naming one folder twice keeps the first destination only.
    QSettings(file, QSettings::IniFormat).setValue("secondDestinationPath", link);
    auto model = apptest::makeModel({.settingsFile = file});
    EXPECT_EQ(model->destinationFolder(), first);
    EXPECT_TRUE(model->secondDestinationFolder().isEmpty());
}

// selectAll on an empty list emits nothing. play refuses a clip whose last frame comes before its
// first, while a default clip with only a name is accepted.
TEST(ModelSelection, SelectAllAndPlayGuards) {
    auto model = apptest::makeModel();
    QSignalSpy clips(model.get(), &CineManager::clipsChanged);
    model->selectAll(true);  // empty list: nothing happens
    EXPECT_EQ(clips.count(), 0);
    EXPECT_TRUE(model->selectedClips().isEmpty());

    QSignalSpy playing(model.get(), &CineManager::playingClipChanged);
    CineClip backwards;
    backwards.firstFrame = 5;
    backwards.lastFrame = 4;
    model->play(backwards);
    EXPECT_FALSE(model->hasPlayingClip());
    CineClip fine;
    fine.name = "A.cine";
    model->play(fine);
    EXPECT_TRUE(model->hasPlayingClip());
    EXPECT_EQ(model->playingClip().name, QStringLiteral("A.cine"));
    model->playerClosed();
    EXPECT_FALSE(model->hasPlayingClip());
    // One signal for starting play and one for playerClosed; the refused clip emits none.
    EXPECT_EQ(playing.count(), 2);
}

// The folder is checked before the selection, and neither refusal starts a download.
TEST(ModelDownload, RefusesWithoutFolderOrSelection) {
    auto model = apptest::makeModel();
    model->startDownload();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Choose a destination folder first."));
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("nosel")));
    model->startDownload();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("No clips selected."));
    EXPECT_FALSE(model->isDownloading());
}

// The free space shown is read on a worker thread, never the main one, and announced.
TEST(ModelDownload, FreeSpaceInBinaryGigabytesReadOffTheMainThread) {
    // 2048 × 2^30 free bytes must show as 2048.0, so the shown value is in binary gigabytes. The
    // atomic lets the test change the answer while a worker thread reads it.
    std::atomic<qint64> freeBytes{2048LL * 1073741824};  // -1: the volume cannot be read
    std::atomic<int> readsOnMain{0};
    auto model = apptest::makeModel({.volumeSpace = [&](const QString&) -> std::optional<VolumeSpace> {
        // Any call of the callback on the main thread is counted, and the test ends by requiring
        // none.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++readsOnMain;
        if (freeBytes < 0) return std::nullopt;
        return VolumeSpace{freeBytes, 4096LL * 1073741824};
    }});
    EXPECT_FALSE(model->destinationFreeGB().has_value());  // no folder
    QSignalSpy announced(model.get(), &CineManager::freeSpaceChanged);
    model->setDestinationFolder(QString::fromStdString(testsupport::make_temp_dir("free")));
    ASSERT_TRUE(apptest::waitUntil([&] { return model->destinationFreeGB().has_value(); }));
    EXPECT_DOUBLE_EQ(*model->destinationFreeGB(), 2048.0);
    EXPECT_EQ(announced.count(), 1);
    // Each round first sets 1 byte and waits for a value, so the value's later disappearance is a
    // real change; then 0 bytes (full) and -1 (unreadable) must each clear it.
    for (const qint64 bytes : {qint64(0), qint64(-1)}) {  // full, then unreadable: no value
        freeBytes = 1;
        model->offload()->refreshFreeSpace();
        ASSERT_TRUE(apptest::waitUntil([&] { return model->destinationFreeGB().has_value(); }));
        freeBytes = bytes;
        model->offload()->refreshFreeSpace();
        EXPECT_TRUE(apptest::waitUntil([&] { return !model->destinationFreeGB().has_value(); }));
    }
    EXPECT_EQ(readsOnMain.load(), 0);
}

// The lock file sits in a fresh folder. The refused second holder learns the first holder's pid,
// here this test process, and gets the lock once the first is destroyed.
TEST(SingleInstanceLock, SecondHolderRefusedUntilReleased) {
    const QString path =
        QString::fromStdString(testsupport::make_temp_dir("lock")) + "/reelbay.lock";
    auto first = std::make_unique<SingleInstance>(path);
    ASSERT_TRUE(first->tryAcquire());
    SingleInstance second(path);
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());
    first.reset();
    EXPECT_TRUE(second.tryAcquire());
}

}  // namespace
