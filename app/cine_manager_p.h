// CineManager's state and the pieces its parts share. Private to app/.
#pragma once

#include "cine_manager.h"

#include <ReelbayCore.hpp>

#include <QMutex>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>

class NetworkMonitor;

// Posts FN to the main thread's event loop. Closures capture the model as QPointer and
// check it there, on the main thread, before touching anything.
void postToMain(std::function<void()> fn);

// What the thumbnail loop reads on its worker thread; the main thread writes it.
struct ThumbnailShared {
    QMutex mutex;
    quint64 generation = 0;  // bumped by each fetchClips
    quint64 loopToken = 0;   // bumped by each loop start: only the newest loop runs on
    bool paused = false;     // a download runs or the player is open
    QSet<qint64> have;       // clips with a thumbnail in this generation
};

// The take as the offload records know it (the same identity the command line records).
reelbay::TakeIdentity offloadIdentity(const CineClip& clip, const StationInfo& station);
// The catalogue fields the offload record keeps beside a take.
PhantomClipDetails offloadDetails(const CineClip& clip);

// How a download run ended, for its summary line.
struct RunOutcome {
    int count = 0;        // takes selected
    int downloaded = 0;   // takes every chosen copy of which was saved and recorded
    int skipped = 0;      // takes every destination already held verified
    int verified = 0;     // downloaded takes whose every copy read back equal
    int failedTakes = 0;  // takes with at least one copy that failed
    bool slow = false;    // a take went over the slow path
    bool readBack = false;
    QStringList failures;  // one text per failed copy
    QString abortMessage;  // the run could not start: the whole status line
};

// What a download run shares with the main thread.
struct DownloadShared {
    std::atomic<bool> cancelRequested{false};
};

class CineManagerPrivate {
  public:
    explicit CineManagerPrivate(CineManager* q, CineManagerServices services);
    ~CineManagerPrivate();
    // The state of MODEL, for work posted from outside the model's own members.
    static CineManagerPrivate* of(CineManager* model) { return model->d.get(); }

    CineManager* q;
    CineManagerServices services;
    std::unique_ptr<QSettings> settings;

    // Published state.
    QString ipAddress;
    ConnectionStatus status;
    QList<CineClip> clips;
    bool isDownloading = false;
    bool isConnecting = false;
    double progress = 0, speed = 0, downloadedMB = 0, totalMB = 0;
    qint64 remaining = 0;
    QString statusMessage = QStringLiteral("Ready to connect");
    QString destination;
    bool fastTransfer = false;
    QHash<qint64, QImage> thumbnails;
    std::optional<CineClip> playing;
    std::optional<StationInfo> station;
    QString connectedInterface;
    QString secondDestination;
    QString hashAlgorithm = QStringLiteral("xxh64");
    bool verifyByReadBack = true;
    bool skipOffloadedTakes = true;
    bool isVerifying = false;

    // Setters that announce a change only when the value changed.
    void setStatus(const ConnectionStatus& s);
    void setIsConnecting(bool on);
    void setIsDownloading(bool on);
    void setStatusMessage(const QString& text);
    void setIpAddress(const QString& text);
    void setConnectedInterface(const QString& text);
    void setFastTransfer(bool on);
    void setProgress(double p);
    void setSpeed(double s);
    void setDownloadedMB(double mb);
    void setTotalMB(double mb);
    void setRemaining(qint64 s);
    void setIsVerifying(bool on);

    // Clip list and thumbnails.
    quint64 listGeneration = 0;   // also the thumbnail generation
    bool isReadingClips = false;  // the newest fetch has not ended yet
    void setIsReadingClips(bool on);
    std::shared_ptr<ThumbnailShared> thumbShared = std::make_shared<ThumbnailShared>();
    void loadThumbnails(quint64 generation);
    void updateThumbnailPause();
    void publishList(QList<CineClip> list, const StationInfo& info);

    // Connection management.
    quint64 chain = 0;            // connect chain generation; older chains' results are dropped
    bool chainAutomatic = false;  // the running chain was started by a trigger, not the user
    QStringList lastInterfaceNames;
    QSet<QString> activeLinks;
    QSet<QString> declinedNetworks;
    NetworkMonitor* monitor = nullptr;
    QTimer autoConnectTimer;  // single shot, restarted by each trigger
    QTimer linkTimer;         // the 3-second link poll
    void beginChain(bool automatic);
    void runConnect(bool allowNetworkSearch, bool retried);
    void connectFinished(quint64 c, bool allowNetworkSearch, bool retried, int rc,
                         const QString& address, const QString& iface, const QString& summary);
    void runSearchOtherNetworks();
    void runConfigureNetwork(const QString& station, const WiredInterface& iface);
    void runWaitForAddress(const QString& local, const QString& station, int attempts);
    void autoConnectDue();

    // Downloads.
    std::shared_ptr<DownloadShared> download = std::make_shared<DownloadShared>();
    QTimer cancelRepeat;  // repeats the core's stop while a Stop is pending
    void finishRun(const RunOutcome& outcome);

    // Offload settings and marks.
    void loadOffloadSettings();
    // The chosen destination folders in order: the first, then the second when set.
    QStringList destinationFolders() const;
    // Whether PATH names the same folder as OTHER (both non-empty).
    static bool sameFolder(const QString& path, const QString& other);
    QHash<qint64, OffloadMark> marks;
    QHash<qint64, QString> markDescriptions;
    QHash<qint64, quint8> markHolders;  // bit d: destination d holds the take verified
    QStringList marksFolders;           // the folders the marks were computed for
    QString eraseVerdict;               // computed with the marks
    QString eraseVerdictDetails;
    bool safeToErase = false;
    quint64 marksGeneration = 0;        // bumped by each recompute: only the newest result lands
    // Whether the marks say destination D (an index into destinationFolders) holds the take.
    bool marksSayHeld(int d, qint64 clipId) const;
    void refreshMarks();
    // A new list may hold other takes under the same ids: their marks go at once, before
    // the recompute lands.
    void dropMarksOfChangedTakes(const QList<CineClip>& list, const StationInfo& info);

    // Workers: searches, catalogue reading and downloads; thumbnails on a low-priority one.
    QThreadPool userPool;
    QThreadPool thumbPool;
    QThreadPool cataloguePool;  // serial: catalogue reads
};

// Whether the whole-token address check finds LOCAL + "/" in the interface summary.
bool summaryHasAddress(const QString& summary, const QString& local);
// "192.168.1" from "192.168.1.20": the first three non-empty dotted parts.
QString networkPrefix(const QString& address);
