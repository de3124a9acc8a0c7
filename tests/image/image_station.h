// A reelbay-station serving a test's own takes, with the core pointed at it and the
// catalogue read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "config_file.h"
#include "link/station_state.h"
#include "support/station_process.h"
#include "take_definition.h"

namespace imagetest {

// The config is parsed here into spec_ so that tests can compare against the takes they defined,
// and the same text is written to a file passed as "--config" ahead of the extra arguments; the
// steps run in order: parse, start, point the core at the address, then read the catalogue.
class ImageStation {
  public:
    // config: the station's configuration text; args: further station arguments.
    explicit ImageStation(const std::string& config, std::vector<std::string> args = {},
                          testsupport::StationOptions base = {}) {
        std::string error;
        spec_ = station::StationSpec{};
        EXPECT_TRUE(station::parse_station_config(config, spec_, error)) << error;
        base.args = {"--config", testsupport::write_temp_file("takes.conf", config)};
        base.args.insert(base.args.end(), args.begin(), args.end());
        process_ = std::make_unique<testsupport::StationProcess>(base);
        EXPECT_TRUE(process_->ready()) << process_->error();
        set_station_ip(process_->address().c_str());
        clips_ = phantom_refresh_clips();
    }

    // Not ok unless the process is ready and the catalogue read gave at least one take; a zero or
    // negative refresh result counts as failure.
    bool ok() const { return process_->ready() && clips_ > 0; }
    int clips() const { return clips_; }
    const station::StationSpec& spec() const { return spec_; }
    // at() throws on an index outside the parsed takes.
    const station::TakeSpec& take(int index) const { return spec_.takes.at(index); }
    testsupport::StationProcess& process() { return *process_; }

  private:
    station::StationSpec spec_;
    std::unique_ptr<testsupport::StationProcess> process_;
    int clips_ = 0;
};

}  // namespace imagetest
