/*
 * Opens a .cine file and validates it in steps: readHeaders, readSetup, readOffsetTable and
 * readTaggedBlocks run in that order, each relying on offsets and sizes the earlier ones checked.
 * Every read goes through readAt, which refuses any range beyond the size taken at open, and every
 * count or offset from the file is checked against that size before memory is sized by it. Any
 * failure during open goes through fail, which stores the reason and closes the reader, clearing
 * all decoded state. Frame annotations are checked per frame in checkFrame, which readFrame calls
 * before reading the frame's data.
 */
#include "cine/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "cine/format.h"

namespace cine {
namespace {

// Each tone point takes two floats, so 32 points fill 64 floats.
constexpr uint32_t kMaxTonePoints = 32;

// Text of a fixed-size, normally NUL-terminated field; never reads past the field.
std::string text_field(const uint8_t* p, std::size_t size) {
    // A field with no NUL yields all size bytes.
    std::size_t n = 0;
    while (n < size && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string num(uint64_t v) {
    return std::to_string(v);
}

// width * height * 5 / 4 without overflowing 64 bits.
uint64_t packed_size(uint64_t width, uint64_t height) {
    // Splitting off pixels / 4 keeps the product by 5 small. Example 3 x 3: 9 pixels gives 2 * 5 +
    // 1 * 5 / 4 = 11, the same as 45 / 4; 4096 x 2160 gives 11059200.
    const uint64_t pixels = width * height;  // both below 2^31
    return (pixels / 4) * 5 + (pixels % 4) * 5 / 4;
}

}  // namespace

bool Reader::fail(std::string& error, const std::string& reason) {
    // Every open step returns through here, so a failed open never leaves a half-filled reader.
    error = reason;
    close();
    return false;
}

void Reader::close() {
    fd_.reset();
    fileSize_ = 0;
    header_ = {};
    bitmap_ = {};
    setupBlock_.clear();
    setup_ = {};
    imageSize_ = 0;
    timeOffset_ = exposureOffset_ = 0;
    times_.clear();
    exposures_.clear();
    imageOffsets_.clear();
}

bool Reader::readAt(uint64_t offset, void* to, uint64_t length) const {
    // Written in this form so offset + length cannot overflow; a range past fileSize_ fails before
    // any read.
    if (offset > fileSize_ || length > fileSize_ - offset) return false;
    auto* p = static_cast<uint8_t*>(to);
    while (length > 0) {
        // Pieces are at most 1 GiB; a short read continues where it stopped, and zero bytes means
        // the file ended early.
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<uint64_t>(length, uint64_t{1} << 30));
        const ssize_t got = ::pread(fd_.get(), p, chunk, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
    }
    return true;
}

bool Reader::open(const std::string& path, std::string& error) {
    close();
    // O_NONBLOCK: a pipe or a device under a .cine name is refused instead of waited on.
    fd_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_.valid()) return fail(error, "cannot open: " + std::string(strerror(errno)));
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return fail(error, "cannot stat: " + std::string(strerror(errno)));
    // Only regular files pass; after that the descriptor is switched back to blocking reads.
    if (!S_ISREG(st.st_mode)) return fail(error, "not a regular file");
    ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
    // All later bounds checks measure against this one size.
    fileSize_ = static_cast<uint64_t>(st.st_size);
    // The order matters: the setup check needs the bitmap header's offset and frame size, the
    // table check needs the setup block's end and imageSize_, and the tagged blocks lie between
    // the setup block and the table.
    return readHeaders(error) && readSetup(error) && readOffsetTable(error) &&
           readTaggedBlocks(error);
}

bool Reader::readHeaders(std::string& error) {
    uint8_t h[kFileHeaderSize];
    if (!readAt(0, h, sizeof h)) {
        return fail(error, "file of " + num(fileSize_) + " bytes is shorter than the " +
                               num(kFileHeaderSize) + "-byte header");
    }
    if (h[0] != 'C' || h[1] != 'I') return fail(error, "not a cine file (no \"CI\" mark)");
    header_.headerSize = get_le<uint16_t>(h + 2);
    header_.compression = get_le<uint16_t>(h + 4);
    header_.version = get_le<uint16_t>(h + 6);
    header_.firstMovieImage = get_le<int32_t>(h + 8);
    header_.totalImageCount = get_le<uint32_t>(h + 12);
    header_.firstImageNo = get_le<int32_t>(h + 16);
    header_.imageCount = get_le<uint32_t>(h + 20);
    header_.offImageHeader = get_le<uint32_t>(h + 24);
    header_.offSetup = get_le<uint32_t>(h + 28);
    header_.offImageOffsets = get_le<uint32_t>(h + 32);
    header_.triggerFrac = get_le<uint32_t>(h + 36);
    header_.triggerSecs = get_le<uint32_t>(h + 40);
    if (header_.headerSize != kFileHeaderSize) {
        return fail(error, "header size " + num(header_.headerSize) + " is not 44");
    }

    const uint64_t bmAt = header_.offImageHeader;
    uint8_t b[kBitmapHeaderSize];
    // The bitmap header may not overlap the file header; readAt rejects an offset past the end.
    if (bmAt < kFileHeaderSize || !readAt(bmAt, b, sizeof b)) {
        return fail(error, "bitmap header offset " + num(bmAt) + " is outside the file");
    }
    bitmap_.size = get_le<uint32_t>(b + 0);
    bitmap_.width = get_le<int32_t>(b + 4);
    bitmap_.height = get_le<int32_t>(b + 8);
    bitmap_.planes = get_le<uint16_t>(b + 12);
    bitmap_.bitCount = get_le<uint16_t>(b + 14);
    bitmap_.compression = get_le<uint32_t>(b + 16);
    bitmap_.sizeImage = get_le<uint32_t>(b + 20);
    bitmap_.xPelsPerMeter = get_le<int32_t>(b + 24);
    bitmap_.yPelsPerMeter = get_le<int32_t>(b + 28);
    bitmap_.clrUsed = get_le<uint32_t>(b + 32);
    bitmap_.clrImportant = get_le<uint32_t>(b + 36);
    if (bitmap_.size != kBitmapHeaderSize) {
        return fail(error, "bitmap header size " + num(bitmap_.size) + " is not 40");
    }
    if (bitmap_.compression != kPackedP10) {
        return fail(error, "frames are not packed 10-bit (bitmap compression " +
                               num(bitmap_.compression) + ", expected 256)");
    }
    // Height may be negative and its magnitude is used below; zero and INT32_MIN are refused.
    if (bitmap_.width <= 0 || bitmap_.height == 0 ||
        bitmap_.height == std::numeric_limits<int32_t>::min()) {
        return fail(error, "bad frame size " + std::to_string(bitmap_.width) + " x " +
                               std::to_string(bitmap_.height));
    }
    const uint64_t w = static_cast<uint64_t>(bitmap_.width);
    const uint64_t hgt = static_cast<uint64_t>(bitmap_.height < 0 ? -int64_t{bitmap_.height}
                                                                  : int64_t{bitmap_.height});
    imageSize_ = packed_size(w, hgt);
    // sizeImage is compared with imageSize_ as 32-bit values.
    if (bitmap_.sizeImage != static_cast<uint32_t>(imageSize_)) {
        return fail(error, "bitmap image size " + num(bitmap_.sizeImage) + " is not " + num(w) +
                               " x " + num(hgt) + " x 5/4 = " + num(imageSize_));
    }
    return true;
}

bool Reader::readSetup(std::string& error) {
    const uint64_t at = header_.offSetup;
    uint8_t head[144];
    // The setup block must start after the bitmap header ends; 144 bytes cover the mark at 140 and
    // the 16-bit length at 142.
    if (at < uint64_t{header_.offImageHeader} + kBitmapHeaderSize ||
        !readAt(at, head, sizeof head)) {
        return fail(error, "setup block offset " + num(at) + " is outside the file");
    }
    if (head[140] != 'S' || head[141] != 'T') return fail(error, "setup block has no \"ST\" mark");
    const uint32_t length = get_le<uint16_t>(head + 142);
    // A block shorter than kSetupSize is refused; a longer one is read and kept in full.
    if (length < kSetupSize) {
        return fail(error,
                    "setup block length " + num(length) + " is shorter than " + num(kSetupSize));
    }
    // at and length are each below 2^32, so the sum cannot overflow.
    if (at + length > fileSize_) {
        return fail(error, "setup block of " + num(length) + " bytes at " + num(at) +
                               " runs past the end of the file (" + num(fileSize_) + " bytes)");
    }
    setupBlock_.resize(length);
    if (!readAt(at, setupBlock_.data(), length)) return fail(error, "cannot read the setup block");

    const uint8_t* p = setupBlock_.data();
    Setup& s = setup_;
    // Offsets are often unaligned, which get_le handles byte by byte.
    s.width = get_le<uint32_t>(p + 1508);
    s.height = get_le<uint32_t>(p + 1512);
    s.serial = get_le<uint32_t>(p + 743);
    s.frameRate = get_le<double>(p + 10400);
    s.exposureNs = get_le<uint32_t>(p + 1520);
    s.edrExposureNs = get_le<uint32_t>(p + 1572);
    s.postTrigger = get_le<uint32_t>(p + 780);
    s.cfa = get_le<uint32_t>(p + 808);
    s.hwVersion = get_le<uint32_t>(p + 792);
    s.swVersion = get_le<uint32_t>(p + 796);
    s.realBpp = get_le<uint32_t>(p + 896);
    s.blackLevel = get_le<int32_t>(p + 5732);
    s.whiteLevel = get_le<int32_t>(p + 5736);
    s.wbTemp = get_le<float>(p + 7288);
    s.wbCc = get_le<float>(p + 7292);
    for (std::size_t i = 0; i < 9; ++i)
        s.cmatrix[i] = get_le<float>(p + 7252 + 4 * i);
    // Set whenever a setup block is read, without looking at the matrix values.
    s.cmatrixValid = true;
    s.wbRed = get_le<float>(p + 852);
    s.wbBlue = get_le<float>(p + 856);
    float* look[] = {&s.offset, &s.gain,  &s.sat,  &s.hue,  &s.gamma, &s.rgamma,
                     &s.bgamma, &s.flare, &s.rped, &s.gped, &s.bped,  &s.chroma};
    for (std::size_t i = 0; i < 12; ++i)
        *look[i] = get_le<float>(p + 6008 + 4 * i);
    s.toe = get_le<float>(p + 10120);
    s.useMatrix = get_le<uint32_t>(p + 6828);
    s.logMode = get_le<uint32_t>(p + 10124);
    s.toneLabel = text_field(p + 6056, 256);
    const uint32_t points = get_le<uint32_t>(p + 6312);
    // The count is checked before it sizes tonePoints; 0 gives an empty curve.
    if (points > kMaxTonePoints) {
        return fail(error, "tone curve claims " + num(points) + " points, at most 32 fit");
    }
    s.tonePoints.resize(2 * std::size_t{points});
    for (std::size_t i = 0; i < s.tonePoints.size(); ++i) {
        s.tonePoints[i] = get_le<float>(p + 6316 + 4 * i);
    }
    s.firstImage = get_le<int32_t>(p + 429);
    s.imageCount = get_le<uint32_t>(p + 433);
    s.description = text_field(p + 1596, 4096);
    s.takeName = text_field(p + 6984, 256);
    s.cameraModel = text_field(p + 10128, 255);

    // Compared against the height's magnitude: a bitmap height of -1080 matches a setup height of
    // 1080.
    if (s.width != static_cast<uint32_t>(bitmap_.width) ||
        s.height != static_cast<uint32_t>(bitmap_.height < 0 ? -int64_t{bitmap_.height}
                                                             : int64_t{bitmap_.height})) {
        return fail(error, "setup frame size " + num(s.width) + " x " + num(s.height) +
                               " differs from the bitmap header's " +
                               std::to_string(bitmap_.width) + " x " +
                               std::to_string(bitmap_.height));
    }
    return true;
}

bool Reader::readOffsetTable(std::string& error) {
    const uint64_t n = header_.imageCount;
    const uint64_t at = header_.offImageOffsets;
    const uint64_t setupEnd = uint64_t{header_.offSetup} + setupBlock_.size();
    if (at < setupEnd) {
        return fail(error, "offset table at " + num(at) + " overlaps the setup block (ends at " +
                               num(setupEnd) + ")");
    }
    // n is 32-bit, so 8 * n stays below 2^35 and the subtraction form cannot overflow.
    if (at > fileSize_ || 8 * n > fileSize_ - at) {
        return fail(error, "offset table for " + num(n) + " frames at " + num(at) +
                               " runs past the end of the file (" + num(fileSize_) + " bytes)");
    }
    // Every frame needs its own table entry, annotation and data: a count the file cannot
    // hold is refused before anything is sized by it. (The file's size may be claimed by a
    // sparse file all the same: the table is read in chunks, each entry checked as it
    // comes, so memory follows the entries actually found, never the count alone.)
    // (One frame's worth of slack: a file cut short in its last frame is better told so by
    // that frame's own check.)
    const uint64_t perFrame = 8 + kAnnotationSize + imageSize_;
    // Example: 1000-byte frames give perFrame 1016; two frames pass once fileSize_ - at is at
    // least 1024, that is two entries plus one full annotation and frame.
    if (n > (fileSize_ - at + kAnnotationSize + imageSize_) / perFrame) {
        return fail(error, num(n) + " frames of " + num(imageSize_) +
                               " bytes cannot fit in the file (" + num(fileSize_) + " bytes)");
    }
    constexpr uint64_t kChunkEntries = 8192;
    // At most 8192 entries, 64 KiB, whatever n claims.
    std::vector<uint8_t> raw(8 * std::min(n, kChunkEntries));
    imageOffsets_.clear();
    imageOffsets_.reserve(static_cast<std::size_t>(std::min(n, kChunkEntries)));
    const uint64_t tableEnd = at + 8 * n;
    for (uint64_t first = 0; first < n; first += kChunkEntries) {
        const uint64_t count = std::min(kChunkEntries, n - first);
        if (!readAt(at + 8 * first, raw.data(), 8 * count)) {
            return fail(error, "cannot read the offset table");
        }
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t i = first + k;
            const int64_t off = get_le<int64_t>(&raw[8 * k]);
            // Each entry must point past the table and leave room for a minimal annotation plus
            // one frame; the real annotation size waits for checkFrame.
            if (off < 0 || static_cast<uint64_t>(off) < tableEnd) {
                return fail(error, "frame " + num(i) + ": offset " + std::to_string(off) +
                                       " points before the end of the offset table (" +
                                       num(tableEnd) + ")");
            }
            const uint64_t u = static_cast<uint64_t>(off);
            if (u > fileSize_ || fileSize_ - u < kAnnotationSize ||
                fileSize_ - u - kAnnotationSize < imageSize_) {
                return fail(error, "frame " + num(i) + ": offset " + num(u) +
                                       " points outside the file (" + num(fileSize_) + " bytes)");
            }
            imageOffsets_.push_back(off);
        }
    }
    return true;
}

bool Reader::readTaggedBlocks(std::string& error) {
    const uint64_t n = header_.imageCount;
    // Tagged blocks fill the gap from the setup block's end to the table, which readOffsetTable
    // already placed at or after that end.
    uint64_t pos = uint64_t{header_.offSetup} + setupBlock_.size();
    const uint64_t end = header_.offImageOffsets;  // checked against the file by now
    while (pos < end) {
        uint8_t bh[kBlockHeaderSize];
        // A gap too small for a block header is an error, not padding.
        if (end - pos < kBlockHeaderSize || !readAt(pos, bh, sizeof bh)) {
            return fail(error, "stray " + num(end - pos) + " bytes at " + num(pos) +
                                   " before the offset table");
        }
        const uint32_t size = get_le<uint32_t>(bh);
        const uint16_t type = get_le<uint16_t>(bh + 4);
        // Size includes the 8-byte header, so pos advances by at least 8 each step and the loop
        // ends.
        if (size < kBlockHeaderSize || size > end - pos) {
            return fail(error, "tagged block at " + num(pos) + " claims " + num(size) +
                                   " bytes, which does not fit before the offset table at " +
                                   num(end));
        }
        const uint64_t dataAt = pos + kBlockHeaderSize;
        // Other block types are stepped over unread.
        if (type == kTimeBlockType || type == kExposureBlockType) {
            const bool isTime = type == kTimeBlockType;
            // Example: 100 frames need a time block of 8 + 8 * 100 = 808 bytes, or an exposure
            // block of 8 + 4 * 100 = 408.
            const uint64_t expected = kBlockHeaderSize + (isTime ? 8 : 4) * n;
            const char* what = isTime ? "time block" : "exposure block";
            // dataAt lies past the setup block and is never 0, so a nonzero offset marks a block
            // already found.
            if ((isTime ? timeOffset_ : exposureOffset_) != 0) {
                return fail(error, std::string("second ") + what + " at " + num(pos));
            }
            if (size != expected) {
                return fail(error, std::string(what) + " at " + num(pos) + " holds " + num(size) +
                                       " bytes, expected " + num(expected) + " for " + num(n) +
                                       " frames");
            }
            std::vector<uint8_t> raw(size - kBlockHeaderSize);
            if (!readAt(dataAt, raw.data(), raw.size())) {
                return fail(error, std::string("cannot read the ") + what);
            }
            std::vector<uint32_t>& words = isTime ? times_ : exposures_;
            words.resize(raw.size() / 4);
            for (std::size_t i = 0; i < words.size(); ++i)
                words[i] = get_le<uint32_t>(&raw[4 * i]);
            (isTime ? timeOffset_ : exposureOffset_) = dataAt;
        }
        pos += size;
    }
    return true;
}

TimeWords Reader::frameTime(uint32_t index) const {
    // The pair is passed on with the seconds word first; an index past the block, or no block,
    // gives zeros.
    if (2 * std::size_t{index} + 1 >= times_.size()) return {};
    return {times_[2 * std::size_t{index} + 1], times_[2 * std::size_t{index}]};
}

bool Reader::checkFrame(uint32_t index, std::string& error, uint64_t* dataOffset) const {
    if (!isOpen()) {
        error = "no file open";
        return false;
    }
    if (index >= imageOffsets_.size()) {
        error = "frame " + num(index) + " is not in the file (" + num(imageOffsets_.size()) +
                " frames)";
        return false;
    }
    // The open checks left room here for an 8-byte annotation and the frame.
    const uint64_t at = static_cast<uint64_t>(imageOffsets_[index]);  // checked at open
    uint8_t word[4];
    if (!readAt(at, word, sizeof word)) {
        error = "frame " + num(index) + ": cannot read the annotation at " + num(at);
        return false;
    }
    const uint32_t annotation = get_le<uint32_t>(word);
    // The first word is the annotation's full size; at least 8 keeps its last word clear of this
    // one.
    if (annotation < kAnnotationSize) {
        error = "frame " + num(index) + ": annotation size " + num(annotation) + " is below 8";
        return false;
    }
    if (annotation > fileSize_ - at || imageSize_ > fileSize_ - at - annotation) {
        error = "frame " + num(index) + ": annotation size " + num(annotation) + " at " + num(at) +
                " puts the frame past the end of the file (" + num(fileSize_) + " bytes)";
        return false;
    }
    // The annotation's last four bytes must give the frame's byte count.
    if (!readAt(at + annotation - 4, word, sizeof word)) {
        error = "frame " + num(index) + ": cannot read the annotation at " + num(at);
        return false;
    }
    const uint32_t stated = get_le<uint32_t>(word);
    if (stated != static_cast<uint32_t>(imageSize_)) {
        error = "frame " + num(index) + ": annotation gives image size " + num(stated) +
                ", expected " + num(imageSize_);
        return false;
    }
    if (dataOffset) *dataOffset = at + annotation;
    return true;
}

bool Reader::readFrame(uint32_t index, uint8_t* buffer, std::string& error) const {
    uint64_t at = 0;
    // pread uses explicit offsets, so the descriptor's position is never moved; buffer must hold
    // imageSize() bytes.
    if (!checkFrame(index, error, &at)) return false;
    if (!readAt(at, buffer, imageSize_)) {
        error = "frame " + num(index) + ": cannot read " + num(imageSize_) + " bytes at " + num(at);
        return false;
    }
    return true;
}

}  // namespace cine
