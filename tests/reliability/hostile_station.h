// A station that lies: a real two-port PH16 peer (7115 commands, 7116 data) on a fresh
// loopback address whose answers a test scripts freely, including values the simulated
// station refuses to serve (absurd resolutions, reversed frame ranges, negative counts),
// replies that never end and data that trickles. One take, fc0, is served by default:
// its leaves come from a table the test may change, "img" answers with a known pattern.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/ph16.h"
#include "support/station_process.h"

namespace hostile {

// The byte at offset of frame `frame` in "img" payloads.
inline uint8_t pattern_byte(int64_t frame, uint64_t offset) {
    return static_cast<uint8_t>((frame * 131 + offset * 7 + (offset >> 9)) & 0xFF);
}

// The integer after "key:" in a request text such as "img {cine:0, start:-5, cnt:1}".
inline long long request_number(const std::string& request, const std::string& key) {
    const size_t at = request.find(key + ":");
    return at == std::string::npos ? 0 : std::atoll(request.c_str() + at + key.size() + 1);
}

class HostileStation;

// One command connection, as seen by a script: replies go out on cmd, payload on the
// attached data connection.
class Peer {
  public:
    Peer(HostileStation& station, int cmd) : station_(station), cmd_(cmd) {}

    bool say(const std::string& text) { return send_all(cmd_, text.data(), text.size()); }
    bool data(const void* bytes, size_t size) {
        return dataSock_ >= 0 && send_all(dataSock_, bytes, size);
    }
    // Sends text one piece at a time with a pause between pieces, until the text ends,
    // the client hangs up or the station stops.
    bool trickle(int fd, const std::string& text, size_t piece, std::chrono::milliseconds pause);
    bool stopping() const;
    int cmdSock() const { return cmd_; }
    int dataSock() const { return dataSock_; }
    void attach(int dataSock) { dataSock_ = dataSock; }

    static bool send_all(int fd, const void* bytes, size_t size) {
        const char* p = static_cast<const char*>(bytes);
        while (size > 0) {
            const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

  private:
    HostileStation& station_;
    int cmd_;
    int dataSock_ = -1;
};

class HostileStation {
  public:
    // Handles one command line; returns false to fall back to the default answer.
    using Script = std::function<bool(const std::string& command, Peer& peer)>;

    explicit HostileStation(Script script = {})
        : address_(testsupport::next_loopback_address()), script_(std::move(script)) {
        // fc0: a small ordinary take. Tests overwrite single leaves.
        leaves_ = {{"mag.takes", "1"},
                   {"info.model", "Phantom Liar"},
                   {"info.serial", "666"},
                   {"mag.id", "LIE-1"},
                   {"mag.size", "1048576"},
                   {"mag.used", "1024"},
                   {"fc0.firstfr", "0"},
                   {"fc0.lastfr", "19"},
                   {"fc0.res", "64 x 32"},
                   {"fc0.frsize", "2560"},
                   {"fc0.rate", "1000"},
                   {"fc0.exp", "990000"},
                   {"fc0.name", "Liar"},
                   {"fc0.info.cfa", "4"},
                   {"fc0.trigtime.secs", "1714055527"}};
        ok_ = listen_on(kPh16Port, cmdListen_) && listen_on(kDataPort, dataListen_) &&
              pipe2(wake_, O_CLOEXEC) == 0;
        if (!ok_) return;
        acceptors_.emplace_back([this] { accept_loop(cmdListen_, true); });
        acceptors_.emplace_back([this] { accept_loop(dataListen_, false); });
    }

    ~HostileStation() {
        stopping_ = true;
        if (wake_[1] >= 0) {
            const char b = 0;
            (void)!write(wake_[1], &b, 1);
        }
        for (auto& t : acceptors_)
            t.join();
        // No connection can be added any more: wake every one and wait for its thread.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int fd : open_)
                shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : threads_)
            t.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_)
            close(fd);
        for (int fd : {cmdListen_, dataListen_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }

    HostileStation(const HostileStation&) = delete;
    HostileStation& operator=(const HostileStation&) = delete;

    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }
    bool stopping() const { return stopping_; }

    // Sets (or, with an empty value, removes) a leaf such as "fc0.res".
    void set(const std::string& path, const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value.empty()) {
            leaves_.erase(path);
        } else {
            leaves_[path] = value;
        }
    }

    std::vector<std::string> commands() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }

    // The answer of the ordinary station: leaves, "get fc0" and its ".meta", attach,
    // "img" with the pattern, "time" refused, "ximg" refused.
    void answer(const std::string& command, Peer& peer) {
        if (command.rfind("get ", 0) == 0) {
            const std::string path = command.substr(4);
            std::lock_guard<std::mutex> lock(mutex_);
            if (path == "fc0") {
                peer.say(
                    "fc0 : STR { firstfr : " + leaves_["fc0.firstfr"] +
                    ", lastfr : " + leaves_["fc0.lastfr"] + ", frsize : " + leaves_["fc0.frsize"] +
                    ", \\\n name : " + leaves_["fc0.name"] + ", res : " + leaves_["fc0.res"] +
                    ", rate : " + leaves_["fc0.rate"] + ", exp : " + leaves_["fc0.exp"] + " }\n");
                return;
            }
            const auto it = leaves_.find(path);
            if (it == leaves_.end()) {
                peer.say("ERR: unknown path\n");
                return;
            }
            const size_t dot = path.rfind('.');
            peer.say(path.substr(dot + 1) + " : " + it->second + "\n");
        } else if (command.rfind("attach", 0) == 0) {
            const int port = static_cast<int>(request_number(command, "port"));
            const int data = take_data(port);
            if (data < 0) {
                peer.say("ERR: no data connection\n");
                return;
            }
            peer.attach(data);
            peer.say("Ok!\n");
        } else if (command.rfind("img", 0) == 0) {
            const int64_t start = request_number(command, "start");
            const uint64_t frameBytes = frame_bytes();
            peer.say("Ok! { cnt : 1 }\n");
            std::vector<uint8_t> frame(frameBytes);
            for (uint64_t i = 0; i < frameBytes; ++i)
                frame[i] = pattern_byte(start, i);
            peer.data(frame.data(), frame.size());
        } else {
            peer.say("ERR: not here\n");
        }
    }

    // W * H * 5 / 4 of fc0's resolution.
    uint64_t frame_bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        unsigned w = 0, h = 0;
        std::sscanf(leaves_["fc0.res"].c_str(), "%u x %u", &w, &h);
        return uint64_t{w} * h * 5 / 4;
    }

  private:
    bool listen_on(int port, int& fd) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
        return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
               listen(fd, 16) == 0;
    }

    void accept_loop(int listenFd, bool commandPort) {
        for (;;) {
            pollfd p[2] = {{listenFd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) continue;
            if (p[1].revents & POLLIN) return;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd =
                accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(fd);
            if (commandPort) {
                threads_.emplace_back([this, fd] { serve(fd); });
            } else {
                data_[ntohs(peer.sin_port)] = fd;
            }
        }
    }

    // The data connection whose client port is port, waiting briefly for its accept.
    int take_data(int port) {
        for (int i = 0; i < 200 && !stopping_; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto it = data_.find(port);
                if (it != data_.end()) return it->second;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    void serve(int fd) {
        Peer peer(*this, fd);
        std::string pending;
        while (!stopping_) {
            size_t eol;
            while ((eol = pending.find("\r\n")) != std::string::npos) {
                const std::string command = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    commands_.push_back(command);
                }
                if (!script_ || !script_(command, peer)) answer(command, peer);
            }
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            pending.append(buf, static_cast<size_t>(n));
        }
    }

    std::string address_;
    Script script_;
    bool ok_ = false;
    int cmdListen_ = -1;
    int dataListen_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> leaves_;
    std::map<int, int> data_;  // client port -> data connection
    std::vector<int> open_;
    std::vector<std::string> commands_;
    std::vector<std::thread> acceptors_;
    std::vector<std::thread> threads_;  // one per command connection
};

inline bool Peer::stopping() const {
    return station_.stopping();
}

inline bool Peer::trickle(int fd, const std::string& text, size_t piece,
                          std::chrono::milliseconds pause) {
    for (size_t at = 0; at < text.size(); at += piece) {
        if (stopping()) return false;
        const size_t n = std::min(piece, text.size() - at);
        if (!send_all(fd, text.data() + at, n)) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace hostile
