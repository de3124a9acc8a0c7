// "Production Details…": the form shows what the settings hold, OK stores the edited
// details and naming template for the next start, and a bad e-mail address or a template
// that cannot name files keeps the form open with the reason.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "production_details_dialog.h"
#include "production_details_model.h"

namespace {

// Records a non-fatal failure naming the missing field and returns null.
QLineEdit* edit(QWidget& dialog, const char* name) {
    auto* e = dialog.findChild<QLineEdit*>(QLatin1String(name));
    EXPECT_NE(e, nullptr) << name;
    return e;
}

// One model stores the details and a second model on the same file reads them back. The seven
// values are in struct order: production first, e-mail fourth, reel sixth, note seventh.
TEST(ProductionDetails, TheFormEditsTheStoredDetails) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    {
        // The inner scope ends the first model, so the second one starts from only what the file
        // holds.
        ProductionDetailsModel model(file);
        ASSERT_TRUE(model.setDetails({"Night Shoot", "Ana Lima", "DIT", "", "Stage 4", "A001", ""}));
    }
    ProductionDetailsModel model(file);
    EXPECT_EQ(model.details().production, "Night Shoot");
    QSignalSpy changed(&model, &ProductionDetailsModel::detailsChanged);

    ProductionDetailsDialog dialog(&model);
    EXPECT_EQ(edit(dialog, "operatorName")->text(), QStringLiteral("Ana Lima"));
    // Surrounding spaces on the reel are expected to be trimmed on accept, giving "A002".
    edit(dialog, "reel")->setText(QStringLiteral("  A002 "));
    dialog.findChild<QPlainTextEdit*>(QStringLiteral("note"))->setPlainText(QStringLiteral("rain rig"));

    // A bad address: the form stays, says why, nothing is stored.
    edit(dialog, "operatorEmail")->setText(QStringLiteral("ana at example"));
    // Shown first, so isVisible tells whether accept() actually closed the form.
    dialog.show();
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    // A refused accept leaves the result at Rejected, shows the reason and emits no
    // detailsChanged.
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

// The form names the fields a template may use; a template it cannot fill is said under
// the form, which stays open with the template focused.
TEST(ProductionDetails, TheFormTakesANamingTemplate) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    ProductionDetailsModel model(file);
    ProductionDetailsDialog dialog(&model);
    auto* fields = dialog.findChild<QLabel*>(QStringLiteral("nameFields"));
    ASSERT_NE(fields, nullptr);
    // Each known field appears as {name} in the label, and as "{name}: meaning" in its tooltip.
    for (const reelbay::NameField& f : reelbay::name_fields()) {
        const QString name = QLatin1Char('{') + QLatin1String(f.name) + QLatin1Char('}');
        EXPECT_TRUE(fields->text().contains(name)) << f.name;
        EXPECT_TRUE(fields->toolTip().contains(name + QStringLiteral(": ") + f.meaning)) << f.name;
    }
    QLineEdit* naming = edit(dialog, "nameTemplate");
    auto* problem = dialog.findChild<QLabel*>(QStringLiteral("problem"));
    ASSERT_NE(problem, nullptr);
    dialog.show();
    // The form must be exposed so that focus moving to the template field can be checked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const struct {
        const char* nameTemplate;
        const char* reel;
        const char* problem;
    } refused[] = {
        {"{scene}_{take}", "A001", "Unknown field {scene} in the naming template (known: "},
        {"{reel}_{take}", "", "The naming template uses {reel}, but no reel name is given."},
        {"{reel}_{take}", "..", "The reel name '..' leaves nothing to name a file with."},
        {"../{take}", "A001",
         "A file name may not start with a dot, and the naming template does."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.nameTemplate);
        naming->setText(QString::fromUtf8(c.nameTemplate));
        edit(dialog, "reel")->setText(QString::fromUtf8(c.reel));
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(problem->text().startsWith(QString::fromUtf8(c.problem)))
            << problem->text().toStdString();
        EXPECT_TRUE(naming->hasFocus());
        // After each refusal, nothing is stored and the template stays empty.
        EXPECT_TRUE(model.nameTemplate().isEmpty());
    }
    // Surrounding spaces are trimmed, so "{reel}_{take}" is what gets stored and read back from
    // the file.
    naming->setText(QStringLiteral(" {reel}_{take} "));
    edit(dialog, "reel")->setText(QStringLiteral("A001"));
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(model.nameTemplate(), QStringLiteral("{reel}_{take}"));
    EXPECT_EQ(ProductionDetailsModel(file).nameTemplate(), QStringLiteral("{reel}_{take}"))
        << "kept for the next start";
    // Details the kept template cannot name files with are refused too.
    reelbay::ProductionDetails noReel = model.details();
    // Once the kept template uses {reel}, details with an empty reel are refused, and the stored
    // reel stays "A001".
    noReel.reel.clear();
    EXPECT_FALSE(model.setDetails(noReel));
    EXPECT_EQ(model.details().reel, "A001");
}

}  // namespace
