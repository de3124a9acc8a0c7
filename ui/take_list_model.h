// The takes of the magazine as a list model over the CineManager's clips: one row per take
// in list order, its texts, selection and thumbnail. Selection changes repaint only the
// rows that changed, and a thumbnail that arrives repaints only its own row.
#pragma once

#include "cine_clip.h"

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
    };

    explicit TakeListModel(CineManager* manager, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A station search runs (or pauses between its attempts): the list may be replaced.
    static bool searching(const CineManager& manager);

    // Rows take clicks only while no download and no station search runs.
    bool isInteractive() const { return interactive_; }
    CineClip clipAt(int row) const;

    // The user's actions on a row; they do nothing while the rows are not interactive.
    void toggleSelected(int row);
    void play(int row);

  signals:
    void interactiveChanged(bool interactive);

  private:
    void syncClips();
    void thumbnailAdded(qint64 clipId);
    void syncThumbnails();
    void syncInteractive();
    int rowOfClip(qint64 clipId) const;

    QPointer<CineManager> manager_;
    QList<CineClip> clips_;
    QHash<qint64, QImage> thumbnails_;
    QHash<qint64, qint64> thumbnailArrivedMs_;  // on clock_
    QElapsedTimer clock_;
    bool interactive_ = true;
};
