/*
 * Keeps its own copy of the manager's takes, thumbnails and offload marks, and gives the list view
 * and the delegate their data through custom roles. The constructor takes a snapshot and connects
 * to the manager's signals; syncClips, thumbnailAdded, syncThumbnails, syncInteractive,
 * syncOffloadMarks and runStateChanged then update only the rows and roles that changed, with a
 * full reset only when the takes themselves differ. A take's run state is not cached: each data()
 * call reads it from the offload controller. interactive_, taken from the manager's busy flag,
 * gates every edit and the enabled flag, and selection edits go to the manager, returning through
 * clipsChanged.
 */
#include "take_list_model.h"

#include "cine_manager.h"
#include "formatting.h"
#include "offload_controller.h"

namespace {
// The row's technical line; a take with marks names the frames it saves.
QString technicalLine(const CineClip& clip) {
    // When the take has a saved range, the fields carry both the saved frames and the take's own
    // first and last frame, so the line can name both.
    uitext::TechnicalFields t{static_cast<int>(clip.width), static_cast<int>(clip.height),
                              clip.displayAspect, clip.frameRate, clip.totalFrames,
                              clip.exposureNs};
    t.hasRange = clip.hasRange();
    t.rangeFirst = clip.savedFirst();
    t.rangeLast = clip.savedLast();
    t.takeFirst = clip.firstFrame;
    t.takeLast = clip.lastFrame;
    return uitext::technicalLine(t);
}

// What a row shows besides its selection and marks: the same takes need no new rows.
bool sameRow(CineClip a, CineClip b) {
    // The parameters are copies, so clearing the selection and marks changes only the comparison:
    // two takes that differ only there count as the same row.
    a.isSelected = b.isSelected = false;
    a.markIn = b.markIn = std::nullopt;
    a.markOut = b.markOut = std::nullopt;
    return a == b;
}
}  // namespace

TakeListModel::TakeListModel(CineManager* manager, QObject* parent)
    : QAbstractListModel(parent), manager_(manager) {
    // Started first, so every arrival time is a number of milliseconds since the model was
    // created.
    clock_.start();
    clips_ = manager->clips();
    thumbnails_ = manager->thumbnails();
    interactive_ = !manager->isBusy();
    connect(manager, &CineManager::clipsChanged, this, &TakeListModel::syncClips);
    connect(manager, &CineManager::thumbnailAdded, this, &TakeListModel::thumbnailAdded);
    connect(manager, &CineManager::thumbnailsChanged, this, &TakeListModel::syncThumbnails);
    connect(manager, &CineManager::isBusyChanged, this, &TakeListModel::syncInteractive);
    connect(manager, &CineManager::offloadMarksChanged, this, &TakeListModel::syncOffloadMarks);
    connect(manager->offload(), &OffloadController::takeRunStateChanged, this,
            &TakeListModel::runStateChanged);
    // Only marked takes are stored; the others read back from marks_.value() as a
    // default-constructed Mark.
    for (const CineClip& clip : clips_)
        if (const Mark mark = markOf(clip.id); mark.mark != OffloadMark::None)
            marks_.insert(clip.id, mark);
}

// None gives an empty text, which the delegate takes as a zero width and therefore no badge.
QString TakeListModel::offloadBadge(OffloadMark mark) {
    switch (mark) {
    case OffloadMark::Offloaded: return QStringLiteral("OFFLOADED");
    case OffloadMark::Partial: return QStringLiteral("ON 1 OF 2");
    case OffloadMark::None: break;
    }
    return {};
}

// None gives an empty text, so a take outside any run gets no run badge.
QString TakeListModel::runBadge(TakeRunState::Phase phase) {
    using P = TakeRunState::Phase;
    switch (phase) {
    case P::Queued: return QStringLiteral("QUEUED");
    case P::Copying: return QStringLiteral("COPYING");
    case P::Verifying: return QStringLiteral("VERIFYING");
    case P::Verified: return QStringLiteral("VERIFIED");
    case P::Saved: return QStringLiteral("SAVED");
    case P::Skipped: return QStringLiteral("SKIPPED");
    case P::Failed: return QStringLiteral("FAILED");
    case P::None: break;
    }
    return {};
}

// Lower-case for speech: an active take adds its percentage, and a failed one adds its reason with
// each newline turned into "; ", so "a\nb" reads "failed: a; b".
QString TakeListModel::runSpokenText(const TakeRunState& state) {
    QString text = runBadge(state.phase).toLower();
    if (state.isActive()) text += QLatin1Char(' ') + uitext::percentText(state.fraction);
    if (state.phase == TakeRunState::Phase::Failed && !state.reason.isEmpty())
        text += QStringLiteral(": ") +
                QString(state.reason).replace(QLatin1Char('\n'), QStringLiteral("; "));
    return text;
}

TakeRunState TakeListModel::runStateOf(qint64 clipId) const {
    // Without a manager every take reads as a default run state.
    return manager_ ? manager_->offload()->takeRunState(clipId) : TakeRunState{};
}

void TakeListModel::runStateChanged(qint64 clipId) {
    const int row = rowOfClip(clipId);
    // Ids with no row are ignored.
    if (row < 0) return;
    const QModelIndex changed = index(row);
    emit dataChanged(
        changed, changed,
        {RunStateRole, RunFractionRole, RunBadgeRole, RunToolTipRole, Qt::AccessibleTextRole});
}

TakeListModel::Mark TakeListModel::markOf(qint64 clipId) const {
    if (!manager_) return {};
    // The description and saved file are fetched only when a mark exists; an unmarked take keeps
    // them empty.
    Mark mark{manager_->offloadMark(clipId), {}, {}};
    if (mark.mark != OffloadMark::None) {
        mark.description = manager_->offloadDescription(clipId);
        mark.file = manager_->savedFile(clipId);
    }
    return mark;
}

int TakeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(clips_.size());
}

CineClip TakeListModel::clipAt(int row) const {
    // An out-of-range row returns a default take rather than failing.
    return row >= 0 && row < clips_.size() ? clips_.at(row) : CineClip{};
}

int TakeListModel::rowOfClip(qint64 clipId) const {
    // A linear scan by id, returning -1 when the take is not listed.
    for (int row = 0; row < clips_.size(); ++row)
        if (clips_.at(row).id == clipId) return row;
    return -1;
}

QVariant TakeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= clips_.size()) return {};
    const CineClip& clip = clips_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return clip.name;
    case TechnicalRole:
        return technicalLine(clip);
    case TriggerDateRole:
        return clip.hasTriggerDate() ? uitext::triggerDateText(clip.triggerDate) : QString();
    case SizeRole:
        return uitext::clipSizeText(clip.savedSizeMB());
    case DurationRole:
        return uitext::durationText(clip.savedFrames(), clip.frameRate);
    case SelectedRole:
        return clip.isSelected;
    case Qt::CheckStateRole:
        return clip.isSelected ? Qt::Checked : Qt::Unchecked;
    case ThumbnailRole:
        return thumbnails_.value(clip.id);
    case ThumbnailAgeRole: {
        auto arrived = thumbnailArrivedMs_.constFind(clip.id);
        // -1 means no thumbnail. A picture with no recorded arrival was loaded with the list, and
        // reports 1,000,000 ms, far past the delegate's fade time, so it draws fully opaque.
        if (!thumbnails_.contains(clip.id)) return qint64(-1);
        // Thumbnails that were already there when the list appeared show at once.
        if (arrived == thumbnailArrivedMs_.constEnd()) return qint64(1'000'000);
        // Otherwise the age is the time since thumbnailAdded() or syncThumbnails() saw the picture
        // arrive.
        return clock_.elapsed() - *arrived;
    }
    case AnamorphicBadgeRole:
        return uitext::isAnamorphic(clip.squeeze) ? uitext::anamorphicBadge(clip.squeeze)
                                                  : QString();
    case AnamorphicTooltipRole:
        return uitext::anamorphicTooltip(static_cast<int>(clip.viewWidth),
                                         static_cast<int>(clip.viewHeight), clip.displayAspect);
    case ClipIdRole:
        return clip.id;
    case OffloadMarkRole:
        return static_cast<int>(marks_.value(clip.id).mark);
    case OffloadBadgeRole:
        return offloadBadge(marks_.value(clip.id).mark);
    case OffloadTooltipRole:
        return marks_.value(clip.id).description;
    case SavedFileRole:
        return marks_.value(clip.id).file;
    case CompactRole:
        return compact_;
    case ExactSizeRole:
        // The exact byte count is used when the take knows its total bytes; otherwise megabytes
        // are converted at 1048576 bytes each.
        return uitext::exactSizeText(clip.totalBytes > 0 ? clip.savedBytes()
                                                         : clip.savedSizeMB() * 1048576);
    case Qt::AccessibleTextRole: {
        // The spoken row is the name, the technical line, the offload badge and the run state,
        // each part added only when it has text.
        QString text = clip.name + QStringLiteral(", ") +
                       technicalLine(clip);
        const QString badge = offloadBadge(marks_.value(clip.id).mark);
        if (!badge.isEmpty()) text += QStringLiteral(", ") + badge.toLower();
        const QString run = runSpokenText(runStateOf(clip.id));
        if (!run.isEmpty()) text += QStringLiteral(", ") + run;
        return text;
    }
    case RunStateRole:
        return static_cast<int>(runStateOf(clip.id).phase);
    case RunFractionRole:
        return runStateOf(clip.id).fraction;
    case RunBadgeRole:
        return runBadge(runStateOf(clip.id).phase);
    case RunToolTipRole: {
        const TakeRunState state = runStateOf(clip.id);
        // Only a failed take has a tooltip; the delegate shows it on any part of the row that has
        // no tip of its own.
        return state.phase == TakeRunState::Phase::Failed ? state.reason : QString();
    }
    default:
        return {};
    }
}

bool TakeListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Refused while the manager is busy, so no selection changes during a run.
    if (!index.isValid() || !interactive_ || !manager_) return false;
    if (role != Qt::CheckStateRole && role != SelectedRole) return false;
    const bool on = role == SelectedRole ? value.toBool()
                                         : value.value<Qt::CheckState>() == Qt::Checked;
    // Only the manager is told; clips_ updates when its clipsChanged signal reaches syncClips().
    manager_->setClipSelected(index.row(), on);
    return true;
}

Qt::ItemFlags TakeListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Checkable, so screen readers say "checked"; disabled during a run.
    const Qt::ItemFlags always = Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
    return interactive_ ? always | Qt::ItemIsEnabled : always;
}

QHash<int, QByteArray> TakeListModel::roleNames() const {
    // Only these roles get names; the other custom roles are reached by number alone.
    auto names = QAbstractListModel::roleNames();
    names.insert(NameRole, "name");
    names.insert(TechnicalRole, "technicalLine");
    names.insert(TriggerDateRole, "triggerDate");
    names.insert(SizeRole, "size");
    names.insert(DurationRole, "duration");
    names.insert(SelectedRole, "isSelected");
    names.insert(ThumbnailRole, "thumbnail");
    return names;
}

void TakeListModel::toggleSelected(int row) {
    // The toggle starts from the shown state; nothing changes for a row out of range.
    if (!interactive_ || !manager_ || row < 0 || row >= clips_.size()) return;
    manager_->setClipSelected(row, !clips_.at(row).isSelected);
}

void TakeListModel::setCompact(bool compact) {
    if (compact_ == compact) return;
    // Announced as a layout change so the view asks the delegate for new row heights, which depend
    // on CompactRole.
    emit layoutAboutToBeChanged();
    compact_ = compact;
    emit layoutChanged();  // every row's height changes
}

void TakeListModel::selectRange(int from, int to) {
    if (!interactive_ || !manager_) return;
    // The ends are ordered and clamped: from 7 to 3 over five takes selects rows 3 and 4. Rows
    // already selected are skipped, and nothing is ever deselected.
    const int first = qMax(0, qMin(from, to));
    const int last = qMin(int(clips_.size()) - 1, qMax(from, to));
    for (int row = first; row <= last; ++row)
        if (!clips_.at(row).isSelected) manager_->setClipSelected(row, true);
}

void TakeListModel::play(int row) {
    if (!interactive_ || !manager_ || row < 0 || row >= clips_.size()) return;
    manager_->play(clips_.at(row));
}

void TakeListModel::syncClips() {
    if (!manager_) return;
    QList<CineClip> fresh = manager_->clips();
    // A different count, or any take differing beyond its selection and marks, means different
    // takes and a reset.
    bool sameTakes = fresh.size() == clips_.size();
    for (qsizetype i = 0; sameTakes && i < fresh.size(); ++i)
        sameTakes = sameRow(fresh.at(i), clips_.at(i));
    if (!sameTakes) {
        beginResetModel();
        clips_ = std::move(fresh);
        thumbnails_ = manager_->thumbnails();
        // The reset forgets arrival times, so every thumbnail reloaded here shows at once without
        // fading.
        thumbnailArrivedMs_.clear();
        marks_.clear();
        for (const CineClip& clip : clips_)
            if (const Mark mark = markOf(clip.id); mark.mark != OffloadMark::None)
                marks_.insert(clip.id, mark);
        endResetModel();
        return;
    }
    // Only selections or marks changed: repaint the rows that did.
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        const CineClip& now = fresh.at(i);
        CineClip& shown = clips_[i];
        const QModelIndex changed = index(static_cast<int>(i));
        if (now.isSelected != shown.isSelected) {
            shown.isSelected = now.isSelected;
            emit dataChanged(changed, changed, {SelectedRole, Qt::CheckStateRole});
        }
        // Marks change the saved range, so the technical line, size, duration and spoken text are
        // repainted.
        if (now.markIn != shown.markIn || now.markOut != shown.markOut) {
            shown.markIn = now.markIn;
            shown.markOut = now.markOut;
            emit dataChanged(changed, changed,
                             {TechnicalRole, SizeRole, DurationRole, ExactSizeRole,
                              Qt::AccessibleTextRole});
        }
    }
}

void TakeListModel::thumbnailAdded(qint64 clipId) {
    if (!manager_) return;
    const QImage image = manager_->thumbnail(clipId);
    // A null image is dropped, so ThumbnailRole never carries an empty picture from this path.
    if (image.isNull()) return;
    thumbnails_.insert(clipId, image);
    // The arrival time starts the delegate's fade-in for this picture.
    thumbnailArrivedMs_.insert(clipId, clock_.elapsed());
    const int row = rowOfClip(clipId);
    if (row < 0) return;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {ThumbnailRole, ThumbnailAgeRole});
}

void TakeListModel::syncThumbnails() {
    if (!manager_) return;
    const QHash<qint64, QImage> fresh = manager_->thumbnails();
    // Rows whose picture came or went; a new one is taken as just arrived (fades in).
    for (int row = 0; row < clips_.size(); ++row) {
        const qint64 id = clips_.at(row).id;
        const bool had = thumbnails_.contains(id);
        const bool has = fresh.contains(id);
        // A row is skipped when its picture neither came nor went and, if present, has the same
        // cacheKey, so a replaced image still counts as a change.
        if (had == has && (!has || thumbnails_.value(id).cacheKey() == fresh.value(id).cacheKey()))
            continue;
        // A picture that came is timed from now so it fades in; one that went loses its time.
        if (has && !had) thumbnailArrivedMs_.insert(id, clock_.elapsed());
        if (!has) thumbnailArrivedMs_.remove(id);
        thumbnails_.insert(id, fresh.value(id));
        if (!has) thumbnails_.remove(id);
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed, {ThumbnailRole, ThumbnailAgeRole});
    }
    // The whole map is then replaced, keeping pictures for ids with no row as well.
    thumbnails_ = fresh;
}

void TakeListModel::syncInteractive() {
    if (!manager_) return;
    const bool interactive = !manager_->isBusy();
    if (interactive == interactive_) return;
    interactive_ = interactive;
    // Every row is repainted with no roles named, because enabled and disabled rows are drawn
    // differently.
    if (!clips_.isEmpty()) emit dataChanged(index(0), index(static_cast<int>(clips_.size()) - 1));
    emit interactiveChanged(interactive_);
}

void TakeListModel::syncOffloadMarks() {
    if (!manager_) return;
    // Repaint only the rows whose mark or description changed.
    for (int row = 0; row < clips_.size(); ++row) {
        const qint64 id = clips_.at(row).id;
        const Mark fresh = markOf(id);
        // Compared with the stored mark, where an unmarked take reads as a default Mark, so only
        // real changes are repainted.
        if (fresh == marks_.value(id)) continue;
        if (fresh.mark == OffloadMark::None)
            marks_.remove(id);
        else
            marks_.insert(id, fresh);
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed,
                         {OffloadMarkRole, OffloadBadgeRole, OffloadTooltipRole, SavedFileRole,
                          Qt::AccessibleTextRole});
    }
}
