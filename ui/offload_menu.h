// The menu bar's "Offload" menu: how downloads check their copies (read-back, checksum),
// whether takes already offloaded are skipped, how many verified copies make a magazine
// safe to erase, the second destination, and discarding the part files stopped downloads
// keep for resuming. Every item mirrors the model's setting and writes it back; none can
// change while a download runs.
#pragma once

#include <QMenu>
#include <QPointer>
#include <functional>

class CineManager;
class QAction;
class QActionGroup;

class OffloadMenu : public QMenu {
    Q_OBJECT
  public:
    // CHOOSESECOND opens the folder chooser for the second destination.
    OffloadMenu(CineManager* manager, std::function<void()> chooseSecond,
                QWidget* parent = nullptr);

    QAction* verifyAction() const { return verify_; }
    QMenu* checksumMenu() const { return checksum_; }
    // The checksum item for "xxh64", "xxh128" or "md5"; null for anything else.
    QAction* checksumAction(const QString& algorithm) const;
    QAction* skipOffloadedAction() const { return skip_; }
    QMenu* copiesToEraseMenu() const { return copies_; }
    QAction* chooseSecondAction() const { return chooseSecond_; }
    QAction* removeSecondAction() const { return removeSecond_; }
    // "Discard partial downloads": asks first (window-modal), then the model removes them.
    QAction* discardPartialAction() const { return discardPartial_; }

  private:
    void refresh();
    void askToDiscardPartial();

    QPointer<CineManager> manager_;
    QAction* verify_;
    QMenu* checksum_;
    QActionGroup* algorithms_;
    QAction* skip_;
    QMenu* copies_;
    QActionGroup* copyCounts_;
    QAction* chooseSecond_;
    QAction* removeSecond_;
    QAction* discardPartial_;
};
