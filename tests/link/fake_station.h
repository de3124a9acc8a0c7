// A scripted PH16 peer on port 7115 of a fresh loopback address, answering fixed replies
// per command line ("ERR" for anything else), for catalogue and CLI tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "link/ph16.h"
#include "link/script_server.h"
#include "support/station_process.h"

namespace linktest {

using Replies = std::map<std::string, ScriptReply>;

// One take's settings as the peer states them (texts exactly as sent).
struct Take {
    std::string firstfr = "-40", lastfr = "59", frsize = "1000", name = "\"Crash\"",
                res = "1920 x 1080", rate = "1000.5", secs = "1700000000", exp = "990000",
                model = "\"Phantom VEO 4K\"", serial = "21034";
};

inline std::string take_reply(const std::string& cine, const Take& t) {
    return cine + " : STR { \\\n  firstfr : " + t.firstfr + ", lastfr : " + t.lastfr +
           ", frsize : " + t.frsize + ", \\\n  name : " + t.name + ", res : " + t.res +
           ", rate : " + t.rate + ", \\\n  secs : " + t.secs + ", exp : " + t.exp +
           ", model : " + t.model + ", serial : " + t.serial + " \\\n}\n";
}

inline Replies summary(const std::string& takes) {
    return {{"get mag.takes", {"takes : " + takes + "\n"}},
            {"get info.model", {"model : \"Phantom CineStation IV\"\n"}},
            {"get info.serial", {"serial : 4711\n"}},
            {"get mag.id", {"id : \"CM-512-0042\"\n"}},
            {"get mag.size", {"size : 536870912\n"}},
            {"get mag.used", {"used : 134217728\n"}}};
}

class FakeStation {
  public:
    explicit FakeStation(Replies replies)
        : replies_(std::move(replies)),
          server_(testsupport::next_loopback_address(), kPh16Port,
                  [this](const std::string& command) {
                      auto it = replies_.find(command);
                      return it != replies_.end() ? it->second : ScriptReply{"ERR: unknown path\n"};
                  }) {}
    bool ok() const { return server_.ok(); }
    const std::string& address() const { return server_.address(); }
    std::vector<std::string> commands() const { return server_.commands(); }

  private:
    Replies replies_;
    ScriptServer server_;
};

}  // namespace linktest
