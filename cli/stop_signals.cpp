#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include "PhantomBridge.h"

namespace cli {

namespace {

volatile sig_atomic_t g_cooperative = 0;
volatile sig_atomic_t g_stopSignal = 0;

void on_stop_signal(int sig) {
    if (!g_cooperative) _exit(stop_exit_status(sig));
    if (g_stopSignal == 0) g_stopSignal = sig;
    phantom_cancel_download();  // a lock-free atomic store: safe in a signal handler
}

}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocking wait sees the interruption
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

CooperativeStop::CooperativeStop() {
    g_cooperative = 1;
}

CooperativeStop::~CooperativeStop() {
    g_cooperative = 0;
}

int stop_signal() {
    return g_stopSignal;
}

int stop_exit_status(int sig) {
    return 128 + sig;
}

}  // namespace cli
