// One PH16 command connection: reads command lines, answers them, and moves the payload
// of "img" and "time" over the attached data connection ("ximg" over the streamer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_channel.h"
#include "data_registry.h"
#include "faults.h"
#include "request.h"
#include "station_model.h"
#include "tracker.h"
#include "ximg_service.h"

namespace station {

// What every session shares; owned by the server.
struct StationServices {
    const StationModel* model = nullptr;
    const StationFaults* faults = nullptr;
    ConnectionTracker* tracker = nullptr;
    DataRegistry* registry = nullptr;
    XimgService* ximg = nullptr;
    double dataBytesPerSecond = 0;  // TCP payload limit, 0 = none
    std::string connectionLog;      // one line appended per command connection; empty: none
    std::string requestLog;         // one line appended per frame request; empty: none
};

class CommandSession {
  public:
    // A command line longer than this ends the connection.
    static constexpr size_t kMaxLine = 64 * 1024;

    CommandSession(const StationServices& services, TrackedSocket socket);
    void run();

  private:
    bool read_line(std::string& line);
    bool send_reply(const std::string& text);
    bool handle(const std::string& line);
    std::string get(const Request& request);
    std::string attach(const Request& request);
    void log_request(const char* verb, int64_t takeNumber, int64_t start, int64_t count);
    bool img(const Request& request);
    bool time(const Request& request);
    bool ximg(const Request& request);
    // Checks cine/start/cnt (and fmt/from) of a frame request; null with error set if bad.
    const StationTake* frame_range(const Request& request, int64_t& start, int64_t& count,
                                   std::string& error) const;

    const StationServices& services_;
    const StationFaults& faults_;
    TrackedSocket socket_;
    uint32_t peerAddress_ = 0;
    DataChannel data_;
    std::string pending_;          // bytes received after the last complete line
    std::vector<uint8_t> buffer_;  // frame or record payload
};

}  // namespace station
