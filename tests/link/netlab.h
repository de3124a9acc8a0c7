// A small Ethernet made inside the test network's client namespace: a bridge that the
// client uses as its port, and hosts in namespaces of their own plugged into it. Made by
// a test and removed again by it; nothing here touches any other interface.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace linktest {

inline bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool in_test_network() {
    const char* v = std::getenv("REELBAY_TESTNET");
    return v && std::string(v) == "1";
}

class NetLab {
  public:
    // clientAddresses: "a.b.c.d/len" given to the bridge (may be empty).
    NetLab(const std::string& clientMac, const std::vector<std::string>& clientAddresses) {
        static int counter = 0;
        id_ = std::to_string(getpid() % 100000) + "n" + std::to_string(counter++);
        bridge_ = "rbb" + id_;
        ok_ = sh("ip link add name " + bridge_ + " type bridge forward_delay 0 stp_state 0") &&
              sh("ip link set " + bridge_ + " address " + clientMac);
        for (const auto& a : clientAddresses) {
            ok_ = ok_ && sh("ip addr add " + a + " dev " + bridge_);
        }
        ok_ = ok_ && sh("ip link set " + bridge_ + " up");
    }

    ~NetLab() {
        for (const auto& ns : namespaces_) {
            sh("ip netns pids " + ns + " | xargs -r kill -9");
            sh("ip netns del " + ns);
        }
        sh("ip link del " + bridge_);
    }

    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    bool ok() const { return ok_; }
    const std::string& port() const { return bridge_; }

    // A host with its own namespace and hardware address, answering ARP for its addresses
    // ("a.b.c.d/len"). Returns the namespace name (empty on failure).
    std::string add_host(const std::string& mac, const std::vector<std::string>& addresses) {
        const std::string k = std::to_string(namespaces_.size());
        const std::string ns = "rbh" + id_ + "h" + k;
        const std::string outer = "rbv" + id_ + "h" + k;
        const std::string inner = "rbw" + id_ + "h" + k;
        if (!sh("ip netns add " + ns)) return {};
        namespaces_.push_back(ns);
        bool ok = sh("ip link add " + outer + " type veth peer name " + inner) &&
                  sh("ip link set " + inner + " netns " + ns) &&
                  sh("ip -n " + ns + " link set " + inner + " name eth0") &&
                  sh("ip -n " + ns + " link set eth0 address " + mac) &&
                  sh("ip -n " + ns + " link set lo up") &&
                  sh("ip netns exec " + ns +
                     " sysctl -qw net.ipv4.conf.all.arp_ignore=0 net.ipv4.conf.all.arp_filter=0");
        for (const auto& a : addresses)
            ok = ok && sh("ip -n " + ns + " addr add " + a + " dev eth0");
        ok = ok && sh("ip -n " + ns + " link set eth0 up") &&
             sh("ip link set " + outer + " master " + bridge_) &&
             sh("ip link set " + outer + " up");
        if (!ok || !wait_forwarding(outer)) return {};
        return ns;
    }

    // Runs fn with the calling thread inside the host namespace ns; sockets made there
    // stay there.
    template <typename F>
    static bool in_namespace(const std::string& ns, F fn) {
        const int target = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        bool ok = target >= 0 && home >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (ok) {
            fn();
            ok = setns(home, CLONE_NEWNET) == 0;
        }
        if (target >= 0) close(target);
        if (home >= 0) close(home);
        return ok;
    }

  private:
    // The bridge passes frames on a port only once the port is forwarding (state 3).
    bool wait_forwarding(const std::string& port) {
        for (int i = 0; i < 100; ++i) {
            std::ifstream state("/sys/class/net/" + port + "/brport/state");
            int s = 0;
            if (state >> s && s == 3) return true;
            usleep(20000);
        }
        return false;
    }

    std::string id_;
    std::string bridge_;
    std::vector<std::string> namespaces_;
    bool ok_ = false;
};

}  // namespace linktest

namespace linktest {

// Sets REELBAY_INTERFACES for one scope and puts the old value back afterwards.
class ScopedConfinement {
  public:
    explicit ScopedConfinement(const std::string& names) {
        if (const char* old = std::getenv("REELBAY_INTERFACES")) {
            old_ = old;
            had_ = true;
        }
        setenv("REELBAY_INTERFACES", names.c_str(), 1);
    }
    ~ScopedConfinement() {
        if (had_) {
            setenv("REELBAY_INTERFACES", old_.c_str(), 1);
        } else {
            unsetenv("REELBAY_INTERFACES");
        }
    }
    ScopedConfinement(const ScopedConfinement&) = delete;
    ScopedConfinement& operator=(const ScopedConfinement&) = delete;

  private:
    std::string old_;
    bool had_ = false;
};

}  // namespace linktest
