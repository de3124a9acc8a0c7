/*
 * Serves a take's frames: checks the frame number, builds the scene once on first use, then
 * renders into the caller's buffer.
 */
#include "take_frames.h"

namespace station {

bool SceneFrames::read_frame(int64_t frame, uint8_t* out, std::string& error) const {
    if (!take_.has_frame(frame)) {
        error = "no frame " + std::to_string(frame);
        return false;
    }
    std::call_once(built_, [this] { scene_ = std::make_unique<Scene>(take_); });
    scene_->render_p10(frame, out);
    return true;
}

}  // namespace station
