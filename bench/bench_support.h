// Helpers shared by the bench programs: environment look-ups, a reelbay-station process
// that has printed "ready", clocks, medians, and a tmpfs standing in for a drive.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace benchsupport {

// The environment variable's value, or "" when it is not set.
inline const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The command line that runs reelbay-station with args inside the network namespace ns.
inline std::vector<std::string> in_netns(const std::string& ns,
                                         const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip", "netns", "exec", ns, REELBAY_STATION_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs argv (argv[0] looked up on PATH when it has no slash) with its stdout on a pipe and
// waits until it prints "ready", the pipe closes, or timeoutMs passes without output
// (-1: no time limit). Stopped with SIGTERM when destroyed.
class StationProcess {
  public:
    explicit StationProcess(std::vector<std::string> argv, int timeoutMs = -1) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> cargv;
            for (auto& a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execvp(cargv[0], cargv.data());
            _exit(127);
        }
        close(out[1]);
        std::string text;
        pollfd p{out[0], POLLIN, 0};
        char buf[256];
        while (text.find("ready") == std::string::npos && poll(&p, 1, timeoutMs) > 0) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        ready_ = text.find("ready") != std::string::npos;
    }
    ~StationProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Seconds on the steady clock.
inline double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// User and system time of this process (every thread) so far.
inline double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The one-minute load average of the machine.
inline double load_average() {
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : 0;
}

// A tmpfs of the given size ("3g") mounted on a fresh folder for the life of the object:
// one "drive".
class Mount {
  public:
    Mount(const std::string& dir, const char* size) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        const std::string options = std::string("size=") + size;
        ok_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!ok_) std::fprintf(stderr, "mount %s: %s\n", dir.c_str(), std::strerror(errno));
    }
    ~Mount() {
        if (ok_) ::umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool ok() const { return ok_; }
    const std::string& dir() const { return dir_; }
    void clear() const {
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            std::filesystem::remove_all(e.path());
    }

  private:
    std::string dir_;
    bool ok_ = false;
};

}  // namespace benchsupport
