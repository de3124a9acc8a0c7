// Where an export hands its pictures when it writes a video: the seam between the export
// run and the FFmpeg encoder (core/export/video_encoder.h). The run opens one output per
// video, adds every picture in order and finishes it; it writes to a temporary name and
// renames the file itself, and removes it when anything fails or a stop comes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class VideoCodec {
    H264Mp4,        // H.264 in an MP4 file
    ProRes422HqMov  // ProRes 422 HQ in a QuickTime MOV file
};

struct VideoOutputOptions {
    std::string path;  // the file to write (the container is the codec's, whatever the name)
    VideoCodec codec = VideoCodec::H264Mp4;
    uint32_t width = 0;   // of every picture added
    uint32_t height = 0;
    double rate = 25.0;     // playback frames per second
    double squeeze = 1.0;   // the display is this much wider than the pixel grid
};

class VideoOutput {
  public:
    virtual ~VideoOutput() = default;
    // One picture: R, G, B, 255 per pixel, rows top first, width * height * 4 bytes.
    virtual bool add_frame(const uint8_t* rgba, std::string& error) = 0;
    // Writes what is left and closes the file.
    virtual bool finish(std::string& error) = 0;
    // What was adapted to the codec ("H.264 needs even sizes: ..."), one sentence each.
    virtual std::vector<std::string> notes() const { return {}; }
};

// Null, with error saying why, when the file cannot be opened or there is no encoder.
std::unique_ptr<VideoOutput> open_video_output(const VideoOutputOptions& options,
                                               std::string& error);
