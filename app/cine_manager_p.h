// CineManager's state and the pieces its parts share. Private to app/.
#pragma once

#include "cine_manager.h"
#include "main_thread.h"
#include "offload_controller.h"

#include <QMutex>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>

class NetworkMonitor;

// What the thumbnail loop reads on its worker thread; the main thread writes it.
struct ThumbnailShared {
    QMutex mutex;
    quint64 generation = 0;  // bumped by each fetchClips
    quint64 loopToken = 0;   // bumped by each loop start: only the newest loop runs on
    bool paused = false;     // a download runs or the player is open
    QSet<qint64> have;       // clips with a thumbnail in this generation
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
    bool isConnecting = false;
    QString statusMessage = QStringLiteral("Ready to connect");
    bool fastTransfer = false;
    QHash<qint64, QImage> thumbnails;
    std::optional<CineClip> playing;
    std::optional<StationInfo> station;
    QString connectedInterface;
    SelectionSummary selection;
    bool busy = false;
    // The run, the destinations and the marks; a child of the model.
    OffloadController* offload = nullptr;
    OffloadProgress shownProgress;
    ExportController* exporter = nullptr;  // a child of the model  // the progress the single signals were last sent for

    // Setters that announce a change only when the value changed.
    void setStatus(const ConnectionStatus& s);
    void setIsConnecting(bool on);
    void setStatusMessage(const QString& text);
    void setIpAddress(const QString& text);
    void setConnectedInterface(const QString& text);
    void setFastTransfer(bool on);
    // The clips changed (list or selection): the selection summary and the controller's
    // view of it follow.
    void clipsUpdated();
    // isBusy follows the download and the search.
    void updateBusy();
    // The controller's progress, sent on as the Part's single values.
    void forwardProgress();
    void downloadingChanged();
    void connectOffload();

    // Clip list and thumbnails.
    quint64 listGeneration = 0;   // also the thumbnail generation
    bool isReadingClips = false;  // the newest fetch has not ended yet
    void setIsReadingClips(bool on);
    std::shared_ptr<ThumbnailShared> thumbShared = std::make_shared<ThumbnailShared>();
    void loadThumbnails(quint64 generation);
    void updateThumbnailPause();
    void publishList(QList<CineClip> list, const StationInfo& info);
    // Sets the marks of take CLIPID and announces them when they changed.
    void setMarks(qint64 clipId, std::optional<qint64> in, std::optional<qint64> out);
    // The marks of the shown list carried over to LIST's same takes of the same station.
    void keepMarks(QList<CineClip>& list, const StationInfo& info) const;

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
    bool pathSeen = false;  // the first network report lists what is there, not what is new

    // Liveness: a light question to the idle, connected station every few seconds.
    QTimer livenessTimer;
    bool livenessInFlight = false;
    bool stationLost = false;
    QString typedHint;  // the address the user's running Connect was given; empty: automatic
    QString addressNote;
    void setStationLost(bool lost);
    void setAddressNote(const QString& text);
    // Runs the check only while connected, idle and not already lost.
    void updateLiveness();
    void livenessDue();
    // The station stopped answering a check or a real operation.
    void stationStoppedAnswering();

    // Workers: searches and catalogue reading; thumbnails on a low-priority one.
    QThreadPool userPool;
    QThreadPool thumbPool;
    QThreadPool cataloguePool;  // serial: catalogue reads
};

// Whether the whole-token address check finds LOCAL + "/" in the interface summary.
bool summaryHasAddress(const QString& summary, const QString& local);
// "192.168.1" from "192.168.1.20": the first three non-empty dotted parts.
QString networkPrefix(const QString& address);
