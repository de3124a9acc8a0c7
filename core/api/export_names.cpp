// The names, purposes and file names of exports (ReelbayCore.hpp).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "ReelbayCore.hpp"

namespace reelbay {

namespace {

struct FormatText {
    ExportFormat format;
    const char* name;
    const char* extension;
    const char* purpose;
};

// One row per format. export_format_from_name matches name, and extension is the file suffix. Two
// formats share png, so the extension alone does not identify a format.
constexpr FormatText kFormats[] = {
    {ExportFormat::Dng, "dng", "dng",
     "raw sensor values, no look: for raw developers and measurements"},
    {ExportFormat::Tiff16, "tiff", "tif",
     "16-bit RGB pictures with the take's look: for grading and analysis tools"},
    {ExportFormat::Png8, "png", "png",
     "8-bit RGB pictures with the take's look: for reports, web pages and quick checks"},
    {ExportFormat::Png16, "png16", "png",
     "16-bit RGB pictures with the take's look, losslessly compressed"},
    {ExportFormat::Mp4, "mp4", "mp4", "H.264 video with the take's look: to share a quick look"},
    {ExportFormat::ProRes, "prores", "mov",
     "ProRes 422 HQ video with the take's look: for editing"},
    {ExportFormat::TimesOnly, "times", "csv",
     "only the frame times CSV: frame, UTC time, seconds from the trigger, exposure"},
};

const FormatText& text_of(ExportFormat format) {
    for (const FormatText& t : kFormats)
        if (t.format == format) return t;
    // A format absent from the table falls back to the first row's texts.
    return kFormats[0];
}

}  // namespace

std::string export_format_name(ExportFormat format) {
    return text_of(format).name;
}

// Names match exactly and case-sensitively; an unknown name gives no value.
std::optional<ExportFormat> export_format_from_name(const std::string& name) {
    for (const FormatText& t : kFormats)
        if (name == t.name) return t.format;
    return std::nullopt;
}

std::string export_format_purpose(ExportFormat format) {
    return text_of(format).purpose;
}

bool export_format_is_video(ExportFormat format) {
    return format == ExportFormat::Mp4 || format == ExportFormat::ProRes;
}

std::string export_format_extension(ExportFormat format) {
    return text_of(format).extension;
}

std::string export_frame_file_name(const std::string& name, int64_t frame,
                                   const std::string& extension) {
    char number[32];
    // %+07 always writes the sign and zero-pads to seven characters: frame 42 with "tif" gives
    // NAME_f+000042.tif, and -5 gives NAME_f-000005.tif.
    std::snprintf(number, sizeof number, "%+07" PRId64, frame);
    return name + "_f" + number + "." + extension;
}

std::vector<std::string> cine_files_in_folder(const std::string& folder, std::string& error) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be listed gives an empty list and sets error.
    fs::directory_iterator it(folder, ec);
    if (ec) {
        error = "cannot list " + folder + ": " + ec.message();
        return files;
    }
    while (it != fs::directory_iterator()) {
        const fs::path& path = it->path();
        std::error_code typeError;
        // The extension must be exactly ".cine", lower case; is_regular_file follows symbolic
        // links, and an entry whose type check fails is skipped.
        if (path.extension() == ".cine" && it->is_regular_file(typeError))
            files.push_back(path.string());
        // An error part way through stops the scan but keeps the files found so far, still sorted.
        it.increment(ec);
        if (ec) {
            error = "cannot list " + folder + ": " + ec.message();
            break;
        }
    }
    // Sorting by full path makes the order independent of the directory's own listing order.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace reelbay
