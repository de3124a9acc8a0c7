// The writer's output file: buffered small pieces, direct large pieces, patches, failures.
#include "cine/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cine_files.h"

namespace {

using cinetest::TempDir;

// The bytes are seed × 131 + i × 7, truncated to 8 bits. Each piece gets a new seed, so a piece
// written at the wrong place or in the wrong order shows up in the final comparison.
std::vector<uint8_t> pattern(std::size_t size, unsigned seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 131 + i * 7);
    return bytes;
}

TEST(CineOutputFile, MixedPiecesLandInOrderAtTheReportedPositions) {
    struct Case {
        const char* name;
        std::size_t buffer;
        std::vector<std::size_t> pieces;
    };
    // The piece sizes fall below, at, and above the buffer size, and include a zero-length piece.
    // This exercises both the buffered path and the direct path, and the switch between them.
    const Case cases[] = {
        {"SmallBuffer", 100, {8, 50, 42, 1, 99, 100, 0, 3, 70000, 8, 200000, 5}},
        {"LargeBuffer", 1 << 20, {8, 1280000, 8, 1280000, 12516, 8, 65535, 65536, 3}},
        {"OnlyLargePieces", 4096, {70000, 80000, 1 << 20}},
    };
    for (const Case& c : cases) {
        TempDir dir("cine-output");
        const std::string path = dir.file("out.bin");
        cine::OutputFile file;
        ASSERT_TRUE(file.create(path, c.buffer)) << c.name;
        std::vector<uint8_t> expected;
        unsigned seed = 0;
        for (std::size_t size : c.pieces) {
            // The position must count bytes that are still buffered, not just those already on
            // disk.
            EXPECT_EQ(file.position(), expected.size()) << c.name;
            const auto piece = pattern(size, ++seed);
            ASSERT_TRUE(file.write(piece.data(), piece.size())) << c.name;
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        // A patch over the start, with bytes still buffered behind it.
        const auto patch = pattern(16, 99);
        // The patch at 0 comes while later bytes may still be buffered. The following tail write
        // must still land at the end of the file, not after the patch.
        ASSERT_TRUE(file.writeAt(0, patch.data(), patch.size())) << c.name;
        std::copy(patch.begin(), patch.end(), expected.begin());
        const auto tail = pattern(7, 77);
        ASSERT_TRUE(file.write(tail.data(), tail.size()));
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(file.position(), expected.size());
        ASSERT_TRUE(file.close()) << c.name;
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(cinetest::read_file(path), expected) << c.name;
    }
}

TEST(CineOutputFile, AFailedWriteIsReportedAndSticks) {
    // /dev/full opens for writing, but every write to it fails for lack of space.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    cine::OutputFile file;
    ASSERT_TRUE(file.create("/dev/full", 64));
    const auto small = pattern(40, 1);
    EXPECT_TRUE(file.write(small.data(), small.size()));   // buffered
    // The first 40 bytes fit in the 64-byte buffer; another 40 would not, so a flush is needed,
    // and the flush fails.
    EXPECT_FALSE(file.write(small.data(), small.size()));  // needs a flush: no space
    // The failure sticks: even a 1-byte write that would fit is refused, as are patches and close.
    EXPECT_FALSE(file.write(small.data(), 1));
    EXPECT_FALSE(file.writeAt(0, small.data(), 1));
    EXPECT_FALSE(file.close());
}

TEST(CineOutputFile, CloseReportsBufferedBytesThatCannotBeWritten) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    cine::OutputFile file;
    ASSERT_TRUE(file.create("/dev/full", 4096));
    const auto small = pattern(100, 2);
    EXPECT_TRUE(file.write(small.data(), small.size()));
    // The 100 bytes fit in the buffer, so the only chance to report the failure is at close.
    EXPECT_FALSE(file.close());
}

TEST(CineOutputFile, CreateFailsInAMissingFolder) {
    TempDir dir("cine-output-missing");
    cine::OutputFile file;
    // A missing parent folder is not created. After the failed create, the object stays closed,
    // and write and close both fail.
    EXPECT_FALSE(file.create(dir.file("no/such/file"), 4096));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.write("x", 1));
    EXPECT_FALSE(file.close());
}

}  // namespace
