/*
 * Hands out one process-wide worker on a single-thread pool, so jobs run one at a time in the
 * order posted.
 */
#include "player_worker.h"

#include <QMutex>

std::shared_ptr<PlayerWorker> PlayerWorker::shared() {
    static QMutex mutex;
    // Once the last holder lets go, the next call builds a new worker.
    static std::weak_ptr<PlayerWorker> current;
    QMutexLocker lock(&mutex);
    std::shared_ptr<PlayerWorker> worker = current.lock();
    if (!worker) {
        worker.reset(new PlayerWorker);
        current = worker;
    }
    return worker;
}

PlayerWorker::PlayerWorker() {
    pool_.setMaxThreadCount(1);  // one thread, jobs in submission order
    // -1 keeps the idle thread alive.
    pool_.setExpiryTimeout(-1);
}

PlayerWorker::~PlayerWorker() {
    pool_.waitForDone();
}

void PlayerWorker::post(std::function<void()> job) {
    pool_.start(std::move(job));
}
