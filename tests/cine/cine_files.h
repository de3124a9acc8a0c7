// Shared by the .cine tests: temporary folders, whole-file access and sample takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cine/format.h"
#include "cine/setup.h"
#include "cine/take_fields.h"
#include "cine/writer.h"
#include "support/station_process.h"

namespace cinetest {

// A fresh folder, removed with everything in it when the test ends.
class TempDir {
  public:
    // The folder comes from testsupport::make_temp_dir with the tag, and the destructor removes it
    // with everything in it; the error_code overload of remove_all keeps a failed removal from
    // throwing out of the destructor.
    explicit TempDir(const std::string& tag) : path_(testsupport::make_temp_dir(tag)) {}
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is refused so that two objects never remove the same folder twice.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Only joins the folder and the name with "/"; nothing is created, and the name is taken as it
    // stands.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads every byte; a file that cannot be opened gives an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncates any existing file, so a damaged copy never keeps bytes left over from a longer
    // earlier file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
T at(const std::vector<uint8_t>& bytes, std::size_t offset) {
    // Little-endian read with no bounds check: callers keep offset + sizeof(T) within the vector.
    return cine::get_le<T>(bytes.data() + offset);
}

template <typename T>
void put(std::vector<uint8_t>& bytes, std::size_t offset, T value) {
    cine::put_le<T>(bytes.data() + offset, value);
}

// Recognisable P10 bytes for frame number `frame`.
inline std::vector<uint8_t> frame_bytes(int64_t frame, uint64_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint64_t k = 0; k < size; ++k)
        bytes[k] = static_cast<uint8_t>(frame * 37 + k * 11 + k / 251);
    return bytes;
}

inline cine::Setup small_setup(uint32_t width = 64, uint32_t height = 4) {
    cine::Setup s;
    s.width = width;
    s.height = height;
    // CFA 2 is what the tests treat as colour: the reader reports isColour, and the CLI prints
    // "colour (CFA 2)".
    s.cfa = 2;
    s.frameRate = 1000;
    s.exposureNs = 990000;
    return s;
}

struct Take {
    int32_t first = 0;
    uint32_t count = 0;
    bool cameraTimes = true;  // with exposures
    // The CLI tests expect this trigger to print as 2023-11-14 22:13:20. With triggerMicros, the
    // printed fraction is .250000.
    uint32_t triggerSecs = 1700000000;
    uint32_t triggerMicros = 250000;
};

// Per-frame exposure word used by write_take.
inline uint32_t exposure_word(int64_t frame) {
    // Only the low 16 bits of the frame are kept, so frame -2 gives 0x100000 + 0xFFFE = 0x10FFFE.
    return 0x100000u + static_cast<uint32_t>(frame & 0xFFFF);
}

// Writes a complete take the way a download does; returns what finish() returned.
inline bool write_take(const std::string& path, cine::Setup setup, const Take& take) {
    // The setup is taken by value and its frame range is overwritten from the take, so the setup
    // block agrees with the header.
    setup.firstImage = take.first;
    setup.imageCount = take.count;
    cine::Writer w;
    if (!w.open(path, setup, take.first, take.count, take.triggerSecs,
                cine::trigger_fraction(take.triggerMicros), true, take.cameraTimes)) {
        return false;
    }
    // Frame times are always synthesised from the trigger and the frame rate. Exposures are
    // written as 0 when the take has no camera times.
    for (uint32_t i = 0; i < take.count; ++i) {
        const int64_t frame = int64_t{take.first} + i;
        const auto t = cine::synthesized_frame_time(take.triggerSecs, take.triggerMicros,
                                                    setup.frameRate, frame);
        const auto bytes = frame_bytes(frame, w.imageSize());
        if (!w.append(bytes.data(), t.secs, t.frac, take.cameraTimes ? exposure_word(frame) : 0)) {
            return false;
        }
    }
    return w.finish();
}

}  // namespace cinetest
