// A video file written frame by frame through FFmpeg's libraries: H.264 in MP4 or
// ProRes 422 HQ in QuickTime MOV, from 8-bit RGBA frames as the player's look produces them.
//
// How the export runner uses it:
//   std::string error;
//   auto encoder = VideoEncoder::open(partPath, options, error);  // null: report error
//   if (!encoder->notes().empty()) ...                             // say what was adapted
//   for each exported frame: encoder->addFrame(rgba, error)       // false: stop, report
//   encoder->finish(error)                                        // false: report
//   then rename partPath to its final name. When anything failed (or the user stopped),
//   drop the encoder and remove partPath: the destructor frees everything but writes no
//   trailer, so what is left at partPath is not a playable file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace exporter {

enum class VideoCodec {
    H264Mp4,        // H.264 (libx264 when this FFmpeg has it), 8-bit 4:2:0, in MP4
    ProRes422HqMov  // ProRes 422 HQ (prores_ks), 10-bit 4:2:2, in MOV
};

struct VideoOptions {
    VideoCodec codec = VideoCodec::H264Mp4;
    int width = 0;  // of the frames handed to addFrame
    int height = 0;
    double fps = 25.0;     // playback rate written into the file
    double squeeze = 1.0;  // anamorphic squeeze: each pixel shows this many times as wide
    int threads = 0;       // encoder threads; 0 lets FFmpeg choose
};

class VideoEncoder {
  public:
    // Creates path (truncating it) and writes the container's header. Null, with error
    // set, when the options are out of range, no usable encoder exists or the file cannot
    // be created. A file already created at path is left for the caller to remove.
    static std::unique_ptr<VideoEncoder> open(const std::string& path, const VideoOptions& options,
                                              std::string& error);

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
    // Frees everything; without finish() the file stays unfinished (no trailer).
    ~VideoEncoder();

    // Encodes one frame: width * height RGBA pixels, 4 bytes each, rows top first and
    // back to back. False, with error set, when encoding or writing fails, or after finish.
    bool addFrame(const uint8_t* rgba, std::string& error);
    // Drains the encoder and writes the trailer; the file is complete when this is true.
    bool finish(std::string& error);

    // What was adapted to the codec or to this FFmpeg ("H.264 needs even sizes: ..."),
    // one sentence each, for the runner to pass on.
    const std::vector<std::string>& notes() const;
    // Size of the pictures in the file (the frames' size, or one less where H.264 needs
    // even numbers).
    int codedWidth() const;
    int codedHeight() const;
    // FFmpeg's name of the encoder in use ("libx264", "prores_ks").
    std::string encoderName() const;
    int64_t framesAdded() const;

  private:
    struct State;
    explicit VideoEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace exporter
