/*
 * Turns a folder of .cine files into served takes. load_cine_folder lists the folder, sorts the
 * .cine entries by path, opens each with a cine::Reader and hands it to take_from_file, which
 * builds a TakeSpec from the file's setup and checks it. Each accepted take is paired with a
 * CineFrames that shares the same reader, so frames and frame stamps are read from the file only
 * when asked for. Text taken from the file is passed through representable first. A file that
 * cannot be opened or converted is skipped with a warning instead of failing the whole folder.
 */
#include "cine_folder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cine/reader.h"
#include "leaves.h"

namespace station {

namespace {

// A text the reply grammar can carry: characters it cannot become '_'.
std::string representable(const std::string& text) {
    // Each character is tested alone, as a one-character string, so only the offending characters
    // are replaced and the text keeps its length.
    std::string out;
    for (const char c : text) {
        const std::string one(1, c);
        out += representable_value(one) ? c : '_';
    }
    return out;
}

// Gives an empty string when count is 0, which take_from_file relies on to leave a tone label
// without trailing points.
std::string number_list(const float* values, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += number_text(values[i]);
    }
    return out;
}

// Frame numbers here are the take's own numbering; subtracting firstFrame gives the reader's
// zero-based image index, e.g. firstFrame -100 and frame -98 read image 2.
class CineFrames : public TakeFrames {
  public:
    CineFrames(std::shared_ptr<const cine::Reader> reader, TakeSpec take)
        : reader_(std::move(reader)), take_(std::move(take)) {}

    bool read_frame(int64_t frame, uint8_t* out, std::string& error) const override {
        // Checked before the unsigned cast below, which would otherwise turn a frame before the
        // take into a huge index.
        if (!take_.has_frame(frame)) {
            error = "no frame " + std::to_string(frame);
            return false;
        }
        return reader_->readFrame(static_cast<uint32_t>(frame - take_.firstFrame), out, error);
    }

    FrameStamp stamp(int64_t frame) const override {
        // Outside the take, or when the file has no time block, the synthetic scene stamp is used
        // instead of file times.
        if (!take_.has_frame(frame) || !reader_->hasTimes()) {
            return scene_frame_stamp(take_, frame);
        }
        const auto index = static_cast<uint32_t>(frame - take_.firstFrame);
        const cine::TimeWords t = reader_->frameTime(index);
        const auto& exposures = reader_->exposures();
        // The per-frame exposure table wins when it covers the index; otherwise the take's
        // exposure in nanoseconds becomes a 32-bit binary fraction of a second, e.g. 1,000,000 ns
        // gives (1,000,000 << 32) / 1e9 = 4,294,967.
        const uint32_t exposure =
            index < exposures.size()
                ? exposures[index]
                : static_cast<uint32_t>((uint64_t{reader_->exposureNs()} << 32) / 1000000000);
        return stamp_from_cine_words(t.secs, t.frac, exposure);
    }

  private:
    std::shared_ptr<const cine::Reader> reader_;
    TakeSpec take_;
};

// Fills t from the open reader; false with error set when the file has no frames, check_take
// reports a problem, or the computed frame size differs from the file's image size.
bool take_from_file(const cine::Reader& r, const std::string& stem, TakeSpec& t,
                    std::string& error) {
    const cine::Setup& s = r.setup();
    if (r.imageCount() == 0) {
        error = "holds no frames";
        return false;
    }
    // A file without a take name is named after its file stem.
    t.name = representable(s.takeName.empty() ? stem : s.takeName);
    t.width = r.width();
    t.height = r.height();
    t.firstFrame = r.firstImage();
    // Computed in 64 bits: first image 0 with 10 images gives last frame 9.
    t.lastFrame = int64_t{r.firstImage()} + r.imageCount() - 1;
    // A rate of zero or below becomes 1, so the take never carries a non-positive rate.
    t.rate = r.frameRate() > 0 ? r.frameRate() : 1;
    t.exposureNs = r.exposureNs();
    t.triggerSecs = r.triggerSecs();
    // The trigger fraction is a 32-bit binary fraction of a second turned into microseconds, e.g.
    // 0x80000000 gives 500000.
    t.triggerFracUs = static_cast<int64_t>((uint64_t{r.triggerFrac()} * 1000000) >> 32);
    // Clamped to 255, the same upper bound the configuration file allows for info.cfa.
    t.cfa = static_cast<int>(std::min<uint32_t>(s.cfa, 255));
    t.model = representable(s.cameraModel);
    t.serial = s.serial;
    const auto set = [&t](const char* path, const std::string& value) {
        t.set_leaf(path, representable(value));
    };
    set("edrexp", std::to_string(s.edrExposureNs));
    set("ptframes", std::to_string(s.postTrigger));
    set("info.hwver", std::to_string(s.hwVersion));
    set("info.swver", std::to_string(s.swVersion));
    set("adj.wbtemp", number_text(s.wbTemp));
    set("adj.wbcc", number_text(s.wbCc));
    set("adj.wbred", number_text(s.wbRed));
    set("adj.wbblue", number_text(s.wbBlue));
    set("adj.cmatrix", number_list(s.cmatrix.data(), s.cmatrix.size()));
    set("adj.matrix", s.useMatrix ? "1" : "0");
    // The look values are floats written through number_text under their adj. leaf paths.
    const std::pair<const char*, float> look[] = {
        {"adj.gain", s.gain},     {"adj.gamma", s.gamma},   {"adj.rgamma", s.rgamma},
        {"adj.bgamma", s.bgamma}, {"adj.offset", s.offset}, {"adj.sat", s.sat},
        {"adj.hue", s.hue},       {"adj.flare", s.flare},   {"adj.rped", s.rped},
        {"adj.gped", s.gped},     {"adj.bped", s.bped},     {"adj.chroma", s.chroma},
        {"adj.toe", s.toe}};
    for (const auto& [path, value] : look)
        set(path, number_text(value));
    set("adj.log", std::to_string(s.logMode));
    std::string tone = s.toneLabel;
    const std::string points = number_list(s.tonePoints.data(), s.tonePoints.size());
    // The label and the points are joined by one space only when both are present, so either alone
    // is stored without padding.
    if (!points.empty()) tone += (tone.empty() ? "" : " ") + points;
    set("adj.tone", tone);

    const std::string problem = check_take(t);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    // Compared after check_take so frame_bytes is computed from a checked take; a mismatch means a
    // read would not fill exactly one frame buffer.
    if (t.frame_bytes() != r.imageSize()) {
        error = "frame size does not match its picture size";
        return false;
    }
    return true;
}

}  // namespace

bool load_cine_folder(const std::string& dir, StationSpec& spec,
                      std::vector<std::unique_ptr<TakeFrames>>& frames, std::string& error) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code form reports an unlistable folder through error instead of throwing.
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        error = dir + ": cannot list: " + ec.message();
        return false;
    }
    for (const auto& entry : it) {
        std::error_code fileEc;
        // A file whose type cannot be determined is treated as not regular and left out.
        if (entry.path().extension() == ".cine" && entry.is_regular_file(fileEc)) {
            files.push_back(entry.path());
        }
    }
    // Sorting the paths makes take order, and so take numbering, follow file-name order.
    std::sort(files.begin(), files.end());

    // Cleared only after listing succeeded, so a folder that cannot be listed leaves spec and
    // frames untouched.
    spec.takes.clear();
    frames.clear();
    for (const auto& path : files) {
        if (spec.takes.size() >= kMaxCineFiles) {
            std::fprintf(stderr, "reelbay-station: serving only the first %zu files of %s\n",
                         kMaxCineFiles, dir.c_str());
            break;
        }
        // Shared because the CineFrames built from it keeps reading frames after this function
        // returns.
        auto reader = std::make_shared<cine::Reader>();
        std::string why;
        TakeSpec take;
        if (!reader->open(path.string(), why) ||
            !take_from_file(*reader, path.stem().string(), take, why)) {
            std::fprintf(stderr, "reelbay-station: skipping %s: %s\n", path.c_str(), why.c_str());
            continue;
        }
        // Both vectors grow together, so frames[i] always belongs to spec.takes[i].
        frames.push_back(std::make_unique<CineFrames>(reader, take));
        spec.takes.push_back(std::move(take));
    }
    if (spec.takes.empty()) {
        error = dir + ": no readable .cine file";
        return false;
    }
    return true;
}

}  // namespace station
