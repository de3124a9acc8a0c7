// One exported frame at a time: read from the .cine file and written as a DNG, TIFF or PNG
// file, or decoded to the picture a video takes. Made once per export; holds the buffers,
// the picture decoder and the DNG description every frame shares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "cine/file_descriptor.h"
#include "cine/reader.h"
#include "export/dng_file.h"
#include "export/picture_source.h"

class FrameOutput {
  public:
    // reader: the open .cine file; name: its name without .cine, for descriptions.
    FrameOutput(const cine::Reader& reader, reelbay::ExportFormat format, const std::string& name,
                bool half, double squeeze, int threads);

    // Opens what the frames need besides the reader. False, error set, on failure.
    bool open(const std::string& input, std::string& error);
    // Size of the pictures (TIFF, PNG and video).
    uint32_t width() const { return pictures_ ? pictures_->width() : 0; }
    uint32_t height() const { return pictures_ ? pictures_->height() : 0; }

    // Writes frame index of the file as path (a file of this export's format).
    bool write_file(uint32_t index, const std::string& path, std::string& error);
    // The picture of frame index (R, G, B, 255 per pixel), or null with error set.
    const uint8_t* picture(uint32_t index, std::string& error);

  private:
    // Reads frame index into frame_ (or, for DNG frames copied by the kernel, only checks it
    // and finds its data's offset).
    bool read(uint32_t index, uint64_t& dataOffset, std::string& error);
    bool decode(uint32_t index, std::string& error);

    const cine::Reader& reader_;
    reelbay::ExportFormat format_;
    std::string name_;
    std::vector<uint8_t> frame_;
    std::unique_ptr<LookPictures> pictures_;
    std::vector<uint8_t> rgba_;
    std::vector<uint16_t> rgb16_;
    DngTake dng_;
    bool copyFrames_ = false;      // DNG frames go from the .cine file to the DNG in the kernel
    cine::FileDescriptor source_;  // the .cine file, for those copies
    std::vector<uint8_t> scratch_;
};
