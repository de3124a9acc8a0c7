// The marks that say which takes the chosen destinations already hold verified, read from
// the folders' offload records off the main thread, and the list of takes they are for.
#include "offload_controller.h"

#include "main_thread.h"
#include "offload_take.h"

#include <QDir>
#include <QFile>

// The order matters here: dropMarksOfChangedTakes compares the old clips_ and station_ with the
// new list, so it must run before they are replaced. refreshMarks comes last so it reads the new
// list.
void OffloadController::setTakes(const QList<CineClip>& clips, const StationInfo& station) {
    dropMarksOfChangedTakes(clips, station);
    // Failed takes the new list still holds stay failed (under their new records).
    QList<CineClip> failed;
    // Each old failed take is identified under the old station and looked up under the new one.
    // The first new clip with that identity replaces it, so the take keeps its new id. A failed
    // take with no match drops out.
    for (const CineClip& was : failed_) {
        const reelbay::TakeIdentity identity = offloadIdentity(was, station_);
        for (const CineClip& c : clips)
            if (offloadIdentity(c, station) == identity) {
                failed.append(c);
                break;
            }
    }
    clips_ = clips;
    station_ = station;
    setFailed(failed);
    // A list read again starts clean: the last run's marks go (its summary stays).
    if (!running_) clearTakeRunStates(true);
    refreshMarks();
}

OffloadMark OffloadController::offloadMark(qint64 clipId) const {
    return marks_.value(clipId, OffloadMark::None);
}

QString OffloadController::offloadDescription(qint64 clipId) const {
    return markDescriptions_.value(clipId);
}

QString OffloadController::savedFile(qint64 clipId) const {
    return markFiles_.value(clipId);
}

// This is true only when the marks were computed for exactly the current folder list, in the same
// order, and bit d is set. For example, holders 0b10 means only destination 1 holds the take, so
// d=0 gives false.
bool OffloadController::marksSayHeld(int d, qint64 clipId) const {
    return marksFolders_ == destinationFolders() && (markHolders_.value(clipId) & (1u << d)) != 0;
}

void OffloadController::dropMarksOfChangedTakes(const QList<CineClip>& list,
                                                const StationInfo& station) {
    // Without marks nothing can be stale, so the identity maps are not built.
    if (marks_.isEmpty()) return;
    QHash<qint64, reelbay::TakeIdentity> was;
    for (const CineClip& c : clips_)
        was.insert(c.id, offloadIdentity(c, station_));
    QHash<qint64, reelbay::TakeIdentity> now;
    for (const CineClip& c : list)
        now.insert(c.id, offloadIdentity(c, station));
    bool dropped = false;
    // A mark stays only when its id appears in both lists with an equal identity. Otherwise its
    // entries in all four hashes go together, which keeps their keys in step.
    for (auto it = marks_.begin(); it != marks_.end();) {
        const auto then = was.constFind(it.key());
        const auto here = now.constFind(it.key());
        if (then != was.cend() && here != now.cend() && *then == *here) {
            ++it;
            continue;
        }
        markDescriptions_.remove(it.key());
        markFiles_.remove(it.key());
        markHolders_.remove(it.key());
        it = marks_.erase(it);
        dropped = true;
    }
    if (dropped) emit offloadMarksChanged();
}

void OffloadController::refreshMarks() {
    // The generation is bumped before the worker starts. Its result lands only if no later
    // refreshMarks ran meanwhile.
    const quint64 g = ++marksGeneration_;
    const QStringList folders = destinationFolders();
    destinationWatch_.setFolders(folders);
    // The hashes are cleared only when the folders differ and something is held. This avoids
    // emitting offloadMarksChanged when nothing changes.
    if (marksFolders_ != folders && !(marks_.isEmpty() && markDescriptions_.isEmpty())) {
        // Marks of other folders say nothing about these: gone until the new ones land.
        marks_.clear();
        markDescriptions_.clear();
        markFiles_.clear();
        markHolders_.clear();
        emit offloadMarksChanged();
    }
    struct Take {
        qint64 id;
        reelbay::TakeIdentity identity;
    };
    std::vector<Take> takes;
    // With no folders, no takes are queued. The worker then yields empty marks and an empty
    // verdict.
    if (!folders.isEmpty())
        for (const CineClip& c : clips_)
            takes.push_back({c.id, offloadIdentity(c, station_)});
    QPointer<OffloadController> self(this);
    // The records are read from the folders each time, so a copy deleted or written by
    // another program since shows.
    const int copies = copiesToErase_;
    diskPool_.start([self, g, folders, copies, takes = std::move(takes)] {
        QHash<qint64, OffloadMark> marks;
        QHash<qint64, QString> descriptions;
        QHash<qint64, QString> files;
        QHash<qint64, quint8> holders;
        // There is one record per folder, indexed like folders. Bit d, line order and the first
        // saved file all follow this order.
        std::vector<reelbay::OffloadRecord> records(size_t(folders.size()));
        for (qsizetype d = 0; d < folders.size(); ++d) {
            std::string error;  // an unreadable record holds nothing
            records[size_t(d)].load(QFile::encodeName(folders[d]).toStdString(), error);
        }
        for (const Take& take : takes) {
            QStringList lines;
            quint8 held = 0;
            for (qsizetype d = 0; d < folders.size(); ++d) {
                const reelbay::OffloadEntry* had = records[size_t(d)].find(take.identity);
                // An entry that is missing or not verified neither sets the bit nor adds a line.
                if (!had || !had->verified) continue;
                held |= quint8(1u << d);
                const QString file = QDir(folders[d]).filePath(QFile::decodeName(had->file.c_str()));
                // The first folder, in list order, that holds a verified copy supplies savedFile.
                if (!files.contains(take.id)) files.insert(take.id, file);
                lines.append(
                    QStringLiteral("Offloaded and verified: ") + file +
                    QStringLiteral(" (") + QString::fromStdString(reelbay::hash_name(had->kind)) +
                    QLatin1Char(' ') + QString::fromStdString(had->hash) + QLatin1Char(')'));
            }
            // A take held nowhere gets no entry at all, so the lookups return None or an empty
            // string.
            if (held == 0) continue;
            holders.insert(take.id, held);
            // There is one line per verified holder. For example, with two folders and only the
            // second holding the take, held is 0b10 with one line, so the mark is Partial. If both
            // hold it, held is 0b11 and the mark is Offloaded.
            marks.insert(take.id, lines.size() == folders.size() ? OffloadMark::Offloaded
                                                                 : OffloadMark::Partial);
            descriptions.insert(take.id, lines.join(QLatin1Char('\n')));
        }
        // Safe to erase: every take in enough verified places on separate drives.
        EraseVerdictText verdict;
        // With no takes, the verdict stays empty and safe stays false. Otherwise the details list
        // only the unsafe takes, one "fileName: text" line each.
        if (!takes.empty()) {
            std::vector<reelbay::TakeIdentity> identities;
            std::vector<std::string> folderPaths;
            for (const Take& take : takes)
                identities.push_back(take.identity);
            for (const QString& f : folders)
                folderPaths.push_back(QFile::encodeName(f).toStdString());
            const reelbay::EraseVerdict v = reelbay::erase_verdict(identities, folderPaths, copies);
            verdict.summary = QString::fromStdString(v.summary);
            verdict.safe = v.safe;
            QStringList missing;
            for (const reelbay::TakeVerdict& t : v.takes) {
                if (!t.safe) missing.append(QString::fromStdString(t.take.fileName + ": " + t.text));
            }
            verdict.details = missing.join(QLatin1Char('\n'));
        }
        // Everything is posted by value to the main thread. There the guard discards the result if
        // the controller is gone or a newer recompute started. marksFolders_ is set together with
        // the holders so that marksSayHeld agrees with them.
        postToMain([self, g, folders, marks, descriptions, files, holders, verdict] {
            if (!self || self->marksGeneration_ != g) return;  // a newer recompute owns them
            self->eraseVerdict_ = verdict;
            self->marks_ = marks;
            self->markDescriptions_ = descriptions;
            self->markFiles_ = files;
            self->markHolders_ = holders;
            self->marksFolders_ = folders;
            emit self->offloadMarksChanged();
        });
    });
}
