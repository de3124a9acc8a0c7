// Where one take of the list stands in the current (or last) download run.
#pragma once

#include <QMetaType>
#include <QString>

struct TakeRunState {
    enum class Phase {
        None,       // not in the run (or the run's mark was cleared)
        Queued,     // waiting for its turn (or for a retry)
        Copying,    // its frames are coming in; fraction says how far
        Verifying,  // its copies are read back; fraction says how far
        Verified,   // every copy saved and read back equal
        Saved,      // every copy saved, not read back (read-back is off)
        Skipped,    // every destination already held it verified
        Failed,     // a copy could not be saved; reason says why
    };
    Phase phase = Phase::None;
    double fraction = 0;  // 0..1, for Copying and Verifying
    QString reason;       // for Failed: "could not write the file", one line per copy

    bool isActive() const { return phase == Phase::Copying || phase == Phase::Verifying; }
    bool operator==(const TakeRunState&) const = default;
};

Q_DECLARE_METATYPE(TakeRunState)
