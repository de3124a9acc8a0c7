// reelbay-station: a simulated CineStation for tests, demos and benchmarks.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cine_folder.h"
#include "config_file.h"
#include "options.h"
#include "server.h"
#include "station_model.h"
#include "ximg_service.h"

using namespace station;

namespace {

int fail(const std::string& message, int code) {
    std::fprintf(stderr, "reelbay-station: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Every thread inherits this mask; the main thread alone takes the stop signals.
    sigset_t stopSignals;
    // This block must be in place before Server starts any thread; a thread created earlier would
    // not inherit it, and the default action of these signals ends the process without
    // server.stop().
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a peer that has closed then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    StationOptions options;
    std::string error;
    if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        // Exit status 2 for usage and configuration errors, 1 for failing to open the interface or
        // to listen.
        return fail(error + " (see --help)", 2);
    }
    if (options.help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }

    StationSpec spec = default_station_spec();
    std::vector<std::unique_ptr<TakeFrames>> frames;
    // The order matters. A config file or cine folder replaces the default takes first.
    // --time-record-size then overrides the file's value, and --takes repeats whatever takes
    // result.
    if (!options.configPath.empty() && !load_station_config(options.configPath, spec, error)) {
        return fail(error, 2);
    }
    if (!options.cineDir.empty() && !load_cine_folder(options.cineDir, spec, frames, error)) {
        return fail(error, 2);
    }
    if (options.timeRecordSize != 0) spec.timeRecordSize = options.timeRecordSize;
    if (options.takeCount > 0) repeat_takes(spec, size_t(options.takeCount));

    // model owns spec and frames. services holds raw pointers to model, options.faults and ximg,
    // all locals of main that outlive server.stop().
    const StationModel model(std::move(spec), std::move(frames));

    std::unique_ptr<XimgStreamer> streamer;
    if (!options.iface.empty()) {
        streamer = open_ximg_streamer(options.ximg, &error);
        if (!streamer) return fail("--iface " + options.iface + ": " + error, 1);
    }
    XimgService ximg(std::move(streamer));

    StationServices services;
    services.model = &model;
    services.faults = &options.faults;
    services.ximg = &ximg;
    services.dataBytesPerSecond = options.rateLimitBytesPerSec;
    services.connectionLog = options.connectionLog;
    services.requestLog = options.requestLog;
    Server server(services);
    if (!server.start(options.bind, error)) return fail(error, 1);

    // Flushed at once, so a parent reading a pipe sees "ready" without waiting for the process to
    // exit.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    int signal = 0;
    // Blocks until SIGTERM or SIGINT arrives; which one it was is not used.
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
