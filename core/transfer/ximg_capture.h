// Raw-Ethernet frame capture of the station's 0x88B7 stream and its reassembly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Session;

class XimgCapture {
public:
    int fd = -1;
    std::vector<uint8_t> buffer;
    uint8_t mac[6] = {};

    XimgCapture() = default;
    XimgCapture(const XimgCapture&) = delete;
    XimgCapture& operator=(const XimgCapture&) = delete;
    ~XimgCapture();

    bool open(const std::string& interfaceName);
    std::string macHex() const;
};

using XimgProgressHook = std::function<void(uint64_t bytesStored)>;

// Sends one "ximg" request and reassembles the stream into buffer (count * frameBytes).
// done[i] is set for every frame that arrived complete.
void ximg_read_frames(Session& session, XimgCapture& capture, int takeNumber, int64_t start,
                      int count, uint64_t frameBytes, uint8_t* buffer, uint8_t* done,
                      const XimgProgressHook& progress);
