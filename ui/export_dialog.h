// "Export…" of a saved take: format, frames (the player's marks when set, or the whole
// take), step, playback rate for videos, half size, and the folder; the frame count and
// why the export cannot start yet under the form. Export hands the choices to the
// export controller, which runs them with progress in the progress card.
#pragma once

#include <QDialog>
#include <QPointer>

class CineManager;
class ExportController;
class ExportSettings;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class ExportDialog : public QDialog {
    Q_OBJECT
  public:
    // SETTINGS becomes the dialog's child.
    ExportDialog(ExportSettings* settings, ExportController* controller, QWidget* parent = nullptr);

    // Opens the dialog window-modal over PARENT for the verified copy of the take CLIPID,
    // with its marks as the frames when set. Null when the destinations hold no copy.
    static ExportDialog* openFor(CineManager* manager, qint64 clipId, QWidget* parent);

    ExportSettings* settings() const { return settings_; }
    QComboBox* formatBox() const { return format_; }
    QLabel* purposeLabel() const { return purpose_; }
    QSpinBox* firstFrameBox() const { return first_; }
    QSpinBox* lastFrameBox() const { return last_; }
    QPushButton* wholeTakeButton() const { return wholeTake_; }
    QPushButton* marksButton() const { return marks_; }
    QSpinBox* stepBox() const { return step_; }
    QDoubleSpinBox* rateBox() const { return rate_; }
    QCheckBox* halfBox() const { return half_; }
    QLineEdit* folderEdit() const { return folder_; }
    QPushButton* chooseFolderButton() const { return chooseFolder_; }
    QLabel* summaryLabel() const { return summary_; }
    QLabel* problemLabel() const { return problem_; }
    QPushButton* exportButton() const { return export_; }

    // Starts the export and closes; does nothing while the choices cannot be exported.
    void accept() override;

  private:
    void refresh();
    void chooseFolder();

    ExportSettings* settings_;
    QPointer<ExportController> controller_;
    QComboBox* format_;
    QLabel* purpose_;
    QSpinBox* first_;
    QSpinBox* last_;
    QPushButton* wholeTake_;
    QPushButton* marks_;
    QSpinBox* step_;
    QDoubleSpinBox* rate_;
    QCheckBox* half_;
    QLineEdit* folder_;
    QPushButton* chooseFolder_;
    QLabel* summary_;
    QLabel* problem_;
    QPushButton* export_;
};
