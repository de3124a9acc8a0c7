/*
 * Edits the production details and the file-name template kept by a ProductionDetailsModel. The
 * constructor fills a form from the model's current values. accept() gathers the fields into a
 * ProductionDetails, passes it with the template to setDetails, and closes the dialog only if that
 * call succeeds. On failure the model's error text appears in a label under the form, and focus
 * moves to the e-mail field or the template field. With a null or vanished model the form starts
 * empty and OK acts as Cancel.
 */
#include "production_details_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

#include "production_details_model.h"

namespace {

// Creates an unparented line edit; the dialog adopts it when the form layout is installed. The
// name becomes its objectName.
QLineEdit* field(const std::string& value, const char* name, const QString& placeholder) {
    auto* edit = new QLineEdit(QString::fromStdString(value));
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(placeholder);
    return edit;
}

}  // namespace

ProductionDetailsDialog::ProductionDetailsDialog(ProductionDetailsModel* model, QWidget* parent)
    : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("productionDetailsDialog"));
    setWindowTitle(QStringLiteral("Production Details"));
    // A null model gives default-constructed details, so every field starts empty.
    const reelbay::ProductionDetails d = model ? model->details() : reelbay::ProductionDetails{};
    production_ = field(d.production, "production", QString());
    operatorName_ = field(d.operatorName, "operatorName", QStringLiteral("Name"));
    role_ = field(d.operatorRole, "operatorRole", QStringLiteral("DIT, loader, …"));
    email_ = field(d.operatorEmail, "operatorEmail", QStringLiteral("name@example.com"));
    location_ = field(d.location, "location", QString());
    reel_ = field(d.reel, "reel", QStringLiteral("A001"));
    note_ = new QPlainTextEdit(QString::fromStdString(d.note));
    note_->setObjectName(QStringLiteral("note"));
    note_->setTabChangesFocus(true);
    // Fixes the notes box at exactly four text lines tall.
    note_->setFixedHeight(note_->fontMetrics().lineSpacing() * 4);

    nameTemplate_ = field(model ? model->nameTemplate().toStdString() : std::string(),
                          "nameTemplate", QStringLiteral("{name}_{take}"));
    // The fields a template may use, named under it; their meanings in its tooltip.
    QStringList names;
    QString meanings;
    // Builds, for each name field, a "{name}" entry for the label and a tooltip line "{name}:
    // meaning (example)".
    for (const reelbay::NameField& f : reelbay::name_fields()) {
        names.append(QLatin1Char('{') + QLatin1String(f.name) + QLatin1Char('}'));
        meanings += QStringLiteral("{%1}: %2 (%3)\n")
                        .arg(QLatin1String(f.name), QString::fromUtf8(f.meaning),
                             QString::fromUtf8(f.example));
    }
    nameTemplate_->setToolTip(QStringLiteral("How saved files are named, for example "
                                             "{reel}_{take} or {date}_{camera}_{name}; "
                                             "empty: NAME_TakeNN.\n\n") +
                              meanings.trimmed());
    auto* fields = new QLabel(QStringLiteral("Fields: ") + names.join(QLatin1Char(' ')));
    fields->setObjectName(QStringLiteral("nameFields"));
    fields->setWordWrap(true);
    fields->setToolTip(meanings.trimmed());
    QFont small = fields->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    fields->setFont(small);
    fields->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Production:"), production_);
    form->addRow(QStringLiteral("Operator:"), operatorName_);
    form->addRow(QStringLiteral("Role:"), role_);
    form->addRow(QStringLiteral("E-mail:"), email_);
    form->addRow(QStringLiteral("Location:"), location_);
    form->addRow(QStringLiteral("Reel or roll:"), reel_);
    form->addRow(QStringLiteral("Notes:"), note_);
    form->addRow(QStringLiteral("File names:"), nameTemplate_);
    form->addRow(QString(), fields);

    auto* hint = new QLabel(QStringLiteral(
        "Recorded with every offload: in each folder's record, its hash list and its report."));
    hint->setWordWrap(true);
    problem_ = new QLabel;
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    problem_->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

void ProductionDetailsDialog::accept() {
    // If the model is gone, nothing is stored and the dialog closes as if cancelled.
    if (!model_) return QDialog::reject();
    reelbay::ProductionDetails d;
    d.production = production_->text().toStdString();
    d.operatorName = operatorName_->text().toStdString();
    d.operatorRole = role_->text().toStdString();
    d.operatorEmail = email_->text().toStdString();
    d.location = location_->text().toStdString();
    d.reel = reel_->text().toStdString();
    d.note = note_->toPlainText().toStdString();
    QString error;
    if (!model_->setDetails(d, nameTemplate_->text(), &error)) {
        problem_->setText(error);
        problem_->show();
        // The address is checked first: a problem it does not have is the template's.
        if (!email_->text().trimmed().isEmpty() &&
            !reelbay::is_email_address(email_->text().trimmed().toStdString()))
            email_->setFocus();
        else
            nameTemplate_->setFocus();
        return;
    }
    QDialog::accept();
}
