// The bottom of the main window: the download progress card (with the read-back beside it),
// the two destination folders with their free space, Stop and Download, and the status
// line with the version.
#pragma once

#include "icons.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

class CineManager;
class ElidedLabel;
class QLabel;
class QProgressBar;
class QToolButton;
class RoundedCard;

// A destination folder's button: a folder symbol, the folder's name and its free space.
// A placeholder (no folder yet) shows its text in the secondary colour; a clearable one
// carries a small remove control at its right end.
class DestinationButton : public QPushButton {
    Q_OBJECT
  public:
    static constexpr int kMinimumWidth = 180;

    explicit DestinationButton(QWidget* parent = nullptr);
    void setLines(const QString& name, const QString& freeSpace);
    void setSymbol(icons::Symbol symbol, const QColor& colour);
    void setPlaceholder(bool placeholder);
    void setClearable(bool clearable, const QString& toolTip = QString());
    // What the button is for, said before its folder to screen readers ("Destination").
    void setAccessibleRole(const QString& role) { accessibleRole_ = role; }
    QString nameText() const;
    QString freeText() const;  // empty when hidden
    bool isPlaceholder() const { return placeholder_; }
    QToolButton* clearButton() const { return clear_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void clearRequested();

  private:
    QLabel* symbol_;
    ElidedLabel* name_;
    ElidedLabel* free_;
    QToolButton* clear_;
    bool placeholder_ = false;
    QString accessibleRole_;
};

class FooterBar : public QWidget {
    Q_OBJECT
  public:
    explicit FooterBar(CineManager* manager, QWidget* parent = nullptr);

    RoundedCard* progressCard() const { return progressCard_; }
    ElidedLabel* progressMessage() const { return progressMessage_; }
    QLabel* percentLabel() const { return percent_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* transferredLabel() const { return transferred_; }
    QLabel* speedLabel() const { return speed_; }
    QLabel* remainingLabel() const { return remaining_; }
    // "No data for 8 s" while the take's data has stopped arriving; hidden otherwise.
    QLabel* stallLabel() const { return stall_; }
    // The whole run beside the take's figures ("run 4 % · 0.3 of 6.9 GB · about 7 min left");
    // it gives way (elides) when the card is narrow.
    ElidedLabel* runProgressLabel() const { return runFigures_; }
    // The speed and remaining-time read-outs, and beside them while copies are read back,
    // the verifying read-out ("verifying 2 of 6").
    QWidget* ratesReadout() const { return rates_; }
    QWidget* verifyingReadout() const { return verifying_; }
    QLabel* verifyingLabel() const { return verifyingText_; }
    QLabel* verifyPercentLabel() const { return verifyPercent_; }  // of the copies read back
    DestinationButton* destinationButton() const { return destination_; }
    DestinationButton* secondDestinationButton() const { return second_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* downloadButton() const { return download_; }
    QLabel* statusLabel() const { return status_; }
    // "Retry Failed", shown after a run that could not save every take.
    QPushButton* retryFailedButton() const { return retry_; }
    // "Open report", shown once the last run has written its report.
    QPushButton* openReportButton() const { return openReport_; }
    // "Open Folder", shown after a run: opens its destination (a menu of both when there
    // are two).
    QPushButton* openFolderButton() const { return openFolder_; }
    QLabel* versionLabel() const { return version_; }

    // Opens the folder chooser (window-modal); the choice becomes the destination.
    void chooseFolder();
    // The same for the second copy's folder, and removing it.
    void chooseSecondFolder();
    void removeSecondFolder();

  private:
    void refresh();
    void refreshProgress();
    void refreshExportProgress();
    void refreshDestination();
    void refreshSecondDestination();
    void showSecondDestinationMenu(const QPoint& pos);
    void refreshLastRun();

    QPointer<CineManager> manager_;
    RoundedCard* progressCard_;
    ElidedLabel* progressMessage_;
    QLabel* percent_;
    QProgressBar* bar_;
    QLabel* transferred_;
    QLabel* speed_;
    QLabel* remaining_;
    QLabel* stall_;
    ElidedLabel* runFigures_;
    QWidget* rates_;
    QWidget* verifying_;
    QLabel* verifyingText_;
    QLabel* verifyPercent_;
    DestinationButton* destination_;
    DestinationButton* second_;
    QPushButton* stop_;
    QPushButton* download_;
    QLabel* status_;
    QPushButton* retry_;
    QPushButton* openReport_;
    QPushButton* openFolder_;
    QLabel* version_;
};
