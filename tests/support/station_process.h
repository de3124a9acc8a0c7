// Runs a real reelbay-station process for a test and stops it again.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct StationOptions {
    std::string bindAddress;        // empty: a fresh loopback address (next_loopback_address)
    std::vector<std::string> args;  // further command-line arguments (--config FILE, knobs)
    std::string netns;              // run inside this network namespace (ip netns exec)
    // The station's command line before "--bind ADDRESS"; empty: reelbay-station. Any
    // program that listens there and prints "ready" will do.
    std::vector<std::string> program;
};

class StationProcess {
  public:
    explicit StationProcess(StationOptions options = {});
    ~StationProcess();
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    // True once the station printed "ready"; on failure error() says why.
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    const std::string& address() const { return address_; }
    int pid() const { return pid_; }

    void stop();  // SIGTERM and wait
    void kill();  // SIGKILL and wait

  private:
    void reap();
    std::string address_;
    std::string error_;
    int pid_ = -1;
    int stdoutFd_ = -1;
    bool ready_ = false;
    std::thread drain_;
};

// A child process whose output comes through a pipe.
struct PipedChild {
    int pid = -1;       // -1 when it could not be started
    int outFd = -1;     // read end of the pipe (close-on-exec); the caller closes it
    std::string error;  // "pipe failed" or "fork failed" when pid is -1
};

// Starts argv (argv[0] looked up on PATH when it has no slash) with its stdout, and its
// stderr too when alsoStderr, on a pipe.
PipedChild spawn_piped(std::vector<std::string> argv, bool alsoStderr = false);

// A loopback address no other test process uses at the same time (127.x.y.z).
std::string next_loopback_address();

// Writes text to a fresh file under the test's temporary folder and returns its path.
std::string write_temp_file(const std::string& name, const std::string& text);

// A fresh empty directory for the current test.
std::string make_temp_dir(const std::string& tag);

}  // namespace testsupport
