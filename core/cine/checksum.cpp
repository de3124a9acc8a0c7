/*
 * Computes checksums of offloaded files. A Checksum holds the library state for one kind (XXH64,
 * XXH3 128-bit or OpenSSL MD5), chosen at construction; reset creates that state and State's
 * destructor frees it. hash_file opens a file, optionally writes out and drops its cached pages,
 * then reads it in 4 MiB chunks into one Checksum, asking the stop callback before each read and
 * reporting running totals. checksum_file is hash_file with no stop or progress. c4_id hashes
 * bytes with SHA-512 and writes the digest in base 58.
 */
#include "cine/checksum.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <xxhash.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/io_pacing.h"

namespace cine {

struct Checksum::State {
    XXH64_state_t* xxh64 = nullptr;
    XXH3_state_t* xxh3 = nullptr;
    EVP_MD_CTX* md5 = nullptr;

    ~State() {
        if (xxh64) XXH64_freeState(xxh64);
        if (xxh3) XXH3_freeState(xxh3);
        if (md5) EVP_MD_CTX_free(md5);
    }
};

namespace {

// Two lowercase hex digits per byte, high nibble first: the byte 0xA3 becomes "a3", so the text is
// twice as long as the input.
std::string to_hex(const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text(2 * length, '0');
    for (std::size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

const char* hash_name(HashKind kind) {
    switch (kind) {
        case HashKind::Xxh64:
            return "xxh64";
        case HashKind::Xxh128:
            return "xxh128";
        case HashKind::Md5:
            return "md5";
    }
    // Reached only when kind holds a value that is none of the enumerators.
    return "xxh64";
}

std::optional<HashKind> hash_kind_from_name(std::string_view name) {
    // Names match only when equal to hash_name's text, so "XXH64" or an unknown name yields
    // nullopt.
    for (HashKind kind : {HashKind::Xxh64, HashKind::Xxh128, HashKind::Md5}) {
        if (name == hash_name(kind)) return kind;
    }
    return std::nullopt;
}

Checksum::Checksum(HashKind kind) : kind_(kind), state_(std::make_unique<State>()) {
    // Creating the state here lets update and hex use it without any other call first.
    reset();
}

Checksum::~Checksum() = default;

void Checksum::reset() {
    switch (kind_) {
        case HashKind::Xxh64:
            // Each state is created once per object and only re-initialised on later resets; XXH64
            // uses seed 0.
            if (!state_->xxh64) state_->xxh64 = XXH64_createState();
            XXH64_reset(state_->xxh64, 0);
            break;
        case HashKind::Xxh128:
            if (!state_->xxh3) state_->xxh3 = XXH3_createState();
            XXH3_128bits_reset(state_->xxh3);
            break;
        case HashKind::Md5:
            if (!state_->md5) state_->md5 = EVP_MD_CTX_new();
            EVP_DigestInit_ex(state_->md5, EVP_md5(), nullptr);
            break;
    }
}

void Checksum::update(const void* data, std::size_t length) {
    // An empty update is skipped and leaves the running state unchanged.
    if (length == 0) return;
    switch (kind_) {
        case HashKind::Xxh64:
            XXH64_update(state_->xxh64, data, length);
            break;
        case HashKind::Xxh128:
            XXH3_128bits_update(state_->xxh3, data, length);
            break;
        case HashKind::Md5:
            EVP_DigestUpdate(state_->md5, data, length);
            break;
    }
}

std::string Checksum::hex() const {
    switch (kind_) {
        case HashKind::Xxh64: {
            XXH64_canonical_t c;
            // The canonical form is big-endian, so XXH64 gives 16 hex characters and XXH128 gives
            // 32.
            XXH64_canonicalFromHash(&c, XXH64_digest(state_->xxh64));
            return to_hex(c.digest, sizeof c.digest);
        }
        case HashKind::Xxh128: {
            XXH128_canonical_t c;
            XXH128_canonicalFromHash(&c, XXH3_128bits_digest(state_->xxh3));
            return to_hex(c.digest, sizeof c.digest);
        }
        case HashKind::Md5: {
            // Finishing consumes the context: finish a copy.
            EVP_MD_CTX* copy = EVP_MD_CTX_new();
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (!copy || !EVP_MD_CTX_copy_ex(copy, state_->md5) ||
                !EVP_DigestFinal_ex(copy, digest, &length)) {
                // On any failure the length is set to 0, so hex returns an empty string instead of
                // a partial digest.
                length = 0;
            }
            EVP_MD_CTX_free(copy);
            return to_hex(digest, length);
        }
    }
    return {};
}

FileHashEnd hash_file(const std::string& path, HashKind kind, const FileReadOptions& options,
                      std::string& hex, std::string& error) {
    const auto stopped = [&] { return options.stop && options.stop(); };
    if (stopped()) return FileHashEnd::Stopped;
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return FileHashEnd::Failed;
    }
    if (options.dropCache) {
        // Pages still dirty cannot be dropped: write them out first.
        ::fdatasync(fd);
        pace_flush(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // One thread reads and hashes, in the read size a plain sequential read uses, the
    // drive's read-ahead overlapping the hash. Measured slower on a two-core machine: a
    // second thread hashing while the next block reads (the bytes the kernel copied into
    // the buffer on one core are hashed from another core's cache, with 70% more CPU time),
    // direct (O_DIRECT) reads, and dropping the pages window by window ahead of the reads.
    constexpr std::size_t kChunk = 4 * 1024 * 1024;
    std::vector<uint8_t> buffer(kChunk);
    Checksum sum(kind);
    FileHashEnd end = FileHashEnd::Done;
    uint64_t bytesRead = 0;
    for (;;) {
        if (stopped()) {
            end = FileHashEnd::Stopped;
            break;
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read goes round the loop again, so the stop callback is asked before the
        // retry.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            end = FileHashEnd::Failed;
            break;
        }
        // End of file: end stays Done and the digest is taken below.
        if (n == 0) break;
        pace_read(fd, static_cast<uint64_t>(n));
        sum.update(buffer.data(), static_cast<std::size_t>(n));
        bytesRead += static_cast<uint64_t>(n);
        // The callback gets the running total, not the chunk size: after two full chunks it sees
        // 8388608.
        if (options.read) options.read(bytesRead);
    }
    ::close(fd);
    // On Failed or Stopped, hex keeps whatever the caller passed in.
    if (end == FileHashEnd::Done) hex = sum.hex();
    return end;
}

bool checksum_file(const std::string& path, HashKind kind, bool dropCache, std::string& hex,
                   std::string& error) {
    FileReadOptions options;
    options.dropCache = dropCache;
    // With no stop callback, only Done or Failed can come back, so false always comes with an
    // error.
    return hash_file(path, kind, options, hex, error) == FileHashEnd::Done;
}

std::string c4_id(const void* data, std::size_t length) {
    unsigned char digest[64];
    unsigned int size = 0;
    EVP_Digest(data, length, digest, &size, EVP_sha512(), nullptr);

    // The digest as a 512-bit big-endian number, written in base 58, most significant digit
    // first, padded with the alphabet's zero ('1') to 88 digits.
    static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::array<uint8_t, 64> number;
    std::memcpy(number.data(), digest, number.size());
    std::string digits(88, '1');
    // Each pass divides the 64-byte big-endian number by 58 in place, carrying the remainder byte
    // by byte. The final remainder is the next digit, written from the right. Eighty-eight digits
    // are enough because 58^88 exceeds 2^512.
    for (int pos = 87; pos >= 0; --pos) {
        unsigned remainder = 0;
        for (uint8_t& byte : number) {
            const unsigned value = (remainder << 8) | byte;
            byte = static_cast<uint8_t>(value / 58);
            remainder = value % 58;
        }
        digits[static_cast<std::size_t>(pos)] = alphabet[remainder];
    }
    // "c4" plus 88 digits makes 90 characters.
    return "c4" + digits;
}

}  // namespace cine
