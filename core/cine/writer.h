// Writes a .cine file in one forward pass: everything before the first frame at open, the
// frames as they arrive, and the time, exposure and offset tables patched at finish.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cine/output_file.h"
#include "cine/setup.h"

namespace cine {

// Buffer of the output file: headers, tables and annotations gather here; frames go to
// the file straight from the caller's memory.
constexpr std::size_t kStreamBufferSize = 4 * 1024 * 1024;

// Receives the bytes of the file being written, in file order.
using ByteSink = std::function<void(const uint8_t* data, std::size_t length)>;

// One frame's time (seconds, fraction in 2^-32 s) and exposure (2^-32 s).
struct FrameStamp {
    uint32_t secs = 0;
    uint32_t frac = 0;
    uint32_t exposure = 0;
};

class Writer {
  public:
    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Closes the file if still open, without patching the tables.
    ~Writer();

    // Creates (or truncates) path and writes the headers, the setup block and zeroed tables
    // for imageCount frames. triggerFrac is in units of 2^-32 s. False when the file cannot
    // be created, the tables cannot be allocated or laid out, or the write is short.
    bool open(const std::string& path, const Setup& setup, int32_t firstImage, uint32_t imageCount,
              uint32_t triggerSecs, uint32_t triggerFrac, bool withTimes, bool withExposures);
    // The same into the empty file open as fd (a duplicate is taken; fd stays the caller's).
    bool open(int fd, const Setup& setup, int32_t firstImage, uint32_t imageCount,
              uint32_t triggerSecs, uint32_t triggerFrac, bool withTimes, bool withExposures);

    // Appends one frame of imageSize() bytes, written straight from frame, with its time
    // (seconds, fraction in 2^-32 s) and exposure (2^-32 s). False when all frames are
    // already there (nothing written) or a write is short.
    bool append(const uint8_t* frame, uint32_t secs, uint32_t frac, uint32_t exposure);

    // Frames laid out as they stand in the file: per frame kAnnotationSize bytes (filled in
    // here) followed by its imageSize() bytes, count frames back to back, with one stamp
    // per frame. The whole run goes out in one write (and to the stream sink). False
    // when it holds more frames than are left or the write is short.
    bool appendRecords(uint8_t* records, uint32_t count, const FrameStamp* stamps);
    // Bytes one frame takes in the file, its annotation included.
    uint64_t recordSize() const;

    // The same frame records filled in place in the file's own pages: mapRecords maps the
    // next count records (after any mapped before and not yet committed), commitRecords
    // fills in the annotations and takes them as appended. Null / false on failure.
    uint8_t* mapRecords(uint32_t count);
    bool commitRecords(uint8_t* records, uint32_t count, const FrameStamp* stamps);
    // Gives up mapped records that will not be committed.
    void releaseRecords(uint8_t* records, uint32_t count) const;

    // Right after open() on a file that already holds the first count frame records (a
    // download continued): takes them as appended, with their stamps, and appends after
    // them. The stream sink does not see their bytes; the caller feeds it.
    bool resumeAt(uint32_t count, const FrameStamp* stamps);
    // Writes out buffered bytes, so that every frame appended so far is in the file.
    bool flush();

    // Patches the tables and closes the file. True only when every frame was appended,
    // every patch was written in full and the close succeeded. Closes in every case.
    bool finish();

    // Before open(): hand every byte of the finished file to sink, in file order, as it is
    // written (a checksum of the file without reading it again). The tables that finish()
    // patches come first in the file, so they are filled at open() from stamps (one per
    // frame, in order) and the offsets the frames will have; append() checks that each frame
    // matches. streamedAsFinished() then says whether the bytes handed over are exactly
    // the finished file.
    void streamTo(ByteSink sink, std::vector<FrameStamp> stamps);
    bool streamedAsFinished() const;

    // The 10416-byte setup block for setup.
    static std::vector<uint8_t> buildSetup(const Setup& setup);

    bool isOpen() const { return file_.isOpen(); }
    uint32_t imageCount() const { return imageCount_; }
    uint32_t written() const { return written_; }
    uint64_t imageSize() const { return imageSize_; }
    uint64_t timeOffset() const { return timeOffset_; }
    uint64_t exposureOffset() const { return exposureOffset_; }
    uint64_t offsetTableOffset() const { return offsetTableOffset_; }
    const std::vector<int64_t>& imageOffsets() const { return imageOffsets_; }

  private:
    bool takeRecords(uint8_t* records, uint32_t count, const FrameStamp* stamps, bool mapped);
    bool start(const std::function<bool()>& createFile, const Setup& setup, int32_t firstImage,
               uint32_t imageCount, uint32_t triggerSecs, uint32_t triggerFrac, bool withTimes,
               bool withExposures);

    OutputFile file_;
    uint32_t imageCount_ = 0;
    uint32_t written_ = 0;
    uint64_t imageSize_ = 0;
    uint64_t timeOffset_ = 0;
    uint64_t exposureOffset_ = 0;
    uint64_t offsetTableOffset_ = 0;
    std::vector<int64_t> imageOffsets_;
    std::vector<uint32_t> times_;  // per frame: fraction word, seconds word
    std::vector<uint32_t> exposures_;
    ByteSink sink_;
    std::vector<FrameStamp> stamps_;
    bool streamMatches_ = false;
};

}  // namespace cine
