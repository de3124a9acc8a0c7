// SIGINT and SIGTERM for the whole tool: exit 130 and 143 as a shell expects. While a
// download runs, the signal instead asks the core to stop, so the unfinished file is
// removed before the tool exits with the same status.
#pragma once

namespace cli {

// Installs the handlers (once, from main).
void install_stop_signals();

// While an object of this type lives, a stop signal is a request (see stop_signal()), not
// an immediate exit.
class CooperativeStop {
  public:
    CooperativeStop();
    ~CooperativeStop();
    CooperativeStop(const CooperativeStop&) = delete;
    CooperativeStop& operator=(const CooperativeStop&) = delete;
};

// The signal that asked for a stop (SIGINT or SIGTERM), 0 when none did.
int stop_signal();
// The exit status for a stop by sig: 128 + sig.
int stop_exit_status(int sig);

}  // namespace cli
