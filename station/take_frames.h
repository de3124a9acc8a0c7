// Where a take's frames and frame times come from: the rendered scene, or a .cine file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "scene.h"
#include "time_records.h"

namespace station {

class TakeFrames {
  public:
    virtual ~TakeFrames() = default;
    // Writes the P10 bytes of an existing frame of the take; thread-safe.
    virtual bool read_frame(int64_t frame, uint8_t* out, std::string& error) const = 0;
    // The time and exposure of a frame.
    virtual FrameStamp stamp(int64_t frame) const = 0;
};

// Frames drawn by the take's scene, times from its trigger, rate and exposure. The scene
// (and its still picture) is built when the first frame is asked for.
class SceneFrames : public TakeFrames {
  public:
    explicit SceneFrames(const TakeSpec& take) : take_(take) {}
    bool read_frame(int64_t frame, uint8_t* out, std::string& error) const override;
    FrameStamp stamp(int64_t frame) const override { return scene_frame_stamp(take_, frame); }

  private:
    TakeSpec take_;
    mutable std::once_flag built_;
    mutable std::unique_ptr<Scene> scene_;
};

}  // namespace station
