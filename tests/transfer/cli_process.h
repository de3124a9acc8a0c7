// reelbay-cli run as a child process with its output in files (outputs + ".out"/".err"),
// waited for or killed with SIGKILL.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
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
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open((outputs + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open((outputs + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            setenv("REELBAY_INTERFACES", "", 1);  // TCP only on loopback
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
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
    std::string outputs_;
    int pid_ = -1;
};

inline CliRun cli(const std::vector<std::string>& args, const std::string& outputs,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return CliProcess(args, outputs, env).wait();
}

// The checksum a download printed for the file it saved and read back.
inline std::string saved_hash(const std::string& out) {
    std::smatch m;
    const std::regex re("xxh64 ([0-9a-f]{16}), verified by read-back");
    return std::regex_search(out, m, re) ? m[1].str() : std::string();
}

// Frames the station was asked for (img and ximg), from its --request-log file.
inline int64_t frames_requested(const std::string& log) {
    std::istringstream in(transfertest::read_file(log));
    std::string verb;
    int64_t take = 0, start = 0, count = 0, total = 0;
    while (in >> verb >> take >> start >> count)
        total += count;
    return total;
}

}  // namespace transfertest
