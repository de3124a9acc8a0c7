// Shared by the export tests: small takes written as .cine files, and the independent
// tools (dcraw, tiffinfo, libpng) that read what an export wrote.
#pragma once

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "cine/cine_files.h"
#include "support/station_process.h"

namespace exporttest {

// A small take: width x height, cfa (0 grey, 3 or 4 colour), frames first .. first+count-1.
struct TakeShape {
    uint32_t width = 64;
    uint32_t height = 48;
    uint32_t cfa = 4;
    int32_t first = -5;
    uint32_t count = 11;
    bool cameraTimes = true;
};

inline cine::Setup take_setup(const TakeShape& shape) {
    cine::Setup s = cinetest::small_setup(shape.width, shape.height);
    s.cfa = shape.cfa;
    s.cameraModel = "Phantom T4040";
    s.serial = 24601;
    s.takeName = "Export";
    s.wbRed = 1.4f;
    s.wbBlue = 1.8f;
    s.gamma = 2.2f;
    s.cmatrix = {1.52f, -0.38f, -0.14f, -0.21f, 1.43f, -0.22f, 0.03f, -0.41f, 1.38f};
    s.cmatrixValid = true;
    return s;
}

// Writes the take as path (frames of recognisable, varied codes); false on failure.
inline bool write_take(const std::string& path, const TakeShape& shape) {
    cinetest::Take take;
    take.first = shape.first;
    take.count = shape.count;
    take.cameraTimes = shape.cameraTimes;
    return cinetest::write_take(path, take_setup(shape), take);
}

// A fresh folder holding the take Burst_Take04.cine, exported into its folder "out".
struct TakeFolder {
    explicit TakeFolder(const std::string& tag, const TakeShape& shape = {}) : dir(tag) {
        written = write_take(input(), shape);
    }
    std::string input() const { return dir.file("Burst_Take04.cine"); }
    reelbay::ExportOptions options(reelbay::ExportFormat format) const {
        reelbay::ExportOptions o;
        o.input = input();
        o.folder = dir.file("out");
        o.format = format;
        return o;
    }
    cinetest::TempDir dir;
    bool written = false;
};

// Keeps an export's reports and stops it from its own progress report after `after` frames.
class StopAfter : public reelbay::ExportListener {
  public:
    StopAfter(reelbay::Export& exporter, uint64_t after) : exporter_(exporter), after_(after) {}
    void progress(const reelbay::ExportProgress& p) override {
        reports.push_back(p);
        if (p.done == after_) exporter_.stop();
    }
    void finished(const reelbay::ExportResult& r) override { results.push_back(r); }
    std::vector<reelbay::ExportProgress> reports;
    std::vector<reelbay::ExportResult> results;

  private:
    reelbay::Export& exporter_;
    uint64_t after_;
};

struct ToolResult {
    int status = -1;
    std::string out;
};

// Runs argv and collects its standard output (and its standard error when alsoStderr).
inline ToolResult run_tool(const std::vector<std::string>& argv, bool alsoStderr = false) {
    ToolResult r;
    const testsupport::PipedChild child = testsupport::spawn_piped(argv, alsoStderr);
    if (child.pid < 0) return r;
    char buffer[65536];
    ssize_t n;
    while ((n = read(child.outFd, buffer, sizeof buffer)) > 0)
        r.out.append(buffer, static_cast<size_t>(n));
    close(child.outFd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A PNG read back by libpng: 8-bit channels as they are, 16-bit ones as their values.
struct PngPicture {
    uint32_t width = 0, height = 0;
    int depth = 0, channels = 0;
    std::vector<uint16_t> samples;  // width * height * channels
};

inline bool read_png(const std::string& path, PngPicture& picture) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, in);
        png_read_info(png, info);
        picture.width = png_get_image_width(png, info);
        picture.height = png_get_image_height(png, info);
        picture.depth = png_get_bit_depth(png, info);
        picture.channels = png_get_channels(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < picture.height; ++y) {
            png_read_row(png, row.data(), nullptr);
            for (size_t i = 0; i < size_t{picture.width} * picture.channels; ++i) {
                picture.samples.push_back(
                    picture.depth == 16 ? static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1])
                                        : row[i]);
            }
        }
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return ok;
}

// The files in folder, by name, sorted.
inline std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The first video stream's FIELDS (comma-separated, as ffprobe's -show_entries names
// them: "codec_name,width,nb_read_frames") with frames counted by decoding, from ffprobe;
// empty when ffprobe cannot read the file.
inline std::map<std::string, std::string> probe_video(const std::string& path,
                                                      const std::string& fields) {
    const ToolResult r =
        run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                  "-show_entries", "stream=" + fields, "-of", "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> values;
    if (r.status != 0) return values;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}  // namespace exporttest
