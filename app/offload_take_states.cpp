// The run's marks on the takes of the list: queued, copying and verifying while the run
// lasts, and how each take ended (verified, saved, skipped, failed) until the next run or
// a new list of takes.
#include "offload_controller.h"

void OffloadController::setTakeRunState(qint64 clipId, const TakeRunState& state) {
    if (runStates_.value(clipId) == state) return;
    if (state.phase == TakeRunState::Phase::None)
        runStates_.remove(clipId);
    else
        runStates_.insert(clipId, state);
    emit takeRunStateChanged(clipId);
}

void OffloadController::clearTakeRunStates(bool endedToo) {
    const QList<qint64> ids = runStates_.keys();
    for (const qint64 id : ids) {
        const TakeRunState state = runStates_.value(id);
        const bool ended = state.phase != TakeRunState::Phase::Queued && !state.isActive();
        if (ended && !endedToo) continue;
        setTakeRunState(id, {});
    }
}
