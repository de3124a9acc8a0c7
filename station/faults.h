// Misbehaviours the station can be told to show, for tests of the client's error handling.
// Each is one "--fault NAME=VALUE" on the command line:
//
//   err-path=PATH          "get PATH" answers "ERR" (repeatable; PATH as sent, e.g. fc1.adj.wbred)
//   no-str=N               take N's reply lacks "STR" (repeatable)
//   close-on=COMMAND       on this command line (exact; a trailing '*' matches a prefix) the
//                          station sends half a line and closes the command connection
//   silent=1               accept connections, never answer
//   split=N                write replies in pieces of N bytes, pausing between them
//   crlf=1                 end reply lines with CR LF instead of LF
//   img-err=[T:]F          "ERR" to any "img" asking for frame F (of take T only, if given)
//   img-err-times=N        img-err answers only the first N requests it matches (a take
//                          that fails, then reads when tried again)
//   data-close-after=N     close the data connection after N payload bytes
//   data-stall-after=N     stop sending on the data connection after N payload bytes
//   time-err=1             "ERR" to every "time" request
//   time-wrong-cnt=1       "time" replies announce (and send) one record more than asked
//   time-small-size=N      "time" replies announce records of N bytes (below 8) and send those
//   attach-err=1           "ERR" to every "attach"
//   ximg-refuse=1          "ERR" to every "ximg"
//   ximg-no-ssrc=1         "ximg" is answered "Ok!" without an ssrc and nothing is streamed
//   ximg-same-ssrc=1       every "ximg" reply names the same ssrc
//   ximg-other-take=T      "ximg" streams take T's frames (with T's frame size) instead
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace station {

struct StationFaults {
    std::vector<std::string> errPaths;
    std::vector<int64_t> noStrTakes;
    std::vector<std::string> closeOn;
    bool silent = false;
    int splitBytes = 0;
    bool crlf = false;
    std::vector<std::pair<int64_t, int64_t>> imgErrFrames;  // (take or -1 for any, frame)
    int64_t imgErrTimes = -1;                               // -1: every time
    // Requests img-err answered so far, over every connection.
    std::shared_ptr<std::atomic<int64_t>> imgErrHits = std::make_shared<std::atomic<int64_t>>(0);
    int64_t dataCloseAfter = -1;
    int64_t dataStallAfter = -1;
    bool timeErr = false;
    bool timeWrongCnt = false;
    int timeSmallSize = 0;
    bool attachErr = false;
    bool ximgRefuse = false;
    bool ximgNoSsrc = false;
    bool ximgSameSsrc = false;
    int64_t ximgOtherTake = -1;

    bool err_path(const std::string& path) const;
    bool no_str(int64_t take) const;
    bool close_on(const std::string& command) const;
    bool img_err(int64_t take, int64_t first, int64_t count) const;
};

// Applies one "NAME=VALUE" knob; false with the reason in error when the name is unknown or
// the value unusable.
bool parse_station_fault(const std::string& knob, StationFaults& faults, std::string& error);

}  // namespace station
