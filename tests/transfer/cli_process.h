// reelbay-cli (or another program, such as FFmpeg's tools) run as a child process with its
// output in files (outputs + ".out"/".err"), waited for or killed with SIGKILL.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "transfer_support.h"

namespace transfertest {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts reelbay-cli with its output in files; the caller waits for it or kills it.
class CliProcess {
  public:
    CliProcess(std::vector<std::string> args, const std::string& outputs,
               const std::vector<std::pair<std::string, std::string>>& env)
        : outputs_(outputs) {
        args.insert(args.begin(), REELBAY_CLI_BIN);
        std::vector<std::pair<std::string, std::string>> all{{"REELBAY_INTERFACES", ""}};
        all.insert(all.end(), env.begin(), env.end());  // TCP only on loopback unless told
        start(args, all);
    }
    // Any program, looked up on PATH when argv[0] has no slash.
    struct Program {};
    CliProcess(Program, std::vector<std::string> argv, const std::string& outputs)
        : outputs_(outputs) {
        start(argv, {});
    }
    ~CliProcess() {
        if (pid_ > 0) kill9();
    }
    void kill9() {
        ::kill(pid_, SIGKILL);
        wait();
    }
    CliRun wait() {
        CliRun run;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = transfertest::read_file(outputs_ + ".out");
        run.err = transfertest::read_file(outputs_ + ".err");
        return run;
    }

  private:
    void start(std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env) {
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open((outputs_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open((outputs_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }

    std::string outputs_;
    int pid_ = -1;
};

inline CliRun cli(const std::vector<std::string>& args, const std::string& outputs,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return CliProcess(args, outputs, env).wait();
}

// Runs a program (argv[0] looked up on PATH) to its end.
inline CliRun run_program(const std::vector<std::string>& argv, const std::string& outputs) {
    return CliProcess(CliProcess::Program{}, argv, outputs).wait();
}

// One frame request the station logged (--request-log): "img" (TCP) or "ximg" (the
// raw-Ethernet stream), count frames from start.
struct FrameRequest {
    std::string verb;
    int64_t take = 0;
    int64_t start = 0;
    int64_t count = 0;
};

inline std::vector<FrameRequest> frame_requests(const std::string& log) {
    std::istringstream in(transfertest::read_file(log));
    std::vector<FrameRequest> requests;
    FrameRequest r;
    while (in >> r.verb >> r.take >> r.start >> r.count)
        requests.push_back(r);
    return requests;
}

// Frames the station was asked for (img and ximg), from its --request-log file.
inline int64_t frames_requested(const std::string& log) {
    int64_t total = 0;
    for (const FrameRequest& r : frame_requests(log))
        total += r.count;
    return total;
}

}  // namespace transfertest
