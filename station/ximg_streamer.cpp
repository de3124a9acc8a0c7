// Stand-in until the raw-Ethernet streamer lands: every request is refused.
#include "ximg_streamer.h"

namespace station {

std::unique_ptr<XimgStreamer> open_ximg_streamer(const XimgStreamConfig&, std::string* error) {
    if (error) *error = "raw-Ethernet streaming is not available in this build";
    return nullptr;
}

bool parse_ximg_fault(const std::string&, XimgFaults&) { return false; }

}  // namespace station
