// What the capture readers hand each captured frame to.
#pragma once

#include <cstdint>

namespace platform {

// Sees each captured frame: data is the frame from its Ethernet header on, length the
// captured bytes.
class FrameVisitor {
  public:
    virtual ~FrameVisitor() = default;
    virtual void frame(const uint8_t* data, uint32_t length) = 0;
};

}  // namespace platform
