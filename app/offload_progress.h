// How far a download run is: the take being downloaded, and the read-back of the previous
// take's copies that runs beside it.
#pragma once

#include <QMetaType>
#include <QtGlobal>

struct OffloadProgress {
    int takeCount = 0;  // takes in the run
    // The take being downloaded (1-based place in the run, 0 before the first) and its
    // figures; the bar and the time left refer to this take, not to the whole run.
    int take = 0;
    double fraction = 0;  // 0..1
    double speedMBps = 0;
    double doneMB = 0;
    double totalMB = 0;           // the take's size
    qint64 remainingSeconds = 0;  // whole seconds, 0 when unknown
    // The take whose copies are read back (1-based place in the run), 0 when none is; the
    // read-back runs beside the next take's download.
    int verifyingTake = 0;
    double verifyFraction = 0;  // of that take's copies read back, 0..1
    // Whole seconds since the take's last data arrived, once that is long enough to tell;
    // 0 while data flows. The speed and the time left are 0 then.
    int stalledSeconds = 0;
    // The whole run, in MiB: the takes that need copying (those every destination already
    // holds are left out) and how much of them is done (a take that has ended, saved or
    // failed, counts whole); the time left for the run at its average rate so far, 0 when
    // unknown or while stalled.
    double runDoneMB = 0;
    double runTotalMB = 0;
    qint64 runRemainingSeconds = 0;

    bool isVerifying() const { return verifyingTake > 0; }
    bool isStalled() const { return stalledSeconds > 0; }
    double runFraction() const {
        return runTotalMB > 0 ? qBound(0.0, runDoneMB / runTotalMB, 1.0) : 0.0;
    }
    bool operator==(const OffloadProgress&) const = default;
};

Q_DECLARE_METATYPE(OffloadProgress)
