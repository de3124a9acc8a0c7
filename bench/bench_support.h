// Helpers shared by the bench programs: environment look-ups and a reelbay-station process
// that has printed "ready".
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace benchsupport
