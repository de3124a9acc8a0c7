/*
 * Runs one accept loop per listener once start has bound both ports. Each command connection gets
 * a tracked socket and its own session thread, kept in workers_ with a shared done flag that the
 * thread sets when its session returns. Finished threads are joined before each new command
 * connection is admitted. Data connections are handed to the registry with their peer address and
 * port. stop wakes and joins the acceptors, then every session.
 */
#include "server.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace station {

namespace {

// Waits for the next connection; invalid when the listener was shut down.
Socket accept_next(const Socket& listener, const ConnectionTracker& tracker) {
    for (;;) {
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        // Checked before errno so that the failure caused by stop shutting the listener ends the
        // loop instead of being retried.
        if (tracker.stopping()) return Socket{};
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Running out of descriptors or memory is treated as passing: a short pause and another
        // try, so the acceptor thread does not end.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        return Socket{};
    }
}

}  // namespace

Server::Server(StationServices services) : services_(services) {
    // Sessions reach this server's tracker and registry through the copied services, whatever the
    // caller put in those fields.
    services_.tracker = &tracker_;
    services_.registry = &registry_;
}

bool Server::start(const std::string& address, std::string& error) {
    commandListener_ = listen_tcp(address, kCommandPort, error);
    if (!commandListener_.valid()) return false;
    dataListener_ = listen_tcp(address, kDataPort, error);
    if (!dataListener_.valid()) {
        commandListener_.reset();
        return false;
    }
    commandAcceptor_ = std::thread([this] { accept_commands(); });
    dataAcceptor_ = std::thread([this] { accept_data(); });
    return true;
}

void Server::accept_commands() {
    for (;;) {
        Socket socket = accept_next(commandListener_, tracker_);
        if (!socket.valid()) return;
        if (!services_.connectionLog.empty()) {
            // Tests count the connections a client opens.
            if (FILE* log = std::fopen(services_.connectionLog.c_str(), "a")) {
                std::fputs("command\n", log);
                std::fclose(log);
            }
        }
        // Called before workersMutex_ is taken, because reap locks it itself; joining here keeps
        // finished threads from counting against kMaxSessions.
        reap(false);
        std::lock_guard lock(workersMutex_);
        if (workers_.size() >= kMaxSessions) continue;  // closes it
        auto done = std::make_shared<std::atomic<bool>>(false);
        TrackedSocket tracked(tracker_, std::move(socket));
        workers_.push_back({std::thread([this, done, s = std::move(tracked)]() mutable {
                                CommandSession(services_, std::move(s)).run();
                                done->store(true, std::memory_order_release);
                            }),
                            done});
    }
}

void Server::accept_data() {
    for (;;) {
        Socket socket = accept_next(dataListener_, tracker_);
        if (!socket.valid()) return;
        uint32_t address = 0;
        uint16_t port = 0;
        if (!peer_of(socket.fd(), address, port)) continue;
        registry_.offer(TrackedSocket(tracker_, std::move(socket)), address, port);
    }
}

void Server::reap(bool all) {
    std::list<Worker> finished;
    {
        std::lock_guard lock(workersMutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (all || it->done->load(std::memory_order_acquire)) {
                // Workers are moved out under the lock and joined after it is released, so no join
                // holds workersMutex_.
                finished.splice(finished.end(), workers_, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : finished)
        w.thread.join();
}

void Server::stop() {
    if (stopped_.exchange(true)) return;
    // The tracker is stopped before the listeners are shut, so that accept_next sees stopping() on
    // the error the shutdown causes and returns.
    tracker_.stop();
    registry_.stop();
    // Shutting a listener down wakes its blocked accept.
    if (commandListener_.valid()) ::shutdown(commandListener_.fd(), SHUT_RDWR);
    if (dataListener_.valid()) ::shutdown(dataListener_.fd(), SHUT_RDWR);
    // Both acceptors are joined before reap(true), so no session thread can be added after the
    // last reap.
    if (commandAcceptor_.joinable()) commandAcceptor_.join();
    if (dataAcceptor_.joinable()) dataAcceptor_.join();
    reap(true);
    commandListener_.reset();
    dataListener_.reset();
}

}  // namespace station
