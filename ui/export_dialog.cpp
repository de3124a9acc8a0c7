/*
 * Shows the export form for one saved take and keeps it in step with an ExportSettings object,
 * which the dialog owns. Each widget edit goes to a settings setter. Each settings change, or a
 * change in whether the controller is exporting, comes back through refresh, which rewrites every
 * widget with its signals blocked so nothing loops. The settings' problem text, or a running
 * export, disables the Export button. Accepting hands the settings' result to the controller and
 * closes only if the export starts.
 */
#include "export_dialog.h"

#include "cine_manager.h"
#include "export_controller.h"
#include "export_settings.h"
#include "folder_chooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

namespace {

// The full int range means the box never clamps a frame number. The settings judge whether a range
// is valid and report it through problem(). With keyboard tracking off, a value arrives only once
// it is committed, not for each digit typed.
QSpinBox* frameBox(const char* name, const QString& accessibleName) {
    auto* box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setAccessibleName(accessibleName);
    box->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    box->setKeyboardTracking(false);
    return box;
}

}  // namespace

ExportDialog::ExportDialog(ExportSettings* settings, ExportController* controller, QWidget* parent)
    : QDialog(parent), settings_(settings), controller_(controller) {
    // Parented to the dialog, the settings are deleted with it.
    settings_->setParent(this);
    setObjectName(QStringLiteral("exportDialog"));
    setWindowTitle(QStringLiteral("Export ") + settings_->clip().name);

    format_ = new QComboBox;
    format_->setObjectName(QStringLiteral("format"));
    format_->setAccessibleName(QStringLiteral("Format"));
    // Items are added in the order of kExportFormats, so a combo index is what setFormatIndex and
    // formatIndex exchange.
    for (ExportFormat f : kExportFormats)
        format_->addItem(exportFormatLabel(f));

    purpose_ = new QLabel;
    purpose_->setObjectName(QStringLiteral("purpose"));
    purpose_->setWordWrap(true);
    purpose_->setForegroundRole(QPalette::PlaceholderText);

    first_ = frameBox("firstFrame", QStringLiteral("First frame"));
    last_ = frameBox("lastFrame", QStringLiteral("Last frame"));
    wholeTake_ = new QPushButton(QStringLiteral("Whole Take"));
    wholeTake_->setObjectName(QStringLiteral("wholeTake"));
    // With auto-default off, Enter in the form triggers Export, the one default button, rather
    // than these helpers.
    wholeTake_->setAutoDefault(false);
    marks_ = new QPushButton(QStringLiteral("In to Out"));
    marks_->setObjectName(QStringLiteral("useMarks"));
    marks_->setToolTip(QStringLiteral("The frames between the player's In and Out marks"));
    marks_->setAutoDefault(false);
    // The marks button appears only when the take has In and Out marks.
    marks_->setVisible(settings_->hasMarks());
    auto* range = new QHBoxLayout;
    range->addWidget(first_, 1);
    range->addWidget(new QLabel(QStringLiteral("to")));
    range->addWidget(last_, 1);
    range->addWidget(wholeTake_);
    range->addWidget(marks_);

    step_ = new QSpinBox;
    step_->setObjectName(QStringLiteral("step"));
    step_->setAccessibleName(QStringLiteral("Step"));
    step_->setRange(1, 1000000);
    step_->setToolTip(QStringLiteral("1 exports every frame, 2 every second frame, and so on"));
    step_->setKeyboardTracking(false);

    rate_ = new QDoubleSpinBox;
    rate_->setObjectName(QStringLiteral("rate"));
    rate_->setAccessibleName(QStringLiteral("Playback rate"));
    rate_->setDecimals(3);
    rate_->setRange(0.001, ExportSettings::kMaxRate);
    rate_->setSuffix(QStringLiteral(" fps"));
    rate_->setKeyboardTracking(false);

    half_ = new QCheckBox(QStringLiteral("Half size (faster)"));
    half_->setObjectName(QStringLiteral("half"));

    folder_ = new QLineEdit;
    folder_->setObjectName(QStringLiteral("folder"));
    folder_->setAccessibleName(QStringLiteral("Folder"));
    chooseFolder_ = new QPushButton(QStringLiteral("Choose…"));
    chooseFolder_->setObjectName(QStringLiteral("chooseFolder"));
    chooseFolder_->setAutoDefault(false);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(chooseFolder_);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Format:"), format_);
    form->addRow(QString(), purpose_);
    form->addRow(QStringLiteral("Frames:"), range);
    form->addRow(QStringLiteral("Step:"), step_);
    form->addRow(QStringLiteral("Playback rate:"), rate_);
    form->addRow(QString(), half_);
    form->addRow(QStringLiteral("Folder:"), folderRow);

    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("summary"));
    problem_ = new QLabel;
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    auto* hint = new QLabel(QStringLiteral("A CSV of the frame times goes beside every export."));
    hint->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    export_ = buttons->addButton(QStringLiteral("Export"), QDialogButtonBox::AcceptRole);
    export_->setObjectName(QStringLiteral("exportButton"));
    export_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(summary_);
    layout->addWidget(hint);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    setMinimumWidth(520);

    // The folder uses textEdited, which fires only on user typing, so refresh's own setText does
    // not send it back.
    connect(format_, &QComboBox::currentIndexChanged, settings_, &ExportSettings::setFormatIndex);
    connect(first_, &QSpinBox::valueChanged, settings_, &ExportSettings::setFirstFrame);
    connect(last_, &QSpinBox::valueChanged, settings_, &ExportSettings::setLastFrame);
    connect(wholeTake_, &QPushButton::clicked, settings_, &ExportSettings::useWholeTake);
    connect(marks_, &QPushButton::clicked, settings_, &ExportSettings::useMarks);
    connect(step_, &QSpinBox::valueChanged, settings_, &ExportSettings::setStep);
    connect(rate_, &QDoubleSpinBox::valueChanged, settings_, &ExportSettings::setRate);
    connect(half_, &QCheckBox::toggled, settings_, &ExportSettings::setHalf);
    connect(folder_, &QLineEdit::textEdited, settings_, &ExportSettings::setFolder);
    connect(chooseFolder_, &QPushButton::clicked, this, &ExportDialog::chooseFolder);
    connect(settings_, &ExportSettings::changed, this, &ExportDialog::refresh);
    if (controller_)
        connect(controller_, &ExportController::isExportingChanged, this, &ExportDialog::refresh);
    refresh();
}

// Returns null when there is no manager, no such clip, or no saved file.
ExportDialog* ExportDialog::openFor(CineManager* manager, qint64 clipId, QWidget* parent) {
    if (!manager) return nullptr;
    const std::optional<CineClip> clip = manager->clip(clipId);
    const QString file = manager->savedFile(clipId);
    if (!clip || file.isEmpty()) return nullptr;
    // A small read of the file's headers: the frames it holds.
    const ExportSettings::Frames frames = ExportSettings::framesInFile(file).value_or(
        ExportSettings::Frames(clip->savedFirst(), clip->savedLast()));
    auto* settings = new ExportSettings(*clip, file, frames, manager->settingsStore());
    auto* dialog = new ExportDialog(settings, manager->exporter(), parent);
    // The dialog deletes itself on close. open() is window-modal and returns at once, so the
    // pointer returned is valid only until the user closes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void ExportDialog::refresh() {
    // Blocking the widget signals stops each setValue from calling the settings setters and
    // re-entering refresh.
    const QSignalBlocker b1(format_), b2(first_), b3(last_), b4(step_), b5(rate_), b6(half_);
    format_->setCurrentIndex(settings_->formatIndex());
    purpose_->setText(settings_->purpose());
    first_->setValue(int(settings_->firstFrame()));
    last_->setValue(int(settings_->lastFrame()));
    first_->setToolTip(QStringLiteral("The saved file holds frames %1 to %2")
                           .arg(settings_->fileFrames().first)
                           .arg(settings_->fileFrames().second));
    last_->setToolTip(first_->toolTip());
    step_->setValue(settings_->step());
    rate_->setValue(settings_->rate());
    rate_->setEnabled(settings_->rateApplies());
    // Half size shows as checked only where it applies, although the setting itself is kept.
    half_->setChecked(settings_->half() && settings_->halfApplies());
    half_->setEnabled(settings_->halfApplies());
    // Compares first, so an unchanged folder does not reset the cursor while the user types.
    if (folder_->text() != settings_->folder()) folder_->setText(settings_->folder());

    QString problem = settings_->problem();
    // The settings' own problem takes precedence, and a running export blocks only otherwise.
    if (problem.isEmpty() && controller_ && controller_->isExporting())
        problem = QStringLiteral("Another export is running; it must end first");
    summary_->setText(settings_->summary());
    problem_->setText(problem);
    problem_->setVisible(!problem.isEmpty());
    export_->setEnabled(problem.isEmpty());
}

void ExportDialog::chooseFolder() {
    // The chooser answers later, so the guarded pointer checks that the settings still exist.
    QPointer<ExportSettings> settings = settings_;
    openFolderChooser(this, QStringLiteral("exportFolderDialog"),
                      QStringLiteral("Choose where to export the frames"), settings_->folder(),
                      this, [settings](const QString& folder) {
                          if (settings) settings->setFolder(folder);
                      });
}

void ExportDialog::accept() {
    // Refreshes first, so an export started since the last refresh is caught before starting
    // another.
    refresh();
    if (!export_->isEnabled() || !controller_) return;
    // If the controller declines, the dialog stays open with the user's choices.
    if (!controller_->start(settings_->accept())) return;
    QDialog::accept();
}
