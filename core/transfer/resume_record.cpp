/*
 * Stores a take's resume record as labelled text lines closed by an xxh64 check line, and checks
 * part files against it. write_resume_record() writes body_of() plus check_line() through a
 * temporary file and a rename. read_resume_record() rejects any record whose check line, values or
 * counts fail. ChunkHasher builds the chunk hashes while frames arrive. verified_frames()
 * recomputes them from a part on disk to count the frames that still match.
 */
#include "transfer/resume_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>

#include "cine/format.h"
#include "platform/io_pacing.h"

namespace {

constexpr const char* kMagic = "reelbay-resume 1";

// Lowercase hex keeps spaces or newlines in names from breaking whitespace-split reading: "A1"
// becomes 4131. An empty name becomes "-" so its token is not lost.
std::string hex_of(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Reverses hex_of(): "-" gives empty text, and an odd length or a pair that is not hex is refused.
bool text_of(const std::string& hex, std::string& out) {
    out.clear();
    if (hex == "-") return true;
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string byte = hex.substr(i, 2);
        const long v = std::strtol(byte.c_str(), &end, 16);
        if (*end != '\0') return false;
        out += static_cast<char>(v);
    }
    return true;
}

// read_resume_record() reads fields in this order; the labels themselves are skipped, not checked.
std::string body_of(const ResumeRecord& r) {
    const ResumeIdentity& id = r.identity;
    std::ostringstream o;
    o << kMagic << '\n'
      << "station " << hex_of(id.stationSerial) << '\n'
      << "magazine " << hex_of(id.magazine) << '\n'
      << "take " << hex_of(id.takeName) << '\n'
      << "trigger " << id.triggerSecs << ' ' << id.triggerMicros << '\n'
      << "frames " << id.first << ' ' << id.last << '\n'
      << "frame-bytes " << id.frameBytes << '\n'
      << "layout " << id.prefixBytes << ' ' << id.recordBytes << '\n'
      << "chunk-frames " << r.chunkFrames << '\n'
      << "on-disk " << r.framesOnDisk << '\n'
      << "chunks " << r.chunks.size();
    for (uint64_t h : r.chunks) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016" PRIx64, h);
        o << ' ' << hex;
    }
    o << '\n';
    return o.str();
}

std::string check_line(const std::string& body) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(XXH64(body.data(), body.size(), 0)));
    return std::string("check ") + hex + "\n";
}

// length bytes at offset of the file open as fd; false when they cannot all be read.
bool read_at(int fd, uint8_t* out, uint64_t length, uint64_t offset) {
    // Short reads go on at the next offset and EINTR retries; end of file or an error before
    // length fails.
    uint64_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pace_read(fd, static_cast<uint64_t>(n));
        got += static_cast<uint64_t>(n);
    }
    return true;
}

// Only a whole positive decimal counts: unset, empty, "0" or "64M" give fallback.
uint64_t env_bytes(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return (*end == '\0' && n > 0) ? n : fallback;
}

}  // namespace

std::string resume_record_path(const std::string& partPath) {
    return partPath + ".resume";
}

bool write_resume_record(const std::string& path, const ResumeRecord& record) {
    const std::string body = body_of(record);
    const std::string text = body + check_line(body);
    // The record is written whole under path.tmp and renamed over path, so readers find the old
    // record or the new one. O_NOFOLLOW refuses a symbolic link at the temporary name.
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    const bool ok = at == text.size() && ::fdatasync(fd) == 0;
    ::close(fd);
    // On failure the temporary file goes and any old record stays.
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Flushing the folder makes the rename itself last. "a/b.part.resume" flushes "a/", a bare
    // name flushes ".", and a folder that cannot be opened does not fail the write.
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

ResumeRecordRead read_resume_record(const std::string& path, ResumeRecord& r) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ResumeRecordRead::Missing;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > (64u << 20)) return ResumeRecordRead::Damaged;
    // The last "check " starts the check line. It must equal the one recomputed over everything
    // before it, trailing newline included, so any changed or appended byte marks the record
    // damaged.
    const auto checkAt = text.rfind("check ");
    if (checkAt == std::string::npos) return ResumeRecordRead::Damaged;
    const std::string body = text.substr(0, checkAt);
    if (text.substr(checkAt) != check_line(body)) return ResumeRecordRead::Damaged;

    std::istringstream s(body);
    std::string line, word, station, magazine, take;
    ResumeRecord out;
    ResumeIdentity& id = out.identity;
    size_t count = 0;
    if (!std::getline(s, line) || line != kMagic) return ResumeRecordRead::Damaged;
    s >> word >> station >> word >> magazine >> word >> take >> word >> id.triggerSecs >>
        id.triggerMicros >> word >> id.first >> id.last >> word >> id.frameBytes >> word >>
        id.prefixBytes >> id.recordBytes >> word >> out.chunkFrames >> word >> out.framesOnDisk >>
        word >> count;
    // count is capped before any hash is read, bounding the loop below.
    if (!s || out.chunkFrames == 0 || count > (1u << 24)) return ResumeRecordRead::Damaged;
    for (size_t i = 0; i < count; ++i) {
        std::string hex;
        s >> hex;
        char* end = nullptr;
        const unsigned long long h = std::strtoull(hex.c_str(), &end, 16);
        if (!s || hex.size() != 16 || *end != '\0') return ResumeRecordRead::Damaged;
        out.chunks.push_back(h);
    }
    if (!text_of(station, id.stationSerial) || !text_of(magazine, id.magazine) ||
        !text_of(take, id.takeName)) {
        return ResumeRecordRead::Damaged;
    }
    // This keeps verified_frames() inside chunks: with chunkFrames 8 and 3 hashes, framesOnDisk
    // may be at most 24, and chunk c is read only while c times 8 is below framesOnDisk.
    if (out.framesOnDisk > (out.chunks.size() * uint64_t{out.chunkFrames})) {
        return ResumeRecordRead::Damaged;
    }
    // r changes only on Ok.
    r = std::move(out);
    return ResumeRecordRead::Ok;
}

ChunkHasher::ChunkHasher(uint32_t chunkFrames)
    : chunkFrames_(chunkFrames == 0 ? 1 : chunkFrames), state_(XXH64_createState()) {
    XXH64_reset(state_, 0);
}

ChunkHasher::~ChunkHasher() {
    XXH64_freeState(state_);
}

void ChunkHasher::add(const uint8_t* frame, uint64_t frameBytes) {
    XXH64_update(state_, frame, frameBytes);
    ++frames_;
    // With chunkFrames 8, the eighth add() closes chunk 0: its digest is kept and the state
    // restarts.
    if (++inChunk_ == chunkFrames_) {
        done_.push_back(XXH64_digest(state_));
        XXH64_reset(state_, 0);
        inChunk_ = 0;
    }
}

void ChunkHasher::addChunk(uint64_t digest) {
    done_.push_back(digest);
    // Counts a whole chunk, so it holds only while no frames are pending in the open chunk.
    frames_ += chunkFrames_;
}

std::vector<uint64_t> ChunkHasher::hashes() const {
    std::vector<uint64_t> out = done_;
    // XXH64_digest leaves the state as it is, so the open chunk goes on hashing after a
    // checkpoint.
    if (inChunk_ > 0) out.push_back(XXH64_digest(state_));
    return out;
}

uint64_t verified_frames(int fd, const ResumeRecord& r, uint64_t limit, const GoodChunk& good) {
    const ResumeIdentity& id = r.identity;
    // Frame data must follow each record's annotation directly; any other layout verifies nothing.
    if (id.recordBytes != id.frameBytes + cine::kAnnotationSize) return 0;
    // A chunk in memory at once: a record's own chunk size may not ask for more than this.
    constexpr uint64_t kMostChunkBytes = uint64_t{1} << 30;
    // Read in the steps a plain sequential read takes, each frame hashed once it is in, so
    // that the drive's read-ahead overlaps the hashing.
    constexpr uint64_t kReadStep = 4u << 20;
    const uint64_t frames = std::min<uint64_t>(r.chunkFrames, r.framesOnDisk);
    // The division keeps the size test from overflowing: 8 frames of 200 MiB records need 1600
    // MiB, over the bound, so nothing is verified.
    if (frames == 0 || id.recordBytes > kMostChunkBytes / frames) return 0;
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[frames * id.recordBytes]);
    if (!chunk) return 0;
    XXH64_state_t* state = XXH64_createState();
    if (!state) return 0;
    ::posix_fadvise(fd, static_cast<off_t>(id.prefixBytes), 0, POSIX_FADV_SEQUENTIAL);
    uint64_t verified = 0;
    for (std::size_t c = 0; verified < r.framesOnDisk; ++c) {
        // Every chunk is whole except the last: chunkFrames 8 and framesOnDisk 20 give 8, 8 and 4.
        const uint64_t count = std::min<uint64_t>(r.chunkFrames, r.framesOnDisk - verified);
        // A chunk ending past limit is not counted even in part: limit 12 keeps 8 of those 20.
        if (verified + count > limit) break;
        const uint64_t bytes = count * id.recordBytes;
        const uint64_t at = id.prefixBytes + verified * id.recordBytes;
        XXH64_reset(state, 0);
        bool intact = true;
        uint64_t in = 0, hashed = 0;  // bytes read, frames hashed
        while (intact && hashed < count) {
            const uint64_t step = std::min(kReadStep, bytes - in);
            intact = read_at(fd, chunk.get() + in, step, at + in);
            in += step;
            // A frame is hashed once its whole record is in. Its first two little-endian words
            // must be the annotation size and frameBytes.
            for (; intact && (hashed + 1) * id.recordBytes <= in; ++hashed) {
                const uint8_t* record = chunk.get() + hashed * id.recordBytes;
                intact = cine::get_le<uint32_t>(record) == cine::kAnnotationSize &&
                         cine::get_le<uint32_t>(record + 4) == static_cast<uint32_t>(id.frameBytes);
                XXH64_update(state, record + cine::kAnnotationSize, id.frameBytes);
            }
        }
        const uint64_t digest = XXH64_digest(state);
        // The first unreadable, misannotated or mismatched chunk ends the count; later chunks are
        // never read.
        if (!intact || digest != r.chunks[c]) break;
        // good sees the buffer before the next chunk overwrites it.
        if (good) good(chunk.get(), count, digest);
        verified += count;
    }
    XXH64_freeState(state);
    return verified;
}

uint64_t resume_chunk_bytes() {
    return env_bytes("REELBAY_RESUME_CHUNK_BYTES", uint64_t{64} << 20);
}

uint64_t checkpoint_bytes() {
    return env_bytes("REELBAY_CHECKPOINT_BYTES", uint64_t{256} << 20);
}
