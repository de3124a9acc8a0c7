// The bottom of the main window: the download progress card, the destination folder with
// its free space, Stop and Download, and the status line with the version.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

class CineManager;
class ElidedLabel;
class QLabel;
class QProgressBar;
class RoundedCard;

// The destination folder's button: a folder symbol, the folder's name and its free space.
class DestinationButton : public QPushButton {
    Q_OBJECT
  public:
    explicit DestinationButton(QWidget* parent = nullptr);
    void setLines(const QString& name, const QString& freeSpace);
    QString nameText() const;
    QString freeText() const;  // empty when hidden
    QSize sizeHint() const override;

  private:
    ElidedLabel* name_;
    ElidedLabel* free_;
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
    DestinationButton* destinationButton() const { return destination_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* downloadButton() const { return download_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* versionLabel() const { return version_; }

    // Opens the folder chooser (window-modal); the choice becomes the destination.
    void chooseFolder();

  private:
    void refresh();
    void refreshProgress();
    void refreshDestination();

    QPointer<CineManager> manager_;
    RoundedCard* progressCard_;
    ElidedLabel* progressMessage_;
    QLabel* percent_;
    QProgressBar* bar_;
    QLabel* transferred_;
    QLabel* speed_;
    QLabel* remaining_;
    DestinationButton* destination_;
    QPushButton* stop_;
    QPushButton* download_;
    QLabel* status_;
    QLabel* version_;
};
