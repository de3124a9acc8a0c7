/*
 * Connects a .cine reader to the per-frame writers. The constructor chooses the DNG path, or a
 * LookPictures decoder with either an 8-bit RGBA or a 16-bit RGB buffer sized for its output.
 * write_file and picture read a frame, decode it when needed and hand it on. When a DNG take's
 * frames can be copied, open must run before any write so that source_ holds the .cine descriptor;
 * frames are then only checked, not read into frame_.
 */
#include "export/frame_output.h"

#include <cerrno>
#include <cstring>

#include "export/frame_times.h"
#include "export/picture_files.h"
#include "export/take_look.h"

using reelbay::ExportFormat;

namespace {

// The reader's text without its "frame 6: " (the frame's place in the file, which the
// export's own text names by number).
std::string without_file_index(const std::string& error) {
    // Strips a leading "frame N: " only when N is all digits: "frame 6: bad size" gives "bad
    // size", while "frame six: ..." and text without ": " come back whole.
    const size_t colon = error.find(": ");
    if (error.rfind("frame ", 0) != 0 || colon == std::string::npos) return error;
    for (size_t i = 6; i < colon; ++i)
        if (error[i] < '0' || error[i] > '9') return error;
    return error.substr(colon + 2);
}

}  // namespace

FrameOutput::FrameOutput(const cine::Reader& reader, ExportFormat format, const std::string& name,
                         bool half, double squeeze, int threads)
    : reader_(reader), format_(format), name_(name), frame_(reader.imageSize()) {
    // DNG needs no decoder, so pictures_ stays null and width() and height() are 0.
    if (format == ExportFormat::Dng) {
        dng_ = dng_take(reader.setup(), name, squeeze);
        copyFrames_ = dng_copies_frames(dng_);
        return;
    }
    pictures_ = std::make_unique<LookPictures>(reader.width(), reader.height(), reader.imageSize(),
                                               static_cast<int>(reader.cfa()),
                                               look_from_setup(reader.setup()), half, threads);
    const size_t pixels = size_t{pictures_->width()} * pictures_->height();
    // Only one buffer is sized; decode and picture choose the format by whether rgb16_ is empty.
    if (format == ExportFormat::Tiff16 || format == ExportFormat::Png16)
        rgb16_.resize(pixels * 3);
    else
        rgba_.resize(pixels * 4);
}

bool FrameOutput::open(const std::string& input, std::string& error) {
    // Other formats read frames through reader_ alone and need nothing opened here.
    if (copyFrames_ && !source_.openReadOnly(input)) {
        error = input + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool FrameOutput::read(uint32_t index, uint64_t& dataOffset, std::string& error) {
    std::string why;
    // In copy mode frame_ is left as it was and only dataOffset is found.
    const bool ok = copyFrames_ ? reader_.checkFrame(index, why, &dataOffset)
                                : reader_.readFrame(index, frame_.data(), why);
    if (!ok) {
        // Errors name the frame relative to the trigger (firstImage + index), the same number the
        // DNG description and the file name text use.
        error = "frame " + std::to_string(int64_t{reader_.firstImage()} + index) +
                " could not be read: " + without_file_index(why);
    }
    return ok;
}

bool FrameOutput::decode(uint32_t index, std::string& error) {
    const bool ok = rgb16_.empty() ? pictures_->rgba8(frame_.data(), rgba_.data())
                                   : pictures_->rgb16(frame_.data(), rgb16_.data());
    if (!ok) {
        error = "frame " + std::to_string(int64_t{reader_.firstImage()} + index) +
                " could not be decoded";
    }
    return ok;
}

const uint8_t* FrameOutput::picture(uint32_t index, std::string& error) {
    uint64_t dataOffset = 0;
    // DNG and 16-bit exports have no 8-bit picture, so null is returned before any read.
    if (!pictures_ || !rgb16_.empty()) return nullptr;
    return read(index, dataOffset, error) && decode(index, error) ? rgba_.data() : nullptr;
}

bool FrameOutput::write_file(uint32_t index, const std::string& path, std::string& error) {
    uint64_t dataOffset = 0;
    if (!read(index, dataOffset, error)) return false;
    const int64_t number = int64_t{reader_.firstImage()} + index;
    if (format_ == ExportFormat::Dng) {
        DngFrame f;
        f.number = number;
        // Integer division truncates toward zero, so a time before 1970 with a fraction moves to
        // the later second.
        f.utcSeconds = frame_time_row(reader_, index).utcMicroseconds / 1000000;
        f.size = frame_.size();
        // A null bytes makes write_dng take the frame from fd at dataOffset; size is still the
        // reader's image size.
        f.bytes = copyFrames_ ? nullptr : frame_.data();
        f.fd = source_.get();
        f.offset = dataOffset;
        return write_dng(path, dng_, f, scratch_, error);
    }
    if (!pictures_ || !decode(index, error)) return false;
    switch (format_) {
        case ExportFormat::Tiff16:
            return write_tiff16(path, rgb16_.data(), width(), height(),
                                name_ + " frame " + std::to_string(number), error);
        case ExportFormat::Png8:
            return write_png8(path, rgba_.data(), width(), height(), error);
        case ExportFormat::Png16:
            return write_png16(path, rgb16_.data(), width(), height(), error);
        default:
            error =
                "frames cannot be written one by one as " + reelbay::export_format_name(format_);
            return false;
    }
}
