// Pieces shared by the raw-Ethernet tests: running code inside another network namespace,
// a private namespace joined to this one by a veth pair, and the frame content the
// streaming tests send and check.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace ximgtest {

inline bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs fn on a thread that has joined the named network namespace; sockets fn opens stay
// in that namespace. False when the namespace cannot be joined.
inline bool in_netns(const std::string& ns, const std::function<void()>& fn) {
    bool joined = false;
    std::thread t([&] {
        const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        joined = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (joined) fn();
    });
    t.join();
    return joined;
}

// A network namespace of our own, holding one end of a veth pair whose other end stays in
// the current namespace. Both ends up with the given MTU; everything removed on
// destruction (deleting the namespace deletes the pair).
class PrivateLink {
  public:
    PrivateLink(const std::string& tag, int mtu) {
        const std::string id = tag + std::to_string(getpid() % 100000);
        ns_ = "rbx" + id;
        far_ = "rbxf" + id;
        near_ = "rbxn" + id;
        ok_ = sh("ip netns add " + ns_) &&
              sh("ip link add " + near_ + " mtu " + std::to_string(mtu) + " type veth peer name " +
                 far_ + " mtu " + std::to_string(mtu)) &&
              sh("ip link set " + far_ + " netns " + ns_) &&
              sh("ip -n " + ns_ + " link set " + far_ + " up") &&
              sh("ip link set " + near_ + " up");
        for (int i = 0; ok_ && i < 100 && !carrier(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ok_ = ok_ && carrier();
    }
    ~PrivateLink() {
        sh("ip link del " + near_);
        sh("ip netns del " + ns_);
    }
    PrivateLink(const PrivateLink&) = delete;
    PrivateLink& operator=(const PrivateLink&) = delete;

    bool ok() const { return ok_; }
    const std::string& ns() const { return ns_; }
    const std::string& farIface() const { return far_; }    // inside ns()
    const std::string& nearIface() const { return near_; }  // here

  private:
    bool carrier() const {
        std::string text;
        std::ifstream("/sys/class/net/" + near_ + "/carrier") >> text;
        return text == "1";
    }
    std::string ns_, far_, near_;
    bool ok_ = false;
};

// The bytes the streaming tests put in frame `frame` at `offset`.
inline uint8_t frame_byte(int64_t frame, uint64_t offset) {
    return static_cast<uint8_t>((frame * 73 + offset * 13 + (offset >> 11)) & 0xFF);
}

}  // namespace ximgtest
