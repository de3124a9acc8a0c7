/*
 * Writes a .cine file front to back. start builds everything before the first frame in memory
 * (file header, bitmap header, setup block, optional time and exposure blocks, offset table) and
 * writes it with the tables zeroed. append, appendRecords and commitRecords add records of an
 * 8-byte annotation plus imageSize_ bytes, noting each record's offset, time and exposure. finish
 * writes the tables over the zeros and closes the file. If streamTo ran first, start fills the
 * tables from the expected stamps so that the sink sees the finished file, and streamMatches_
 * records whether every frame matched.
 */
#include "cine/writer.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "cine/format.h"

namespace cine {
namespace {

// frameRate + 0.5 truncated to u32; negative (or NaN) gives 0, too large gives the maximum.
uint32_t rounded_rate(double frameRate) {
    // Rounds to nearest: 23.976 becomes 24.476, giving 24; 0.4 becomes 0.9, below 1, giving 0; NaN
    // fails the test and also gives 0.
    double r = frameRate + 0.5;
    if (!(r >= 1.0)) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
}

// Saturates rather than wraps: 70000 becomes 65535.
uint16_t clamp16(uint32_t v) {
    return v < 65535 ? static_cast<uint16_t>(v) : uint16_t{65535};
}

// Copies at most limit bytes of text to p; the area's zeros provide the terminator.
void put_text(uint8_t* p, const std::string& text, std::size_t limit) {
    // Text longer than limit is cut; each caller leaves at least one zero byte after the limit.
    std::memcpy(p, text.data(), std::min(text.size(), limit));
}

template <typename T>
std::vector<uint8_t> to_le_bytes(const std::vector<T>& values) {
    // Each value becomes sizeof(T) little-endian bytes, in order.
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    for (std::size_t i = 0; i < values.size(); ++i)
        put_le<T>(&bytes[i * sizeof(T)], values[i]);
    return bytes;
}

template <typename T>
bool patch(OutputFile& file, uint64_t offset, const std::vector<T>& values) {
    const std::vector<uint8_t> bytes = to_le_bytes(values);
    return file.writeAt(offset, bytes.data(), bytes.size());
}

}  // namespace

Writer::~Writer() = default;  // the file closes unpatched

std::vector<uint8_t> Writer::buildSetup(const Setup& s) {
    // Starts from the template, so every byte not set here keeps its default.
    std::vector<uint8_t> b(kCineSetupTemplate.begin(), kCineSetupTemplate.end());
    uint8_t* p = b.data();
    const uint32_t rate = rounded_rate(s.frameRate);
    // Nanoseconds to microseconds, rounded to nearest: 1499 ns gives 1 and 1500 ns gives 2.
    const uint32_t exposureUs = (s.exposureNs + 500u) / 1000u;

    // These 16-bit copies saturate through clamp16, while the 32-bit fields below hold rate,
    // exposure and post-trigger in full.
    put_le<uint16_t>(p + 0, clamp16(rate));
    put_le<uint16_t>(p + 2, clamp16(exposureUs));
    put_le<uint16_t>(p + 4, clamp16(s.postTrigger));
    p[140] = 'S';
    p[141] = 'T';
    put_le<uint16_t>(p + 142, static_cast<uint16_t>(kSetupSize));
    put_le<int32_t>(p + 429, s.firstImage);
    put_le<uint32_t>(p + 433, s.imageCount);
    // Plain casts, because start refuses widths and heights above 65535 before it calls
    // buildSetup.
    put_le<uint16_t>(p + 737, static_cast<uint16_t>(s.width));
    put_le<uint16_t>(p + 739, static_cast<uint16_t>(s.height));
    put_le<uint32_t>(p + 743, s.serial);
    put_le<uint32_t>(p + 768, rate);
    put_le<uint32_t>(p + 772, exposureUs);
    put_le<uint32_t>(p + 780, s.postTrigger);
    // Any non-zero cfa stores 1 here; the code itself goes at 808.
    put_le<uint32_t>(p + 788, s.cfa != 0 ? 1u : 0u);
    put_le<uint32_t>(p + 792, s.hwVersion);
    put_le<uint32_t>(p + 796, s.swVersion);
    put_le<uint32_t>(p + 808, s.cfa);
    put_le<float>(p + 852, s.wbRed);
    put_le<float>(p + 856, s.wbBlue);
    put_le<uint32_t>(p + 884, 0);
    put_le<uint32_t>(p + 896, s.realBpp);
    put_le<uint32_t>(p + 1508, s.width);
    put_le<uint32_t>(p + 1512, s.height);
    put_le<uint32_t>(p + 1516, rate);
    put_le<uint32_t>(p + 1520, s.exposureNs);
    put_le<uint32_t>(p + 1568, s.exposureNs);
    put_le<uint32_t>(p + 1572, s.edrExposureNs);
    put_le<uint32_t>(p + 1588, s.width);
    put_le<uint32_t>(p + 1592, s.height);

    // The area is cleared to 4096 zeros and gets at most 4095 bytes, so even a 5000-character
    // description ends with a zero byte.
    std::memset(p + 1596, 0, 4096);
    put_text(p + 1596, s.description, 4095);
    put_le<int32_t>(p + 5732, s.blackLevel);
    put_le<int32_t>(p + 5736, s.whiteLevel);

    std::memset(p + 6984, 0, 256);
    put_text(p + 6984, s.takeName, 255);
    if (s.cmatrixValid) {
        for (std::size_t i = 0; i < 9; ++i)
            put_le<float>(p + 7252 + 4 * i, s.cmatrix[i]);
    }
    put_le<float>(p + 7288, s.wbTemp);
    put_le<float>(p + 7292, s.wbCc);
    // Not cleared first. The template's zeros end the text, and the 255 limit keeps the area's
    // last byte zero.
    put_text(p + 10128, s.cameraModel, 255);
    put_le<double>(p + 10400, s.frameRate);

    // Twelve floats in this order fill bytes 6008 to 6055, just before the tone label.
    const float look[] = {s.offset, s.gain,  s.sat,  s.hue,  s.gamma, s.rgamma,
                          s.bgamma, s.flare, s.rped, s.gped, s.bped,  s.chroma};
    for (std::size_t i = 0; i < 12; ++i)
        put_le<float>(p + 6008 + 4 * i, look[i]);

    std::memset(p + 6056, 0, 256);
    put_text(p + 6056, s.toneLabel, 255);
    // Only whole x,y pairs, at most 32. Seven floats give 3 points (6 floats), and 32 pairs fill
    // exactly the 256 cleared bytes.
    const std::size_t points = std::min<std::size_t>(s.tonePoints.size() / 2, 32);
    put_le<uint32_t>(p + 6312, static_cast<uint32_t>(points));
    std::memset(p + 6316, 0, 256);
    for (std::size_t i = 0; i < 2 * points; ++i)
        put_le<float>(p + 6316 + 4 * i, s.tonePoints[i]);

    put_le<uint32_t>(p + 6828, s.useMatrix);
    put_le<float>(p + 10120, s.toe);
    put_le<uint32_t>(p + 10124, s.logMode);
    return b;
}

// Must come before open, because start reads sink_ and stamps_ to set streamMatches_ and to
// prefill the tables.
void Writer::streamTo(ByteSink sink, std::vector<FrameStamp> stamps) {
    sink_ = std::move(sink);
    stamps_ = std::move(stamps);
}

bool Writer::streamedAsFinished() const {
    // Also false for an empty take or one not fully written, since then the streamed bytes are not
    // a finished file.
    return sink_ && streamMatches_ && imageCount_ > 0 && written_ == imageCount_;
}

bool Writer::open(const std::string& path, const Setup& setup, int32_t firstImage,
                  uint32_t imageCount, uint32_t triggerSecs, uint32_t triggerFrac, bool withTimes,
                  bool withExposures) {
    return start([&] { return file_.create(path, kStreamBufferSize); }, setup, firstImage,
                 imageCount, triggerSecs, triggerFrac, withTimes, withExposures);
}

bool Writer::open(int fd, const Setup& setup, int32_t firstImage, uint32_t imageCount,
                  uint32_t triggerSecs, uint32_t triggerFrac, bool withTimes, bool withExposures) {
    // A close-on-exec duplicate goes to file_, so closing it leaves the caller's fd open.
    return start([&] { return file_.adopt(::fcntl(fd, F_DUPFD_CLOEXEC, 0), kStreamBufferSize); },
                 setup, firstImage, imageCount, triggerSecs, triggerFrac, withTimes, withExposures);
}

bool Writer::start(const std::function<bool()>& createFile, const Setup& setup, int32_t firstImage,
                   uint32_t imageCount, uint32_t triggerSecs, uint32_t triggerFrac, bool withTimes,
                   bool withExposures) {
    // Reopening closes the previous file unpatched and clears all per-file state before anything
    // can fail.
    file_.close();
    imageCount_ = 0;
    written_ = 0;
    imageSize_ = 0;
    timeOffset_ = exposureOffset_ = offsetTableOffset_ = 0;
    imageOffsets_.clear();
    times_.clear();
    exposures_.clear();
    // Prediction is tried only when there is exactly one stamp per frame.
    streamMatches_ = sink_ && stamps_.size() == imageCount;

    const uint64_t n = imageCount;
    // Layout after the fixed blocks: optional time block, optional exposure block, then the offset
    // table. With n = 10 and both blocks, the times take 80 bytes after their header, the
    // exposures 40 after theirs, and the table 80, ending at prefixSize.
    uint64_t position = kBlocksOffset;
    uint64_t timeOffset = 0, exposureOffset = 0;
    if (withTimes) {
        timeOffset = position + kBlockHeaderSize;
        position = timeOffset + 8 * n;
    }
    if (withExposures) {
        exposureOffset = position + kBlockHeaderSize;
        position = exposureOffset + 4 * n;
    }
    const uint64_t offsetTableOffset = position;
    const uint64_t prefixSize = offsetTableOffset + 8 * n;
    // The header holds the table offset and the block headers their sizes in 32 bits.
    if (prefixSize > std::numeric_limits<uint32_t>::max()) return false;
    // The setup block keeps width and height in 16 bits too.
    if (setup.width > std::numeric_limits<uint16_t>::max() ||
        setup.height > std::numeric_limits<uint16_t>::max()) {
        return false;
    }

    std::vector<uint8_t> prefix;
    try {
        // Allocated before createFile, so running out of memory returns false without creating or
        // truncating the file.
        imageOffsets_.assign(n, 0);
        if (withTimes) times_.assign(2 * n, 0);
        if (withExposures) exposures_.assign(n, 0);
        prefix.assign(prefixSize, 0);
    } catch (const std::bad_alloc&) {
        imageOffsets_ = {};
        times_ = {};
        exposures_ = {};
        return false;
    }
    if (!createFile()) return false;

    imageCount_ = imageCount;
    // Five bytes per four pixels, so 1920 x 1080 gives 2592000 bytes per frame.
    imageSize_ = (uint64_t{setup.width} * setup.height * 5) / 4;
    if (streamMatches_) {
        // The tables as finish() will patch them, so the bytes streamed now are final.
        for (uint64_t i = 0; i < n; ++i) {
            // Frame i starts after the prefix and i earlier records, each 8 annotation bytes plus
            // imageSize_.
            imageOffsets_[i] = static_cast<int64_t>(prefixSize + i * (8 + imageSize_));
            if (withTimes) {
                // Each time is stored fraction word first, then seconds, just as finish patches
                // it.
                times_[2 * i] = stamps_[i].frac;
                times_[2 * i + 1] = stamps_[i].secs;
            }
            if (withExposures) exposures_[i] = stamps_[i].exposure;
        }
        // Copies a table into the prefix at its file offset, in the same little-endian form that
        // patch writes later.
        const auto place = [&](uint64_t offset, const auto& values) {
            const std::vector<uint8_t> bytes = to_le_bytes(values);
            std::memcpy(prefix.data() + offset, bytes.data(), bytes.size());
        };
        if (withTimes) place(timeOffset, times_);
        if (withExposures) place(exposureOffset, exposures_);
        place(offsetTableOffset, imageOffsets_);
    }
    timeOffset_ = timeOffset;
    exposureOffset_ = exposureOffset;
    offsetTableOffset_ = offsetTableOffset;

    uint8_t* h = prefix.data();
    h[0] = 'C';
    h[1] = 'I';
    put_le<uint16_t>(h + 2, kFileHeaderSize);
    put_le<uint16_t>(h + 4, setup.cfa != 0 ? 2 : 0);
    put_le<uint16_t>(h + 6, 1);
    put_le<int32_t>(h + 8, firstImage);
    put_le<uint32_t>(h + 12, imageCount);
    put_le<int32_t>(h + 16, firstImage);
    put_le<uint32_t>(h + 20, imageCount);
    put_le<uint32_t>(h + 24, kBitmapOffset);
    put_le<uint32_t>(h + 28, kSetupOffset);
    // Fits, because prefixSize was checked against the 32-bit maximum above.
    put_le<uint32_t>(h + 32, static_cast<uint32_t>(offsetTableOffset));
    put_le<uint32_t>(h + 36, triggerFrac);
    put_le<uint32_t>(h + 40, triggerSecs);

    uint8_t* bm = h + kBitmapOffset;
    put_le<uint32_t>(bm + 0, kBitmapHeaderSize);
    put_le<int32_t>(bm + 4, static_cast<int32_t>(setup.width));
    put_le<int32_t>(bm + 8, static_cast<int32_t>(setup.height));
    put_le<uint16_t>(bm + 12, 1);
    put_le<uint16_t>(bm + 14, 16);
    put_le<uint32_t>(bm + 16, kPackedP10);
    put_le<uint32_t>(bm + 20, static_cast<uint32_t>(imageSize_));
    put_le<uint32_t>(bm + 36, 1024);

    std::vector<uint8_t> block = buildSetup(setup);
    std::memcpy(h + kSetupOffset, block.data(), block.size());

    if (withTimes) {
        // Each block header sits just before its table and counts header plus payload; 10 times
        // give kBlockHeaderSize + 80.
        uint8_t* t = h + timeOffset - kBlockHeaderSize;
        put_le<uint32_t>(t, static_cast<uint32_t>(kBlockHeaderSize + 8 * n));
        put_le<uint16_t>(t + 4, kTimeBlockType);
        put_le<uint16_t>(t + 6, 1);
    }
    if (withExposures) {
        uint8_t* e = h + exposureOffset - kBlockHeaderSize;
        put_le<uint32_t>(e, static_cast<uint32_t>(kBlockHeaderSize + 4 * n));
        put_le<uint16_t>(e + 4, kExposureBlockType);
        put_le<uint16_t>(e + 6, 1);
    }
    // The sink gets the prefix only after the file write succeeds; its tables are zero unless
    // streamMatches_ prefilled them.
    if (!file_.write(prefix.data(), prefix.size())) return false;
    if (sink_) sink_(prefix.data(), prefix.size());
    return true;
}

bool Writer::append(const uint8_t* frame, uint32_t secs, uint32_t frac, uint32_t exposure) {
    // Once all imageCount_ frames are in, further frames are refused without writing.
    if (!file_.isOpen() || written_ >= imageCount_) return false;
    if (streamMatches_) {
        const FrameStamp& s = stamps_[written_];
        // A frame whose offset, time or exposure differs from the prediction clears streamMatches_
        // for good; nothing sets it back.
        const bool same = imageOffsets_[written_] == static_cast<int64_t>(file_.position()) &&
                          (times_.empty() || (s.secs == secs && s.frac == frac)) &&
                          (exposures_.empty() || s.exposure == exposure);
        if (!same) streamMatches_ = false;
    }
    imageOffsets_[written_] = static_cast<int64_t>(file_.position());

    uint8_t annotation[8];
    put_le<uint32_t>(annotation, kAnnotationSize);
    put_le<uint32_t>(annotation + 4, static_cast<uint32_t>(imageSize_));
    // On a failed write, written_ is not advanced and no stamp is recorded.
    if (!file_.write(annotation, sizeof annotation)) return false;
    if (!file_.write(frame, imageSize_)) return false;
    if (sink_) {
        sink_(annotation, sizeof annotation);
        sink_(frame, imageSize_);
    }

    // Tables left empty by start, when there is no time or exposure block, are skipped.
    if (!times_.empty()) {
        times_[2 * std::size_t{written_}] = frac;
        times_[2 * std::size_t{written_} + 1] = secs;
    }
    if (!exposures_.empty()) exposures_[written_] = exposure;
    ++written_;
    return true;
}

uint64_t Writer::recordSize() const {
    return kAnnotationSize + imageSize_;
}

bool Writer::appendRecords(uint8_t* records, uint32_t count, const FrameStamp* stamps) {
    return takeRecords(records, count, stamps, false);
}

uint8_t* Writer::mapRecords(uint32_t count) {
    // Refuses zero and more frames than remain; written_ never exceeds imageCount_, so the
    // subtraction does not wrap.
    if (!file_.isOpen() || count == 0 || count > imageCount_ - written_) return nullptr;
    return file_.mapNext(count * recordSize());
}

bool Writer::commitRecords(uint8_t* records, uint32_t count, const FrameStamp* stamps) {
    return takeRecords(records, count, stamps, true);
}

// count must match the mapRecords call, so the same count times recordSize() bytes are unmapped.
void Writer::releaseRecords(uint8_t* records, uint32_t count) const {
    OutputFile::unmap(records, count * recordSize());
}

bool Writer::takeRecords(uint8_t* records, uint32_t count, const FrameStamp* stamps, bool mapped) {
    // Fills each record's annotation, hands the run to the sink, writes or commits it, then
    // records offsets and stamps; if the write fails nothing is recorded and written_ stays put.
    if (!file_.isOpen() || count > imageCount_ - written_) return false;
    const uint64_t record = recordSize();
    const uint64_t first = file_.position();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* annotation = records + i * record;
        put_le<uint32_t>(annotation, kAnnotationSize);
        put_le<uint32_t>(annotation + 4, static_cast<uint32_t>(imageSize_));
    }
    // The stream sink sees the bytes before a mapping goes away.
    if (sink_) sink_(records, count * record);
    const bool ok =
        mapped ? file_.commitMapped(records, count * record) : file_.write(records, count * record);
    if (!ok) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = written_ + i;
        const FrameStamp& t = stamps[i];
        if (streamMatches_) {
            const FrameStamp& s = stamps_[n];
            // The same prediction check as in append, done per record, with offsets counted from
            // where the run starts.
            const bool same = imageOffsets_[n] == static_cast<int64_t>(first + i * record) &&
                              (times_.empty() || (s.secs == t.secs && s.frac == t.frac)) &&
                              (exposures_.empty() || s.exposure == t.exposure);
            if (!same) streamMatches_ = false;
        }
        imageOffsets_[n] = static_cast<int64_t>(first + i * record);
        if (!times_.empty()) {
            times_[2 * std::size_t{n}] = t.frac;
            times_[2 * std::size_t{n} + 1] = t.secs;
        }
        if (!exposures_.empty()) exposures_[n] = t.exposure;
    }
    written_ += count;
    return true;
}

bool Writer::resumeAt(uint32_t count, const FrameStamp* stamps) {
    // Allowed only before any frame has been appended since open.
    if (!file_.isOpen() || written_ != 0 || count > imageCount_) return false;
    const uint64_t record = recordSize();
    const uint64_t first = file_.position();
    for (uint32_t n = 0; n < count; ++n) {
        // Offsets assume the existing records follow the prefix back to back, and the caller's
        // stamps are taken as given.
        imageOffsets_[n] = static_cast<int64_t>(first + n * record);
        if (!times_.empty()) {
            times_[2 * std::size_t{n}] = stamps[n].frac;
            times_[2 * std::size_t{n} + 1] = stamps[n].secs;
        }
        if (!exposures_.empty()) exposures_[n] = stamps[n].exposure;
    }
    // Moves the file position past the existing records so the next frame lands after them.
    if (!file_.skipTo(first + count * record)) return false;
    written_ = count;
    return true;
}

bool Writer::flush() {
    return file_.flush();
}

bool Writer::finish() {
    if (!file_.isOpen()) return false;
    // A short take skips every patch, so its tables stay zero in the file.
    bool ok = written_ == imageCount_;
    // A zero offset means start laid out no such block.
    if (ok && timeOffset_ != 0) ok = patch(file_, timeOffset_, times_);
    if (ok && exposureOffset_ != 0) ok = patch(file_, exposureOffset_, exposures_);
    if (ok) ok = patch(file_, offsetTableOffset_, imageOffsets_);
    const bool closed = file_.close();
    return ok && closed;
}

}  // namespace cine
