// The takes of the magazine as a list model over the CineManager's clips: one row per take
// in list order, its texts, selection, thumbnail and offload mark. Selection changes repaint
// only the rows that changed, and a thumbnail or mark that changes repaints only its own row.
#pragma once

#include "cine_clip.h"
#include "offload_mark.h"
#include "take_run_state.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPointer>

class CineManager;

class TakeListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        NameRole = Qt::UserRole + 1,  // QString, plain text
        TechnicalRole,                // QString
        TriggerDateRole,              // QString, empty when the take has no trigger time
        SizeRole,                     // QString "1.25 GB"
        DurationRole,                 // QString "3.00 s rec"
        SelectedRole,                 // bool
        ThumbnailRole,                // QImage, null while there is none
        ThumbnailAgeRole,             // qint64 ms since the thumbnail arrived, -1 when none
        AnamorphicBadgeRole,          // QString, empty when not anamorphic
        AnamorphicTooltipRole,        // QString
        ClipIdRole,                   // qint64
        OffloadMarkRole,              // int, an OffloadMark
        OffloadBadgeRole,             // QString, empty when the destinations hold none
        OffloadTooltipRole,           // QString, which copies hold the take
        ExactSizeRole,                // QString "54.3 MB", the size's tooltip
        CompactRole,                  // bool: rows at half height
        SavedFileRole,                // QString, the verified copy Export reads; empty: none
        RunStateRole,                 // int, a TakeRunState::Phase (None: not in a run)
        RunFractionRole,              // double 0..1 while copying or verifying
        RunBadgeRole,                 // QString "COPYING", "FAILED", ...; empty for None
        RunToolTipRole,               // QString: why a failed take failed
    };

    // The row badges of the offload marks: "OFFLOADED", "ON 1 OF 2", none.
    static QString offloadBadge(OffloadMark mark);
    // The row badges of a run: "QUEUED", "COPYING", "VERIFYING", "VERIFIED", "SAVED",
    // "SKIPPED", "FAILED"; none for None.
    static QString runBadge(TakeRunState::Phase phase);
    // How a screen reader says it: "copying 42 %", "failed: could not write the file".
    static QString runSpokenText(const TakeRunState& state);

    explicit TakeListModel(CineManager* manager, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rows take clicks only while the model is not busy (no download, no station search).
    bool isInteractive() const { return interactive_; }
    CineClip clipAt(int row) const;
    // Compact rows: thumbnails at half height, for long magazines on short screens.
    bool isCompact() const { return compact_; }
    void setCompact(bool compact);

    // The user's actions on a row; they do nothing while the rows are not interactive.
    void toggleSelected(int row);
    // Selects every row from FROM to TO (either order); out-of-range rows are left out.
    void selectRange(int from, int to);
    void play(int row);

  signals:
    void interactiveChanged(bool interactive);

  private:
    void syncClips();
    void thumbnailAdded(qint64 clipId);
    void syncThumbnails();
    void syncInteractive();
    void syncOffloadMarks();
    void runStateChanged(qint64 clipId);
    TakeRunState runStateOf(qint64 clipId) const;
    int rowOfClip(qint64 clipId) const;

    QPointer<CineManager> manager_;
    QList<CineClip> clips_;
    QHash<qint64, QImage> thumbnails_;
    QHash<qint64, qint64> thumbnailArrivedMs_;  // on clock_
    struct Mark {
        OffloadMark mark = OffloadMark::None;
        QString description;
        QString file;  // the first verified copy
        bool operator==(const Mark&) const = default;
    };
    Mark markOf(qint64 clipId) const;
    QHash<qint64, Mark> marks_;  // takes the destinations hold; None is not stored
    QElapsedTimer clock_;
    bool interactive_ = true;
    bool compact_ = false;
};
