// One export of a saved take (ReelbayCore.hpp): frames read from the .cine file, written one
// file at a time under temporary names and renamed when whole, then the frame times CSV.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ReelbayCore.hpp"
#include "cine/reader.h"
#include "cine/writable_folder.h"
#include "export/frame_output.h"
#include "export/frame_times.h"
#include "export/staged_file.h"
#include "export/video_encoder.h"

namespace reelbay {

namespace {

// The file's name without its folder and without ".cine".
std::string stem_of(const std::string& path) {
    // Keeps only the last path component minus its last extension: "/takes/A001.cine" gives
    // "A001", and "clip.v2.cine" gives "clip.v2".
    return std::filesystem::path(path).stem().string();
}

// Gives the folder part of path, or "." when the path has none, so a bare "A001.cine" is looked up
// in the working folder.
std::string folder_of(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// The squeeze the offload record beside the file keeps for it; 1 when it keeps none.
double recorded_squeeze(const std::string& input) {
    // A record that cannot be loaded counts as no record: its error is dropped and the squeeze
    // stays 1.
    OffloadRecord record;
    std::string ignored;
    if (!record.load(folder_of(input), ignored)) return 1.0;
    const std::string name = std::filesystem::path(input).filename().string();
    // Searched newest first, so the last line written for this file name wins; a zero, negative,
    // infinite or NaN squeeze on it is passed over for an older line.
    for (auto it = record.entries().rbegin(); it != record.entries().rend(); ++it) {
        if (it->file == name && it->squeeze > 0 && std::isfinite(it->squeeze)) return it->squeeze;
    }
    return 1.0;
}

// Makes folder when missing and checks that a file can be created in it.
bool writable_folder(const std::string& folder, std::string& error) {
    std::error_code ec;
    // Only an existing non-folder is refused here; a missing folder and every other problem are
    // left to writable_folder_problem, whose empty text means the folder will do.
    if (std::filesystem::exists(folder, ec) && !std::filesystem::is_directory(folder, ec)) {
        error = folder + " is not a folder";
        return false;
    }
    error = writable_folder_problem(folder);
    return error.empty();
}

// error with the file's temporary name (which goes with the file) replaced by its final one.
std::string named_finally(std::string error, const StagedFile& file) {
    const std::string& temporary = file.temporaryPath();
    // Replaces every occurrence of the temporary path; an error that does not mention it comes
    // back unchanged.
    for (size_t at = error.find(temporary); at != std::string::npos; at = error.find(temporary, at))
        error.replace(at, temporary.size(), file.finalPath());
    return error;
}

// An inclusive frame range as text, such as "5..9".
std::string range_text(int64_t first, int64_t last) {
    return std::to_string(first) + ".." + std::to_string(last);
}

}  // namespace

struct Export::Impl {
    ExportOptions options;
    // Set by Export::stop(), possibly from another thread, and read before each frame is written.
    std::atomic<bool> stopFlag{false};
    // True once prepare() has passed all its checks; run() and Export::prepare() then do not
    // repeat them.
    bool prepared = false;
    cine::Reader reader;
    std::string name;  // the file's name without .cine
    // Holds take frame numbers, not file indices: a file index is the frame number minus
    // reader.firstImage().
    FrameRange range;
    std::vector<uint32_t> indices;  // file indices of the frames to write, in order
    // Either options.squeeze, when positive and finite, or what the offload record holds for the
    // file.
    double squeeze = 1.0;

    bool prepare(std::string& error);
    ExportResult run(ExportListener* listener);
    // The path of a file named name in the destination folder.
    std::string destination(const std::string& file) const { return options.folder + "/" + file; }
    // NAME or NAME_f-000005_f+000005 when the export covers part of the take.
    std::string partName() const {
        // The take's last frame is inclusive: firstImage 10 with 50 images ends at 59.
        const int64_t takeFirst = reader.firstImage();
        const int64_t takeLast = takeFirst + reader.imageCount() - 1;
        if (range.first == takeFirst && range.last == takeLast) return name;
        // Both names are built with the placeholder extension "x"; dropping the last two
        // characters removes it with its separator, so the part name is the first frame's file
        // name followed by the last frame's suffix.
        const std::string first = export_frame_file_name(name, range.first, "x");
        const std::string last = export_frame_file_name("", range.last, "x");
        return first.substr(0, first.size() - 2) + last.substr(0, last.size() - 2);
    }
    bool writeTimes(const std::vector<uint32_t>& written, std::string& path, std::string& error);
    // One file per frame; written gets each frame's index once its file has its name.
    void writeFrameFiles(ExportListener* listener, ExportResult& result,
                         std::vector<uint32_t>& written);
    // One video of all frames; written gets them all once the video has its name.
    void writeVideo(ExportListener* listener, ExportResult& result, std::vector<uint32_t>& written);
    // After frame index went out: the result, the progress report and the listener.
    void frameDone(uint32_t index, const std::string& file, ExportListener* listener,
                   ExportResult& result, std::vector<uint32_t>& written) const {
        // written.size() serves as both the result's frame count and the progress done count, so
        // the listener sees 1, 2, ... up to indices.size().
        written.push_back(index);
        result.frames = written.size();
        ExportProgress progress;
        progress.input = options.input;
        progress.total = indices.size();
        progress.done = written.size();
        // Turns the file index back into a take frame number: firstImage -100 with index 3 gives
        // frame -97.
        progress.frame = int64_t{reader.firstImage()} + index;
        progress.file = file;
        if (listener) listener->progress(progress);
    }
};

bool Export::Impl::prepare(std::string& error) {
    const ExportOptions& o = options;
    if (o.input.empty()) {
        error = "no .cine file to export";
        return false;
    }
    // The reader's own message gets the input path in front so the caller can tell which file
    // failed.
    if (!reader.open(o.input, error)) {
        error = o.input + ": " + error;
        return false;
    }
    name = stem_of(o.input);
    if (reader.imageCount() == 0) {
        error = o.input + " holds no frames";
        return false;
    }
    const int64_t takeFirst = reader.firstImage();
    const int64_t takeLast = takeFirst + reader.imageCount() - 1;
    // Without options.range the whole take is exported: firstImage 10 and 50 images give 10..59.
    range = o.range.value_or(FrameRange{takeFirst, takeLast});
    // Checks order as well as bounds, so a reversed range such as 20..10 inside the take is
    // refused with the same message.
    if (range.first > range.last || range.first < takeFirst || range.last > takeLast) {
        error = "frames " + range_text(range.first, range.last) + " are outside " +
                std::filesystem::path(o.input).filename().string() + "'s frames " +
                range_text(takeFirst, takeLast);
        return false;
    }
    if (o.step < 1) {
        error = "the step must be 1 or more (every frame, every second frame, ...)";
        return false;
    }
    // The rate is checked only for video formats; frame files and the CSV ignore it.
    if (export_format_is_video(o.format) && !(o.rate > 0 && o.rate <= 1000)) {
        error = "the video rate must be above 0 and at most 1000 frames per second";
        return false;
    }
    // Dng and TimesOnly are spared the size check; every other format needs frames of at least 2x2
    // pixels.
    const bool pictures = o.format != ExportFormat::Dng && o.format != ExportFormat::TimesOnly;
    if (pictures && (reader.width() < 2 || reader.height() < 2)) {
        error = o.input + ": frames of " + std::to_string(reader.width()) + "x" +
                std::to_string(reader.height()) + " pixels are too small for pictures";
        return false;
    }
    if (o.folder.empty()) {
        error = "no folder to export to";
        return false;
    }
    // Runs last, after every check that needs no disk, since it may create the folder.
    if (!writable_folder(o.folder, error)) return false;
    // Cleared so a prepare() that runs again after an earlier failure starts from an empty list.
    indices.clear();
    // With range 10..20, step 3 and firstImage 5, frames 10, 13, 16 and 19 give indices 5, 8, 11
    // and 14; the last frame is included only when the step lands on it.
    for (int64_t f = range.first; f <= range.last; f += o.step)
        indices.push_back(static_cast<uint32_t>(f - takeFirst));
    squeeze = o.squeeze > 0 && std::isfinite(o.squeeze) ? o.squeeze : recorded_squeeze(o.input);
    prepared = true;
    return true;
}

bool Export::Impl::writeTimes(const std::vector<uint32_t>& written, std::string& path,
                              std::string& error) {
    // The CSV takes partName(), so it is NAME_times.csv for the whole take and carries both frame
    // numbers for a part.
    StagedFile file(destination(partName() + "_times.csv"));
    {
        // The stream lives in its own block so it is closed before commit() gives the file its
        // final name.
        std::ofstream out(file.temporaryPath(), std::ios::binary | std::ios::trunc);
        out << frame_times_header() << "\n";
        // Rows follow written's order, which is the order the frames went out.
        for (const uint32_t index : written)
            out << frame_times_line(frame_time_row(reader, index)) << "\n";
        // Flushed so a failed write shows in the stream state before the check below.
        out.flush();
        if (!out) {
            error = "cannot write " + file.temporaryPath() + ": " + std::strerror(errno);
            return false;
        }
    }
    // On a failed commit path is left as it was, so run() sees no times file.
    if (!file.commit(error)) return false;
    path = file.finalPath();
    return true;
}

void Export::Impl::writeFrameFiles(ExportListener* listener, ExportResult& result,
                                   std::vector<uint32_t>& written) {
    // The output is opened once for all frames; when that fails, result.error is set and no file
    // is written.
    FrameOutput output(reader, options.format, name, options.half, squeeze, options.threads);
    if (!output.open(options.input, result.error)) return;
    const std::string extension = export_format_extension(options.format);
    for (const uint32_t index : indices) {
        // The stop is checked only between frames, so the frame in progress is finished and the
        // files already named stay.
        if (stopFlag.load()) {
            result.stopped = true;
            return;
        }
        const int64_t number = int64_t{reader.firstImage()} + index;
        StagedFile file(destination(export_frame_file_name(name, number, extension)));
        // A failed write or rename ends the whole export; files named before it stay listed in
        // result.files.
        if (!output.write_file(index, file.temporaryPath(), result.error) ||
            !file.commit(result.error)) {
            result.error = named_finally(result.error, file);
            return;
        }
        result.files.push_back(file.finalPath());
        frameDone(index, file.finalPath(), listener, result, written);
    }
}

void Export::Impl::writeVideo(ExportListener* listener, ExportResult& result,
                              std::vector<uint32_t>& written) {
    FrameOutput output(reader, options.format, name, options.half, squeeze, options.threads);
    // The video takes partName(), so a part export carries both frame numbers in its name.
    StagedFile file(destination(partName() + "." + export_format_extension(options.format)));
    exporter::VideoOptions vo;
    // Every video format other than Mp4 is encoded as ProRes 422 HQ in a MOV.
    vo.codec = options.format == ExportFormat::Mp4 ? exporter::VideoCodec::H264Mp4
                                                   : exporter::VideoCodec::ProRes422HqMov;
    // The picture size comes from the FrameOutput, not from the reader's frame size.
    vo.width = static_cast<int>(output.width());
    vo.height = static_cast<int>(output.height());
    vo.fps = options.rate;
    vo.squeeze = squeeze;
    auto encoder = exporter::VideoEncoder::open(file.temporaryPath(), vo, result.error);
    if (!encoder) return;
    result.notes = encoder->notes();
    // Frames encoded so far go here and reach written only once the video is named, so an
    // unfinished video yields no times CSV.
    std::vector<uint32_t> added;
    for (const uint32_t index : indices) {
        if (stopFlag.load()) {
            result.stopped = true;
            break;
        }
        const uint8_t* picture = output.picture(index, result.error);
        // A missing picture or a failed add ends the loop with result.error already set.
        if (!picture || !encoder->addFrame(picture, result.error)) break;
        frameDone(index, file.finalPath(), listener, result, added);
    }
    // A video of part of the frames is no video: only a whole one gets its name.
    const bool whole = result.error.empty() && !result.stopped;
    if (whole) encoder->finish(result.error);
    // The temporary path is replaced in the error in every case, also when finish() failed.
    result.error = named_finally(result.error, file);
    encoder.reset();  // closed before its file is named or removed
    if (whole && result.error.empty() && file.commit(result.error)) {
        result.files.push_back(file.finalPath());
        written = added;
    }
    // Replaces the running count frameDone kept, so a stopped or failed video reports 0 frames.
    result.frames = written.size();
}

ExportResult Export::Impl::run(ExportListener* listener) {
    // Started before prepare(), so the seconds reported include the checks and the opening of the
    // file.
    const auto started = std::chrono::steady_clock::now();
    ExportResult result;
    result.input = options.input;
    result.format = options.format;
    // Every return goes through this, so the listener gets finished() exactly once, with seconds
    // filled in.
    const auto finish = [&]() -> ExportResult {
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (listener) listener->finished(result);
        return result;
    };
    // run() prepares on its own when the caller has not; a failed check ends the export with its
    // message.
    if (!prepared && !prepare(result.error)) return finish();
    result.total = indices.size();

    const ExportFormat format = options.format;
    std::vector<uint32_t> written;  // file indices of the frames now in files
    // TimesOnly writes no pictures: all planned indices count as written so the CSV lists them.
    if (format == ExportFormat::TimesOnly)
        written = indices;
    else if (export_format_is_video(format))
        writeVideo(listener, result, written);
    else
        writeFrameFiles(listener, result, written);
    // The times of the frames now in files: all of them, unless the export ended early.
    const bool times = options.timesCsv || format == ExportFormat::TimesOnly;
    // With nothing written no CSV is made, even when one was asked for.
    if (times && !written.empty()) {
        std::string error;
        // A CSV failure is reported only when no earlier error is, so the first problem stays the
        // one shown.
        if (!writeTimes(written, result.timesFile, error) && result.error.empty())
            result.error = error;
        if (format == ExportFormat::TimesOnly)
            result.frames = result.timesFile.empty() ? 0 : written.size();
    }
    // Success needs every planned frame: a stop, an error or a short count each make ok false.
    result.ok = result.error.empty() && !result.stopped && result.frames == result.total;
    return finish();
}

Export::Export(ExportOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

Export::~Export() = default;

bool Export::prepare(std::string& error) {
    // A second call returns true without checking again.
    if (impl_->prepared) return true;
    return impl_->prepare(error);
}

uint64_t Export::frameCount() const {
    // 0 until prepare() has succeeded.
    return impl_->indices.size();
}

const ExportOptions& Export::options() const {
    return impl_->options;
}

ExportResult Export::run(ExportListener* listener) {
    return impl_->run(listener);
}

void Export::stop() {
    impl_->stopFlag.store(true);
}

bool Export::stopRequested() const {
    return impl_->stopFlag.load();
}

}  // namespace reelbay
