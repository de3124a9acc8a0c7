// Offloading takes from the station into the destination folders: the run, the one or two
// destinations with their free space, the offload settings (checksum, read-back, skipping),
// the marks that say which takes the destinations already hold, and the takes the last run
// could not save. Lives on the main thread; the run and every disk read work on its own
// threads and hand their results back here.
#pragma once

#include "cine_clip.h"
#include "destination_watch.h"
#include "offload_mark.h"
#include "offload_progress.h"
#include "station_info.h"
#include "take_run_state.h"
#include "volume_space.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QSettings;
struct OffloadRunSetup;

// Whether the magazine is safe to erase in the destinations in use.
struct EraseVerdictText {
    QString summary;  // "Safe to erase: ..." or "Not yet: ..."; empty without takes or folders
    QString details;  // the takes not safe yet, one line each with what they lack
    bool safe = false;
};

struct OffloadRunOutcome;
struct OffloadRunShared;

class OffloadController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY isVerifyingChanged)
    Q_PROPERTY(OffloadProgress progress READ progress NOTIFY progressChanged)
    // Download may be pressed: a destination, a selection, no run and no station search.
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY canDownloadChanged)
    // The folders and settings may be changed: no run.
    Q_PROPERTY(bool canChangeSettings READ canChangeSettings NOTIFY isDownloadingChanged)
    // A second destination may be chosen: no run, and a first destination to add it to
    // (or one already there to replace).
    Q_PROPERTY(bool canChooseSecondDestination READ canChooseSecondDestination NOTIFY
                   canChooseSecondDestinationChanged)
    // The takes the last run could not save (none while a run lasts).
    Q_PROPERTY(QList<CineClip> failedTakes READ failedTakes NOTIFY failedTakesChanged)
    // "Retry Failed" may be pressed: the last run left failed takes, no run, a destination.
    Q_PROPERTY(bool canRetryFailed READ canRetryFailed NOTIFY canRetryFailedChanged)
    Q_PROPERTY(QString destinationFolder READ destinationFolder NOTIFY destinationFolderChanged)
    Q_PROPERTY(QString secondDestinationFolder READ secondDestinationFolder NOTIFY
                   secondDestinationFolderChanged)
    Q_PROPERTY(QString hashAlgorithm READ hashAlgorithm NOTIFY settingsChanged)
    Q_PROPERTY(bool verifyByReadBack READ verifyByReadBack NOTIFY settingsChanged)
    Q_PROPERTY(bool skipOffloadedTakes READ skipOffloadedTakes NOTIFY settingsChanged)
    // Verified copies on separate drives each take needs before the magazine is safe to
    // erase: 1 to 3.
    Q_PROPERTY(int copiesToErase READ copiesToErase NOTIFY settingsChanged)
    // The report (HTML) the last run wrote into its first destination holding a copy; empty
    // while a run lasts and after a run that wrote none.
    Q_PROPERTY(QString lastReportPath READ lastReportPath NOTIFY lastReportPathChanged)
    // The whole run beside the current take's figures (progress): MiB done and to do (the
    // takes every destination already holds left out), the fraction done, and the time
    // left at the run's average rate (0 when unknown or stalled).
    Q_PROPERTY(double runDoneMB READ runDoneMB NOTIFY runProgressChanged)
    Q_PROPERTY(double runTotalMB READ runTotalMB NOTIFY runProgressChanged)
    Q_PROPERTY(double runFraction READ runFraction NOTIFY runProgressChanged)
    Q_PROPERTY(qint64 runRemainingSeconds READ runRemainingSeconds NOTIFY runProgressChanged)
    // The last run's summary line and the folders it ran into; a new list of takes keeps
    // them, the next run replaces them. Empty before the first run.
    Q_PROPERTY(QString lastRunSummary READ lastRunSummary NOTIFY lastRunChanged)
    Q_PROPERTY(QStringList lastRunFolders READ lastRunFolders NOTIFY lastRunChanged)

  public:
    using VolumeReader = std::function<std::optional<VolumeSpace>(const QString& folder)>;

    // SETTINGS holds the folders and settings and outlives the controller; VOLUMESPACE reads
    // a folder's volume on a worker thread.
    OffloadController(QSettings* settings, VolumeReader volumeSpace, QObject* parent = nullptr);
    // Stops a running take and waits for the workers.
    ~OffloadController() override;

    // --- what the clip list tells it (main thread) -------------------------------------
    // A newly read list: the marks are read again from the folders (keeping those of the
    // takes that stayed the same until then); failed takes no longer listed are dropped.
    void setTakes(const QList<CineClip>& clips, const StationInfo& station);
    void setHasSelection(bool any);
    // A station search runs: the list may be replaced, so no run may start.
    void setStationBusy(bool busy);

    // --- state ---------------------------------------------------------------------------
    bool isDownloading() const { return running_; }
    bool isVerifying() const { return progress_.isVerifying(); }
    OffloadProgress progress() const { return progress_; }
    bool canDownload() const;
    bool canChangeSettings() const { return !running_; }
    bool canChooseSecondDestination() const;
    QList<CineClip> failedTakes() const { return failed_; }
    bool canRetryFailed() const;
    QString lastReportPath() const { return lastReport_; }
    double runDoneMB() const { return progress_.runDoneMB; }
    double runTotalMB() const { return progress_.runTotalMB; }
    double runFraction() const { return progress_.runFraction(); }
    qint64 runRemainingSeconds() const { return progress_.runRemainingSeconds; }
    QString lastRunSummary() const { return lastRunSummary_; }
    QStringList lastRunFolders() const { return lastRunFolders_; }
    // Where the take stands in the run: queued, copying, verifying, and how it ended.
    // The ended states stay after the run (until the next run or a new list of takes);
    // a Stop clears those that had not ended. None for takes the run did not touch.
    TakeRunState takeRunState(qint64 clipId) const { return runStates_.value(clipId); }

    // --- destinations and settings; each setter refuses (false) during a run -------------
    QString destinationFolder() const { return destination_; }
    // Also stored under "destinationPath" (the key removed when empty). The other
    // destination's folder is refused with a status line.
    bool setDestinationFolder(const QString& path);
    QString secondDestinationFolder() const { return second_; }
    bool setSecondDestinationFolder(const QString& path);  // "secondDestinationPath"
    QString hashAlgorithm() const { return hash_; }
    // "xxh64", "xxh128" or "md5"; anything else is refused. Stored under "hashAlgorithm".
    bool setHashAlgorithm(const QString& name);
    bool verifyByReadBack() const { return readBack_; }
    bool setVerifyByReadBack(bool on);  // "verifyByReadBack"
    bool skipOffloadedTakes() const { return skip_; }
    bool setSkipOffloadedTakes(bool on);  // "skipOffloadedTakes"
    int copiesToErase() const { return copiesToErase_; }
    // 1 to 3 (anything else is refused); the verdict follows. Stored under "copiesToErase".
    bool setCopiesToErase(int copies);

    // Free space of each destination's volume in units of 2^30 bytes, as last read; none
    // without a folder, when unreadable or full. Read again (off the main thread) when a
    // folder changes, after each run and every few seconds; freeSpaceChanged tells.
    std::optional<double> destinationFreeGB() const;
    std::optional<double> secondDestinationFreeGB() const;
    void refreshFreeSpace();

    // Reads the destinations' offload records again (files may have gone meanwhile).
    void recheckMarks() { refreshMarks(); }
    // How the take stands in the destinations' offload records; None for unknown ids.
    OffloadMark offloadMark(qint64 clipId) const;
    // One line per destination holding the take verified; empty for None.
    QString offloadDescription(qint64 clipId) const;
    // The take's verified copy in the first destination that holds one; empty for None.
    QString savedFile(qint64 clipId) const;
    // Recomputed with the marks (offloadMarksChanged).
    const EraseVerdictText& eraseVerdict() const { return eraseVerdict_; }

    // --- runs (main thread) --------------------------------------------------------------
    // Checks the folders, TAKES and free space, then downloads TAKES one after another; or
    // says in the status line why not.
    void startDownload(const QList<CineClip>& takes);
    // A run of just the takes the last run failed to save.
    void retryFailed();
    // "Stopping...", and the running take ends within about a second.
    void stopDownload();
    // Stop, then wait (running the event loop) until the run has ended and its part files
    // are gone, at most TIMEOUTMS. True when nothing runs any more.
    bool stopAndWait(int timeoutMs);
    // Removes the part files that stopped, cut off or killed downloads left in the
    // destinations for resuming (not during a run), off the main thread; the status line
    // then says how many went.
    void discardPartialDownloads();

  signals:
    void isDownloadingChanged();
    void isVerifyingChanged();
    void progressChanged();
    void canDownloadChanged();
    void canChooseSecondDestinationChanged();
    void failedTakesChanged();
    void canRetryFailedChanged();
    void destinationFolderChanged();
    void secondDestinationFolderChanged();
    void settingsChanged();
    void freeSpaceChanged();
    void offloadMarksChanged();
    // A line for the status line.
    void statusLine(const QString& text);
    void lastReportPathChanged();
    // A run ended (saved, failed or stopped): its summary line and its report (may be empty).
    void runEnded(const QString& summaryLine, const QString& reportPath);
    // TEXT, said earlier, no longer applies: the status line drops it if it still shows it.
    void statusLineWithdrawn(const QString& text);
    void runProgressChanged();
    void lastRunChanged();
    // The take's takeRunState changed.
    void takeRunStateChanged(qint64 clipId);

  private:
    void loadSettings();
    QStringList destinationFolders() const;
    static bool sameFolder(const QString& path, const QString& other);
    bool storeFolder(const QString& key, QString& field, const QString& path,
                     void (OffloadController::*changed)());
    // Sets FIELD to VALUE and stores it under KEY; refused (false) during a run.
    template <typename T>
    bool storeSetting(const QString& key, T& field, const T& value);
    void setRunning(bool on);
    // Says once per drive that both destinations are on it.
    void warnOfOneDrive();
    QSet<QByteArray> warnedDrives_;
    void setProgress(const OffloadProgress& progress);
    // Takes PROGRESS as the run's figures and says what changed.
    void commitProgress(const OffloadProgress& progress);
    static void clearRates(OffloadProgress& progress);
    void setFailed(const QList<CineClip>& takes);
    void setLastReport(const QString& path);
    void setTakeRunState(qint64 clipId, const TakeRunState& state);
    // Clears every take's run state, or with ENDEDTOO false only those of takes that had
    // not ended (queued, copying, verifying).
    void clearTakeRunStates(bool endedToo);
    QString summaryLine(const OffloadRunOutcome& outcome, bool cancelled) const;
    // Announces the derived rules that changed since the last call.
    void updateRules();
    void finishRun(const OffloadRunOutcome& outcome);
    static OffloadRunOutcome runOnWorker(const QPointer<OffloadController>& self,
                                         const std::shared_ptr<OffloadRunShared>& shared,
                                         const OffloadRunSetup& run);

    // Marks.
    bool marksSayHeld(int destination, qint64 clipId) const;
    void refreshMarks();
    void dropMarksOfChangedTakes(const QList<CineClip>& list, const StationInfo& station);

    QSettings* settings_;
    VolumeReader volumeSpace_;
    QString destination_;
    QString second_;
    QString hash_ = QStringLiteral("xxh64");
    bool readBack_ = true;
    int copiesToErase_ = 2;
    bool skip_ = true;

    QList<CineClip> clips_;
    StationInfo station_;
    bool hasSelection_ = false;
    bool stationBusy_ = false;

    bool running_ = false;
    OffloadProgress progress_;
    QList<CineClip> failed_;
    QString lastReport_;
    QString lastRunSummary_;
    QStringList lastRunFolders_;
    QHash<qint64, TakeRunState> runStates_;  // None is not stored
    std::shared_ptr<OffloadRunShared> shared_;
    struct Rules {
        bool canDownload = false, canRetry = false, canChooseSecond = false;
    } rules_;

    // Free space as last read, per folder.
    std::optional<VolumeSpace> firstSpace_, secondSpace_;
    quint64 spaceGeneration_ = 0;
    QTimer spacePoll_;

    QHash<qint64, OffloadMark> marks_;
    QHash<qint64, QString> markDescriptions_;
    QHash<qint64, QString> markFiles_;   // the first verified copy's path
    QHash<qint64, quint8> markHolders_;  // bit d: destination d holds the take verified
    QStringList marksFolders_;           // the folders the marks were computed for
    quint64 marksGeneration_ = 0;        // bumped by each recompute: only the newest lands
    EraseVerdictText eraseVerdict_;      // computed with the marks
    // Copies or records changed by other programs: the marks are read again (after a run).
    DestinationWatch destinationWatch_;

    // A take whose data stopped arriving: the card says so within a few seconds.
    QTimer stallWatch_;
    QElapsedTimer sinceData_;
    void checkStall();

    QThreadPool runPool_;   // the run
    QThreadPool diskPool_;  // serial: offload records and free space
};
