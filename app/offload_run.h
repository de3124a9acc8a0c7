// What the controller's run works with on its worker thread. Private to the controller.
#pragma once

#include "cine_clip.h"
#include "station_info.h"

#include <ReelbayCore.hpp>

#include <QList>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <atomic>

// What a run copies from the controller when it starts.
struct OffloadRunSetup {
    QList<CineClip> takes;
    QStringList folders;  // one or two
    reelbay::HashKind kind = reelbay::HashKind::Xxh64;
    bool readBack = true;
    bool skipOffloaded = true;
    int copiesToErase = 2;  // for the report's verdict
    StationInfo station;
    reelbay::ProductionDetails details;  // into the records, hash lists and reports
    std::string nameTemplate;            // how the files are named; empty: the catalogue's
    bool writeReports = false;           // a QGuiApplication runs (the PDF needs one)
    // Takes every destination holds verified: with skipping on they are not copied, so the
    // run's figures leave them out from the start.
    QSet<qint64> heldEverywhere;
};

// How a run ended, for its summary line and the failed takes.
struct OffloadRunOutcome {
    int count = 0;        // takes in the run
    int downloaded = 0;   // takes every chosen copy of which was saved and recorded
    int skipped = 0;      // takes every destination already held verified
    int verified = 0;     // downloaded takes whose every copy read back equal
    int failedTakes = 0;  // takes with at least one copy that failed
    bool slow = false;    // a take went over the slow path
    bool readBack = false;
    QStringList failures;      // one text per failed copy
    QList<CineClip> failed;    // the takes not saved everywhere, in run order
    QString abortMessage;      // the run could not start: the whole status line
    QString reportPath;        // the first report written (HTML); empty when none
    QStringList reportErrors;  // reports that could not be written
    QStringList folders;       // the run's destination folders
    QStringList savedIn;       // of those, the ones that got a new copy, in the same order
    // Copies saved under a free name beside an existing file: (intended name, name used).
    QList<QPair<QString, QString>> renamed;
};

// What a run shares with the main thread: the Stop, and the engine's run while it exists.
struct OffloadRunShared {
    std::atomic<bool> cancelRequested{false};
    QMutex mutex;
    reelbay::OffloadRun* run = nullptr;  // guarded by mutex

    // The Stop: the engine's run when there is one; otherwise it stops as it begins.
    void stop() {
        cancelRequested.store(true);
        QMutexLocker lock(&mutex);
        if (run) run->stop();
    }
};
