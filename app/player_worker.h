// The one worker thread every playback-engine call runs on, in submission order. The
// engine holds one open take for the whole process, so all player windows share it.
#pragma once

#include <QThreadPool>
#include <functional>
#include <memory>

class PlayerWorker {
  public:
    // The shared worker; created on first use and kept while anyone holds it.
    static std::shared_ptr<PlayerWorker> shared();
    ~PlayerWorker();  // waits for queued calls

    void post(std::function<void()> job);

  private:
    PlayerWorker();
    QThreadPool pool_;
};
