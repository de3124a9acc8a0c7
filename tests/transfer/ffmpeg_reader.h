// What FFmpeg's own reader (its "cine" demuxer, through ffprobe and ffmpeg) makes of a
// .cine file: a reader that shares no code with ours. FFmpeg widens each 10-bit sample
// to 16 bits (bit replication) and numbers the frames from 0; it shows neither the first
// image number nor the frame times.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"

namespace transfertest {

struct FfmpegView {
    std::string error;  // what ffprobe or ffmpeg said when it could not read the file
    int width = 0;
    int height = 0;
    std::string pixelFormat;  // "bayer_rggb16le", ...
    std::string frameRate;    // "2000/1"
    int64_t frames = -1;      // frames ffprobe decoded
    std::string samples;      // ffmpeg's decoded frames back to back, 16 bits a sample (LE)

    uint64_t frameSize() const { return uint64_t(width) * uint64_t(height) * 2; }
    std::string frame(int64_t i) const {
        return samples.substr(static_cast<size_t>(i) * frameSize(), frameSize());
    }
};

// ffprobe's stream values and ffmpeg's decoded frames of the file at path; scratch names
// the files the tools' output goes to.
inline FfmpegView ffmpeg_view(const std::string& path, const std::string& scratch) {
    FfmpegView view;
    const CliRun probe =
        run_program({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                     "-show_entries", "stream=width,height,pix_fmt,r_frame_rate,nb_read_frames",
                     "-of", "default=noprint_wrappers=1", path},
                    scratch + "-probe");
    if (probe.status != 0 || !probe.err.empty()) {
        view.error = "ffprobe (exit " + std::to_string(probe.status) + "): " + probe.err;
        return view;
    }
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width") view.width = std::stoi(value);
        if (key == "height") view.height = std::stoi(value);
        if (key == "pix_fmt") view.pixelFormat = value;
        if (key == "r_frame_rate") view.frameRate = value;
        if (key == "nb_read_frames") view.frames = std::stoll(value);
    }
    const CliRun raw = run_program(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo", "-"}, scratch + "-raw");
    if (raw.status != 0 || !raw.err.empty()) {
        view.error = "ffmpeg (exit " + std::to_string(raw.status) + "): " + raw.err;
        return view;
    }
    view.samples = raw.out;
    return view;
}

}  // namespace transfertest
