// "Production Details…": the form shows what the settings hold, OK stores the edited
// details for the next start, and a bad e-mail address keeps the form open with the reason.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "production_details_dialog.h"
#include "production_details_model.h"

namespace {

QLineEdit* edit(QWidget& dialog, const char* name) {
    auto* e = dialog.findChild<QLineEdit*>(QLatin1String(name));
    EXPECT_NE(e, nullptr) << name;
    return e;
}

TEST(ProductionDetails, TheFormEditsTheStoredDetails) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    {
        ProductionDetailsModel model(file);
        ASSERT_TRUE(model.setDetails({"Night Shoot", "Ana Lima", "DIT", "", "Stage 4", "A001", ""}));
    }
    ProductionDetailsModel model(file);
    EXPECT_EQ(model.details().production, "Night Shoot");
    QSignalSpy changed(&model, &ProductionDetailsModel::detailsChanged);

    ProductionDetailsDialog dialog(&model);
    EXPECT_EQ(edit(dialog, "operatorName")->text(), QStringLiteral("Ana Lima"));
    edit(dialog, "reel")->setText(QStringLiteral("  A002 "));
    dialog.findChild<QPlainTextEdit*>(QStringLiteral("note"))->setPlainText(QStringLiteral("rain rig"));

    // A bad address: the form stays, says why, nothing is stored.
    edit(dialog, "operatorEmail")->setText(QStringLiteral("ana at example"));
    dialog.show();
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    auto* problem = dialog.findChild<QLabel*>(QStringLiteral("problem"));
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), QStringLiteral("The e-mail address must look like name@example.com."));
    EXPECT_EQ(changed.count(), 0);

    edit(dialog, "operatorEmail")->setText(QStringLiteral("ana@example.org"));
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(changed.count(), 1);
    const reelbay::ProductionDetails expected{"Night Shoot", "Ana Lima", "DIT", "ana@example.org",
                                              "Stage 4",     "A002",     "rain rig"};
    EXPECT_EQ(model.details(), expected);
    EXPECT_EQ(ProductionDetailsModel(file).details(), expected) << "kept for the next start";
}

}  // namespace
