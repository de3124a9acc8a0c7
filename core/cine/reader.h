// Opens a .cine file of packed 10-bit frames and checks everything it reads against the
// file size and against itself, so a damaged or hostile file gives an error, never an
// out-of-bounds read or an allocation sized by the file's claims alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cine/file_descriptor.h"
#include "cine/setup.h"
#include "cine/take_fields.h"

namespace cine {

struct FileHeader {
    uint16_t headerSize = 0;
    uint16_t compression = 0;  // 0 grey, 2 raw colour-filter data
    uint16_t version = 0;
    int32_t firstMovieImage = 0;
    uint32_t totalImageCount = 0;
    int32_t firstImageNo = 0;
    uint32_t imageCount = 0;
    uint32_t offImageHeader = 0;
    uint32_t offSetup = 0;
    uint32_t offImageOffsets = 0;
    uint32_t triggerFrac = 0;  // units of 2^-32 s
    uint32_t triggerSecs = 0;  // since 1970-01-01 UTC
};

struct BitmapHeader {
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;  // 256 = packed 10-bit
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

class Reader {
  public:
    Reader() = default;
    Reader(Reader&&) noexcept = default;
    Reader& operator=(Reader&&) noexcept = default;

    // Opens and checks path: headers, setup block, tagged blocks, offset table. Frame
    // annotations are checked when a frame is read (or by checkFrame). On failure returns
    // false with a one-line reason in error and leaves the reader closed.
    bool open(const std::string& path, std::string& error);
    void close();
    bool isOpen() const { return fd_.valid(); }

    uint64_t fileSize() const { return fileSize_; }
    const FileHeader& header() const { return header_; }
    const BitmapHeader& bitmap() const { return bitmap_; }
    // The setup block as stored (kSetupSize bytes or the length it declares, if longer).
    const std::vector<uint8_t>& setupBlock() const { return setupBlock_; }
    // The setup block's fields that a download sets, decoded. cmatrixValid is true.
    const Setup& setup() const { return setup_; }

    int32_t firstImage() const { return header_.firstImageNo; }
    uint32_t imageCount() const { return header_.imageCount; }
    uint32_t width() const { return setup_.width; }
    uint32_t height() const { return setup_.height; }
    // Bytes of one frame, width * height * 5 / 4. Bounded by the file size only when the
    // file holds frames: check imageCount() before sizing a buffer by it.
    uint64_t imageSize() const { return imageSize_; }
    uint32_t cfa() const { return setup_.cfa; }
    bool isColour() const { return setup_.cfa != 0; }
    double frameRate() const { return setup_.frameRate; }
    uint32_t exposureNs() const { return setup_.exposureNs; }
    uint32_t triggerSecs() const { return header_.triggerSecs; }
    uint32_t triggerFrac() const { return header_.triggerFrac; }

    // Time block: per frame the fraction word then the seconds word; empty when absent.
    bool hasTimes() const { return timeOffset_ != 0; }
    const std::vector<uint32_t>& times() const { return times_; }
    TimeWords frameTime(uint32_t index) const;  // {0, 0} without a time block
    // Exposure block: per frame, units of 2^-32 s; empty when absent.
    bool hasExposures() const { return exposureOffset_ != 0; }
    const std::vector<uint32_t>& exposures() const { return exposures_; }
    uint64_t timeOffset() const { return timeOffset_; }          // data offset, 0 = none
    uint64_t exposureOffset() const { return exposureOffset_; }  // data offset, 0 = none
    // File offset of each frame's annotation.
    const std::vector<int64_t>& imageOffsets() const { return imageOffsets_; }

    // Reads and checks frame index's annotation (size at least 8, inside the file, ending
    // in the image size) and that its data lies inside the file. dataOffset receives the
    // file offset of the frame's data.
    bool checkFrame(uint32_t index, std::string& error, uint64_t* dataOffset = nullptr) const;
    // Reads frame index (0 = the file's first frame) into buffer, which holds imageSize()
    // bytes. Safe to call from several threads at once.
    bool readFrame(uint32_t index, uint8_t* buffer, std::string& error) const;

  private:
    bool fail(std::string& error, const std::string& reason);
    bool readAt(uint64_t offset, void* to, uint64_t length) const;
    bool readHeaders(std::string& error);
    bool readSetup(std::string& error);
    bool readTaggedBlocks(std::string& error);
    bool readOffsetTable(std::string& error);

    FileDescriptor fd_;
    uint64_t fileSize_ = 0;
    FileHeader header_;
    BitmapHeader bitmap_;
    std::vector<uint8_t> setupBlock_;
    Setup setup_;
    uint64_t imageSize_ = 0;
    uint64_t timeOffset_ = 0;
    uint64_t exposureOffset_ = 0;
    std::vector<uint32_t> times_;
    std::vector<uint32_t> exposures_;
    std::vector<int64_t> imageOffsets_;
};

}  // namespace cine
