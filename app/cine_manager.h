// The application's one model object: connection management, the clip list, thumbnails
// and the selection, and fast-transfer enabling. Downloads, destinations, offload settings
// and marks are its OffloadController's (offload()); the model keeps their properties and
// operations as forwards. Lives on the main thread; every published property is written
// there and announced with its change signal.
#pragma once

#include "cine_clip.h"
#include "connection_status.h"
#include "export_request.h"
#include "offload_mark.h"
#include "offload_progress.h"
#include "platform/admin_runner.h"
#include "platform/wired_interfaces.h"
#include "selection_summary.h"
#include "station_info.h"
#include "volume_space.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QSettings;
class QTimer;
class NetworkMonitor;
class CineManagerPrivate;
class OffloadController;
class ExportController;

// What the model uses from the system. Every member left empty gets the real service, so
// the application passes a default-constructed value; tests replace single members.
struct CineManagerServices {
    std::unique_ptr<AdminRunner> adminRunner;                // pkexec reelbay-admin
    std::function<QList<WiredInterface>()> wiredInterfaces;  // sysfs wired ports
    std::function<bool(const QString& bsdName)> linkActive;  // phantom_interface_link_active
    std::function<bool()> fastTransferAvailable;             // phantom_fast_transfer_available
    std::function<std::optional<VolumeSpace>(const QString& folder)> volumeSpace;  // QStorageInfo
    // The settings store; empty: QSettings("Reelbay", "Reelbay").
    QString settingsFile;
    // Start the network monitor, the 3-second link poll and the automatic connect 0.5 s
    // after construction (off in tests that drive the triggers themselves).
    bool startNetworkMonitor = true;
    // How often a connected, idle station is asked whether it still answers.
    int livenessIntervalMs = 5000;
    // Does the exports of saved takes; empty: the core's export.
    ExportRunner exportRunner;
};

class CineManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ipAddress READ ipAddress WRITE setIpAddress NOTIFY ipAddressChanged)
    Q_PROPERTY(ConnectionStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QList<CineClip> clips READ clips NOTIFY clipsChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)
    Q_PROPERTY(double currentDownloadProgress READ currentDownloadProgress NOTIFY
                   currentDownloadProgressChanged)
    Q_PROPERTY(double currentSpeedMBps READ currentSpeedMBps NOTIFY currentSpeedMBpsChanged)
    Q_PROPERTY(double downloadedMB READ downloadedMB NOTIFY downloadedMBChanged)
    Q_PROPERTY(double totalMBToDownload READ totalMBToDownload NOTIFY totalMBToDownloadChanged)
    Q_PROPERTY(
        qint64 remainingTimeSeconds READ remainingTimeSeconds NOTIFY remainingTimeSecondsChanged)
    Q_PROPERTY(QString formattedRemainingTime READ formattedRemainingTime NOTIFY
                   remainingTimeSecondsChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    // Empty when no folder is chosen.
    Q_PROPERTY(QString destinationFolder READ destinationFolder WRITE setDestinationFolder NOTIFY
                   destinationFolderChanged)
    Q_PROPERTY(bool fastTransferEnabled READ fastTransferEnabled NOTIFY fastTransferEnabledChanged)
    Q_PROPERTY(QHash<qint64, QImage> thumbnails READ thumbnails NOTIFY thumbnailsChanged)
    Q_PROPERTY(bool hasPlayingClip READ hasPlayingClip NOTIFY playingClipChanged)
    Q_PROPERTY(CineClip playingClip READ playingClip NOTIFY playingClipChanged)
    Q_PROPERTY(bool hasStation READ hasStation NOTIFY stationChanged)
    Q_PROPERTY(StationInfo station READ station NOTIFY stationChanged)
    Q_PROPERTY(QString connectedInterface READ connectedInterface NOTIFY connectedInterfaceChanged)
    Q_PROPERTY(QList<CineClip> selectedClips READ selectedClips NOTIFY clipsChanged)
    // Empty when there is none.
    Q_PROPERTY(QString secondDestinationFolder READ secondDestinationFolder WRITE
                   setSecondDestinationFolder NOTIFY secondDestinationFolderChanged)
    // "xxh64" (the default), "xxh128" or "md5".
    Q_PROPERTY(QString hashAlgorithm READ hashAlgorithm WRITE setHashAlgorithm NOTIFY
                   offloadSettingsChanged)
    Q_PROPERTY(
        int copiesToErase READ copiesToErase WRITE setCopiesToErase NOTIFY offloadSettingsChanged)
    Q_PROPERTY(bool verifyByReadBack READ verifyByReadBack WRITE setVerifyByReadBack NOTIFY
                   offloadSettingsChanged)
    Q_PROPERTY(bool skipOffloadedTakes READ skipOffloadedTakes WRITE setSkipOffloadedTakes NOTIFY
                   offloadSettingsChanged)
    // True while copies are read back.
    Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY isVerifyingChanged)
    // The whole progress of the run in one value (the Part's figures above are its fields).
    Q_PROPERTY(OffloadProgress offloadProgress READ offloadProgress NOTIFY offloadProgressChanged)
    // A download or a station search runs: rows, Select all and Play take no clicks.
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(SelectionSummary selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY canDownloadChanged)
    Q_PROPERTY(bool canChangeSettings READ canChangeSettings NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool canChooseSecondDestination READ canChooseSecondDestination NOTIFY
                   canChooseSecondDestinationChanged)
    // The takes the last run could not save, and whether "Retry Failed" may run them again.
    Q_PROPERTY(QList<CineClip> failedTakes READ failedTakes NOTIFY failedTakesChanged)
    Q_PROPERTY(bool canRetryFailed READ canRetryFailed NOTIFY canRetryFailedChanged)
    // The report (HTML) of the last run; empty while a run lasts or when it wrote none.
    Q_PROPERTY(QString lastReportPath READ lastReportPath NOTIFY lastReportPathChanged)
    // The station stopped answering: the list shown is the last one read, and may be stale.
    Q_PROPERTY(bool isStationLost READ isStationLost NOTIFY isStationLostChanged)
    // A note on the typed address: why it cannot be used, or that it did not answer; empty
    // when there is nothing to say.
    Q_PROPERTY(QString addressNote READ addressNote NOTIFY addressNoteChanged)

  public:
    explicit CineManager(QObject* parent = nullptr);
    explicit CineManager(CineManagerServices services, QObject* parent = nullptr);
    ~CineManager() override;

    // --- published state ---------------------------------------------------------------
    QString ipAddress() const;
    void setIpAddress(const QString& address);
    ConnectionStatus status() const;
    QList<CineClip> clips() const;
    bool isDownloading() const;
    bool isConnecting() const;
    double currentDownloadProgress() const;
    double currentSpeedMBps() const;
    double downloadedMB() const;
    double totalMBToDownload() const;
    qint64 remainingTimeSeconds() const;
    QString formattedRemainingTime() const;
    QString statusMessage() const;
    QString destinationFolder() const;
    // Also stores the path under "destinationPath" (removes the key when empty).
    void setDestinationFolder(const QString& path);
    bool fastTransferEnabled() const;
    QHash<qint64, QImage> thumbnails() const;
    QImage thumbnail(qint64 clipId) const;  // null when there is none
    bool hasPlayingClip() const;
    CineClip playingClip() const;  // a default clip when there is none
    bool hasStation() const;
    StationInfo station() const;
    QString connectedInterface() const;
    QList<CineClip> selectedClips() const;
    // Free space of the destination volume in units of 2^30 bytes, as last read (off the
    // main thread; freeSpaceChanged tells); none without a folder, when the volume cannot
    // be read or nothing is free.
    std::optional<double> destinationFreeGB() const;
    QString secondDestinationFolder() const;
    // Also stores the path under "secondDestinationPath" (removes the key when empty).
    // Either destination set to the other's folder is refused: nothing changes and the
    // status line says so. The folders and settings do not change during a run.
    void setSecondDestinationFolder(const QString& path);
    // Like destinationFreeGB, for the second destination.
    std::optional<double> secondDestinationFreeGB() const;
    QString hashAlgorithm() const;
    // Anything but "xxh64", "xxh128" and "md5" is ignored. Stored under "hashAlgorithm".
    void setHashAlgorithm(const QString& name);
    bool verifyByReadBack() const;
    void setVerifyByReadBack(bool on);  // stored under "verifyByReadBack"
    // Verified copies on separate drives each take needs before the magazine is safe to
    // erase, 1 to 3 (default 2); stored under "copiesToErase".
    int copiesToErase() const;
    void setCopiesToErase(int copies);
    bool skipOffloadedTakes() const;
    void setSkipOffloadedTakes(bool on);  // stored under "skipOffloadedTakes"
    bool isVerifying() const;
    OffloadProgress offloadProgress() const;
    bool isBusy() const;
    SelectionSummary selection() const;
    bool canDownload() const;
    bool canChangeSettings() const;
    bool canChooseSecondDestination() const;
    QList<CineClip> failedTakes() const;
    bool canRetryFailed() const;
    QString lastReportPath() const;
    // The settings store's file as the services named it; empty: the default store.
    QString settingsFile() const;
    bool isStationLost() const;
    QString addressNote() const;
    // Why TEXT cannot be used as the station's address ("127.0.91 is not a complete
    // address"); empty when it is a dotted IPv4 address or empty (find automatically).
    static QString addressProblem(const QString& text);
    // The run, the destinations, their settings and the marks.
    OffloadController* offload() const;
    // Exports of saved takes, one at a time.
    ExportController* exporter() const;
    // The take's verified copy in the destinations (what Export reads); empty when none.
    QString savedFile(qint64 clipId) const;
    // The settings store (remembered choices such as the export's).
    QSettings* settingsStore() const;
    // How the take stands in the chosen destinations' offload records; None for unknown ids.
    OffloadMark offloadMark(qint64 clipId) const;
    // One line per destination holding the take verified ("Offloaded and verified: PATH
    // (ALGORITHM HASH)"); empty for None.
    QString offloadDescription(qint64 clipId) const;
    // Whether the magazine is safe to erase in the destinations in use (recomputed with the
    // marks): "Safe to erase: every take has 2 verified copies on separate drives" or
    // "Not yet: ..."; empty without takes or destinations.
    QString eraseVerdict() const;
    bool safeToErase() const;
    // The takes that are not safe yet, one line each with what they lack.
    QString eraseVerdictDetails() const;
    // /24 prefixes ("192.168.1") whose network setup the user cancelled.
    QSet<QString> declinedNetworks() const;

    // --- clip list (main thread) -------------------------------------------------------
    Q_INVOKABLE void fetchClips();
    Q_INVOKABLE void resumeThumbnails();
    Q_INVOKABLE void play(const CineClip& clip);
    // The player window closed: no playing clip any more, thumbnails resume.
    Q_INVOKABLE void playerClosed();
    Q_INVOKABLE void selectAll(bool on);
    // The row's check box (ROW in clips order). Out-of-range rows are ignored.
    Q_INVOKABLE void setClipSelected(int row, bool on);

    // --- frame marks (main thread): the frames of a take a download saves --------------
    // The In and Out marks of the listed take CLIPID, kept for this connection (a list read
    // again keeps them on the takes that stayed the same). A frame outside the take counts
    // as its nearest end; an In after the Out drops the Out, an Out before the In the In.
    // Unknown ids are ignored.
    Q_INVOKABLE void setMarkIn(qint64 clipId, qint64 frame);
    Q_INVOKABLE void setMarkOut(qint64 clipId, qint64 frame);
    Q_INVOKABLE void clearMarkIn(qint64 clipId);
    Q_INVOKABLE void clearMarkOut(qint64 clipId);
    // "Whole take": both marks go.
    Q_INVOKABLE void clearMarks(qint64 clipId);
    // The listed take CLIPID with its marks; none for unknown ids.
    std::optional<CineClip> clip(qint64 clipId) const;

    // --- connection (main thread) ------------------------------------------------------
    // The user's Connect is connectToStation(true, false). (QObject::connect keeps its name.)
    Q_INVOKABLE void connectToStation(bool allowNetworkSearch = true, bool retried = false);
    Q_INVOKABLE void scheduleAutoConnect(double delaySeconds);
    Q_INVOKABLE void checkLinks();
    Q_INVOKABLE void searchOtherNetworks();
    void configureNetwork(const QString& station, const WiredInterface& iface);
    void waitForAddress(const QString& local, const QString& station, int attempts);
    void startNetworkMonitor();

    // --- downloads (main thread; forwards to offload()) ---------------------------------
    Q_INVOKABLE void startDownload();
    // The Stop button: "Stopping...", and the running take ends within about a second.
    Q_INVOKABLE void stopDownload();
    // "Retry Failed": a run of just the takes the last run could not save.
    Q_INVOKABLE void retryFailed();
    // For quitting during a download: Stop, then wait (running the event loop) until the
    // run has ended and its part file is closed (kept for resuming), at most TIMEOUTMS. True when nothing runs
    // any more.
    bool stopAndWait(int timeoutMs);
    // "Discard partial downloads": removes the part files stopped downloads left in the
    // destinations for resuming (not during a run); the status line says how many went.
    Q_INVOKABLE void discardPartialDownloads();

    // --- fast transfer (main thread) ---------------------------------------------------
    Q_INVOKABLE void enableFastTransfer();

    // --- helpers that touch no state (any thread) --------------------------------------
    // A picture from RGBA bytes (the fourth byte ignored), copied; null on bad sizes.
    static QImage makeImage(const uchar* rgba, qsizetype length, int width, int height);
    // Where a take named NAME is saved in FOLDER without overwriting: NAME, then
    // base_1.ext, base_2.ext, ...
    static QString uniqueURL(const QString& folder, const QString& name);
    static QString errorText(int code);
    static QString formatRemainingTime(qint64 seconds);  // "--:--", "59s", "2m 5s"
    // The path-update handler: NAMES are the wired ports that are up now.
    void handlePathUpdate(const QStringList& names);

  signals:
    void ipAddressChanged();
    void statusChanged();
    void clipsChanged();
    void isDownloadingChanged();
    void isConnectingChanged();
    void currentDownloadProgressChanged();
    void currentSpeedMBpsChanged();
    void downloadedMBChanged();
    void totalMBToDownloadChanged();
    void remainingTimeSecondsChanged();
    void statusMessageChanged();
    void destinationFolderChanged();
    void fastTransferEnabledChanged();
    void thumbnailsChanged();
    // One entry of thumbnails was set (finer-grained than thumbnailsChanged).
    void thumbnailAdded(qint64 clipId);
    void playingClipChanged();
    void stationChanged();
    void connectedInterfaceChanged();
    // A station search began: the first try of a connect (RETRIED false) or its second.
    void connectAttemptStarted(bool allowNetworkSearch, bool retried);
    void secondDestinationFolderChanged();
    void offloadSettingsChanged();
    void isVerifyingChanged();
    // Emitted before the Part's single progress signals, which follow for what changed.
    void offloadProgressChanged();
    void isBusyChanged();
    void selectionChanged();
    // The marks of take CLIPID changed (clipsChanged and, when it plays, playingClipChanged
    // follow).
    void marksChanged(qint64 clipId);
    void canDownloadChanged();
    void canChooseSecondDestinationChanged();
    void failedTakesChanged();
    void canRetryFailedChanged();
    void lastReportPathChanged();
    // A run ended (saved, failed or stopped): its summary line and report (may be empty).
    void runEnded(const QString& summaryLine, const QString& reportPath);
    void isStationLostChanged();
    void addressNoteChanged();
    // Either destination's free space was read anew.
    void freeSpaceChanged();
    // The marks were recomputed (after the clips, either destination or a run's end changed).
    void offloadMarksChanged();

  private:
    friend class CineManagerPrivate;
    std::unique_ptr<CineManagerPrivate> d;

    // --- clip list reading -------------------------------------------------------------
    // True from fetchClips until its list is published or dropped as unreachable; a newer
    // fetch owns it, so an older one's end leaves it set. Also true during a refresh while
    // a list is shown.
    Q_PROPERTY(bool isReadingClips READ isReadingClips NOTIFY isReadingClipsChanged)
  public:
    bool isReadingClips() const;
  signals:
    void isReadingClipsChanged();
};
