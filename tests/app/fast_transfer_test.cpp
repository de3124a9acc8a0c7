// Fast-transfer enabling: the administrator job's outcome and the core's answer afterwards
// decide the status line.
#include <gtest/gtest.h>

#include "cine_manager.h"
#include "support/app_test_support.h"

#include <QDir>
#include <QSignalSpy>

namespace {

// One row per enable attempt: the outcome the scripted administrator job returns, whether the
// core's probe reports fast transfer as available once the job has run, and the status line the
// model must show.
struct EnableCase {
    const char* label;
    AdminOutcome outcome;
    bool availableAfter;
    const char* message;
};

class EnableFastTransfer : public ::testing::TestWithParam<EnableCase> {};

// The probe reads `available`, and only the scripted job step changes it, so the model sees the
// new state only if it probes the core again after the job. The spy waits up to 5 s because the
// job's outcome arrives asynchronously.
TEST_P(EnableFastTransfer, OutcomeAndCoreAnswer) {
    const EnableCase& c = GetParam();
    bool available = false;
    apptest::ScriptedAdminRunner* admin = nullptr;
    auto model =
        apptest::makeModel({.fastTransferProbe = [&] { return available; }, .admin = &admin});
    EXPECT_FALSE(model->fastTransferEnabled());
    admin->script.push_back({c.outcome, [&](const QStringList&) { available = c.availableAfter; }});
    QSignalSpy message(model.get(), &CineManager::statusMessageChanged);
    model->enableFastTransfer();
    ASSERT_TRUE(message.wait(5000));
    ASSERT_EQ(admin->calls.size(), 1u);
    EXPECT_EQ(admin->calls[0], enableFastTransferArguments());
    EXPECT_EQ(model->statusMessage(), QString::fromUtf8(c.message));
    EXPECT_EQ(model->fastTransferEnabled(), c.availableAfter);  // refreshed whatever happened
}

// The rows show that the core's answer decides success: a failed job with a usable core still
// reports enabled, and a job that reports no error but leaves the core unusable yields "Unknown
// error". A cancelled job reports "Cancelled" whatever the probe says.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, EnableFastTransfer,
    ::testing::Values(
        EnableCase{"success", {}, true, "Fast 10G transfer enabled"},
        EnableCase{"cancelled", {true, {}}, false, "Cancelled"},
        EnableCase{"cancelled_but_available", {true, {}}, true, "Cancelled"},
        EnableCase{"failed",
                   {false, "install: no space"},
                   false,
                   "Could not enable fast transfer: install: no space"},
        EnableCase{"failed_but_usable", {false, "warning"}, true, "Fast 10G transfer enabled"},
        EnableCase{"ran_but_unusable", {}, false, "Could not enable fast transfer: Unknown error"}),
    [](const auto& info) { return std::string(info.param.label); });

// The station's rate limit keeps the transfer running long enough to be stopped partway. Neither
// take finishes, so the line counts 0 of 2, and the empty folder shows that a stopped transfer
// removes its partial file.
TEST(StopAndWait, EndsTheRunAndLeavesNoPartFile) {
    auto station =
        apptest::startStation(apptest::smallTakes({"A", "B"}, 256, 128, 80), {"--rate-limit", "2"});
    ASSERT_TRUE(station->ready()) << station->error();
    auto model = apptest::makeModel();
    ASSERT_TRUE(apptest::connectAndList(*model, station->address()));
    const QString folder = QString::fromStdString(testsupport::make_temp_dir("quit"));
    model->setDestinationFolder(folder);
    model->selectAll(true);
    EXPECT_TRUE(model->stopAndWait(1000));  // nothing runs: at once
    model->startDownload();
    ASSERT_TRUE(apptest::waitUntil([&] { return model->downloadedMB() > 0; }, 20000));
    EXPECT_TRUE(model->stopAndWait(5000));
    EXPECT_FALSE(model->isDownloading());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Stopped. Downloaded 0 of 2."));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

}  // namespace
