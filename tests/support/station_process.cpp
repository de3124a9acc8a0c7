/*
 * Helpers for test processes and scratch space: loopback addresses and temp directories unique to
 * each process and call, plus a forked child whose stdout (and optionally stderr) feeds a pipe.
 * StationProcess builds the station command line, optionally under "ip netns exec", and starts it
 * through spawn_piped. It then waits for "ready" on the pipe and hands the pipe to a thread that
 * reads until it closes. stop and kill both finish in reap, which waits for the child, joins that
 * thread and closes the pipe; the destructor calls stop.
 */
#include "support/station_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace testsupport {

std::string next_loopback_address() {
    static std::atomic<int> counter{0};
    const int pid = static_cast<int>(getpid());
    const int n = counter.fetch_add(1);
    // 127.(pid high).(pid low).(2..253): unique per process and call.
    const int b = ((pid >> 8) & 0x7f) + 1;
    const int c = pid & 0xff;
    // d cycles through 252 values, so it repeats after 252 calls from one process.
    const int d = 2 + (n % 252);
    char text[32];
    std::snprintf(text, sizeof text, "127.%d.%d.%d", b, c, d);
    return text;
}

// The directory is named from the pid, the tag and a per-process counter, under TMPDIR when that
// is set and non-empty, else under /tmp. Whatever already sits at that path is removed first, so
// the caller gets an empty directory.
std::string make_temp_dir(const std::string& tag) {
    static std::atomic<int> counter{0};
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(base && *base ? base : "/tmp") /
                                ("reelbay-test-" + std::to_string(getpid()) + "-" + tag + "-" +
                                 std::to_string(counter.fetch_add(1)));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string write_temp_file(const std::string& name, const std::string& text) {
    // Each call gets a directory of its own, so the same name can be written again without
    // clashing.
    const std::string path = make_temp_dir("file") + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

PipedChild spawn_piped(std::vector<std::string> argv, bool alsoStderr) {
    PipedChild child;
    int out[2];
    // O_CLOEXEC keeps both ends from leaking into the exec'd program. The dup2 copies drop that
    // flag, so the child's stdout stays open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        child.error = "pipe failed";
        return child;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        child.error = "fork failed";
        close(out[0]);
        close(out[1]);
        return child;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (alsoStderr) dup2(out[1], STDERR_FILENO);
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // execvp searches PATH, so argv[0] may be "ip". If the exec fails, _exit(127) ends the
        // forked copy without running the parent's exit handlers.
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    // The parent closes the write end, so reads see end of file once the child's side closes.
    close(out[1]);
    child.pid = pid;
    child.outFd = out[0];
    return child;
}

StationProcess::StationProcess(StationOptions options) {
    address_ = options.bindAddress.empty() ? next_loopback_address() : options.bindAddress;
    std::vector<std::string> argv;
    if (!options.netns.empty()) {
        argv = {"ip", "netns", "exec", options.netns};
    }
    if (options.program.empty()) {
        argv.push_back(REELBAY_STATION_BIN);
    } else {
        argv.insert(argv.end(), options.program.begin(), options.program.end());
    }
    argv.push_back("--bind");
    argv.push_back(address_);
    for (const auto& a : options.args)
        argv.push_back(a);

    PipedChild child = spawn_piped(std::move(argv));
    if (child.pid < 0) {
        error_ = child.error;
        return;
    }
    pid_ = child.pid;
    stdoutFd_ = child.outFd;

    // Wait up to 10 s for the "ready" line.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = "station did not report ready within 10 s; output: " + seen;
            break;
        }
        pollfd p{stdoutFd_, POLLIN, 0};
        // A poll timeout goes back to the loop, where the deadline check ends it.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[256];
        const ssize_t n = read(stdoutFd_, buf, sizeof buf);
        if (n <= 0) {
            error_ = "station exited before ready; output: " + seen;
            break;
        }
        seen.append(buf, static_cast<size_t>(n));
        // The whole output seen so far is searched, so "ready\n" may arrive split across reads.
        if (seen.find("ready\n") != std::string::npos) ready_ = true;
    }
    if (!ready_) {
        // On failure the child is killed and reaped, pid_ becomes -1, the pipe is closed, and
        // ready_ stays false.
        kill();
        return;
    }
    // Keep the pipe drained so a chatty station never blocks on its stdout.
    drain_ = std::thread([fd = stdoutFd_] {
        char buf[4096];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
}

StationProcess::~StationProcess() {
    stop();
}

void StationProcess::reap() {
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // The thread is joined before the descriptor is closed, so it never reads a closed descriptor.
    if (drain_.joinable()) drain_.join();
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
        stdoutFd_ = -1;
    }
}

void StationProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Give it 5 s to stop cleanly, then force it.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(10000);
        }
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    reap();
}

// Skips SIGTERM and the grace period; used when startup fails.
void StationProcess::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    reap();
}

}  // namespace testsupport
