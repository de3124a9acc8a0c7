// No video encoder in this build yet: video exports say so.
#include "export/video_output.h"

std::unique_ptr<VideoOutput> open_video_output(const VideoOutputOptions&, std::string& error) {
    error = "video export is not available in this build";
    return nullptr;
}
