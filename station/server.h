// The station's two TCP listeners on one address: PH16 commands on 7115, data on 7116.
// Each command connection runs on its own thread; data connections wait in the registry
// until an "attach" claims them.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "command_session.h"
#include "data_registry.h"
#include "socket.h"
#include "tracker.h"

namespace station {

class Server {
  public:
    static constexpr int kCommandPort = 7115;
    static constexpr int kDataPort = 7116;
    // Command connections beyond this many at once are closed at once.
    static constexpr size_t kMaxSessions = 256;

    // services.tracker and services.registry are set by the server.
    explicit Server(StationServices services);
    ~Server() { stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on both ports of address; false with error set when either cannot be had.
    bool start(const std::string& address, std::string& error);
    // Closes the listeners and every connection and waits for all threads.
    void stop();

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void accept_commands();
    void accept_data();
    void reap(bool all);

    StationServices services_;
    ConnectionTracker tracker_;
    DataRegistry registry_;
    Socket commandListener_;
    Socket dataListener_;
    std::thread commandAcceptor_;
    std::thread dataAcceptor_;
    std::mutex workersMutex_;
    std::list<Worker> workers_;
    std::atomic<bool> stopped_{false};
};

}  // namespace station
