// File checksums: the library digests in the form hash lists use, piecewise feeding, whole
// files read back (and stopped), the C4 ids of manifests, and the writer's streamed checksum
// against the finished file.
#include "cine/checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "cine/writer.h"
#include "cine_files.h"

namespace {

using cinetest::TempDir;

TEST(Checksum, KnownDigestsAndNames) {
    const struct {
        cine::HashKind kind;
        const char* input;
        const char* hex;
    } cases[] = {
        {cine::HashKind::Xxh64, "", "ef46db3751d8e999"},
        {cine::HashKind::Xxh64, "abc", "44bc2cf5ad770999"},
        {cine::HashKind::Xxh128, "", "99aa06d3014798d86001c324468d497f"},
        {cine::HashKind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {cine::HashKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const auto& c : cases) {
        cine::Checksum sum(c.kind);
        sum.update(c.input, std::strlen(c.input));
        EXPECT_EQ(sum.hex(), c.hex) << cine::hash_name(c.kind) << " of '" << c.input << "'";
        EXPECT_EQ(cine::hash_kind_from_name(cine::hash_name(c.kind)), c.kind);
    }
    EXPECT_FALSE(cine::hash_kind_from_name("sha1"));
    EXPECT_FALSE(cine::hash_kind_from_name("XXH64"));
}

// However the bytes are cut into pieces, and after a reset, the digest is the same.
TEST(Checksum, PiecesAndResetGiveTheWholeDigest) {
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + i / 977);
    for (auto kind : {cine::HashKind::Xxh64, cine::HashKind::Xxh128, cine::HashKind::Md5}) {
        cine::Checksum whole(kind);
        whole.update(data.data(), data.size());
        cine::Checksum pieces(kind);
        pieces.update("junk", 4);
        pieces.reset();
        for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 7)
            pieces.update(data.data() + at, std::min(step, data.size() - at));
        EXPECT_EQ(pieces.hex(), whole.hex()) << cine::hash_name(kind);
        EXPECT_EQ(pieces.hex(), pieces.hex()) << "reading the digest must not change it";
    }
}

TEST(Checksum, FilesReadBackWithAndWithoutTheCache) {
    TempDir dir("checksum-file");
    const std::string path = dir.file("data.bin");
    std::string data(9 * 1024 * 1024 + 17, 'x');  // more than one read
    data[12345] = 'y';
    std::ofstream(path, std::ios::binary) << data;
    for (bool dropCache : {false, true}) {
        cine::Checksum expected(cine::HashKind::Xxh128);
        expected.update(data.data(), data.size());
        std::string hex, error;
        ASSERT_TRUE(cine::checksum_file(path, cine::HashKind::Xxh128, dropCache, hex, error))
            << error;
        EXPECT_EQ(hex, expected.hex());
    }
    std::string hex, error;
    EXPECT_FALSE(cine::checksum_file(dir.file("none"), cine::HashKind::Xxh64, true, hex, error));
    EXPECT_NE(error.find("none"), std::string::npos) << error;
}

int g_stopChecks = 0;
int g_stopAfter = 0;  // the check that answers true first
bool stop_after_some_checks() {
    return ++g_stopChecks >= g_stopAfter;
}

// A file read can be stopped before it starts and between any two reads; a stop that
// never comes changes nothing.
TEST(Checksum, FileReadsStopBetweenReads) {
    TempDir dir("checksum-stop");
    const std::string path = dir.file("data.bin");
    const std::string data(9 * 1024 * 1024 + 17, 'z');  // three reads
    std::ofstream(path, std::ios::binary) << data;
    cine::Checksum expected(cine::HashKind::Xxh64);
    expected.update(data.data(), data.size());
    const struct {
        int stopAfter;
        cine::FileHashEnd end;
        int checks;  // the stop checks made
    } cases[] = {
        {1, cine::FileHashEnd::Stopped, 1},  // before the file is opened
        {2, cine::FileHashEnd::Stopped, 2},  // before the first read
        {3, cine::FileHashEnd::Stopped, 3},  // between the first and the second read
        {1000, cine::FileHashEnd::Done, 5},  // before each of 3 reads and the end-of-file one
    };
    for (bool dropCache : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "stop at check " << c.stopAfter
                                            << (dropCache ? ", from the drive" : ""));
            g_stopChecks = 0;
            g_stopAfter = c.stopAfter;
            cine::FileReadOptions options;
            options.dropCache = dropCache;
            options.stop = stop_after_some_checks;
            std::string hex, error;
            EXPECT_EQ(cine::hash_file(path, cine::HashKind::Xxh64, options, hex, error), c.end)
                << error;
            EXPECT_EQ(g_stopChecks, c.checks);
            EXPECT_EQ(hex, c.end == cine::FileHashEnd::Done ? expected.hex() : "");
        }
    }
}

TEST(Checksum, C4Ids) {
    // The id of no bytes, as published with the C4 format.
    EXPECT_EQ(cine::c4_id("", 0),
              "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75G"
              "EmTc1sFT");
    const std::string a = cine::c4_id("manifest", 8);
    EXPECT_EQ(a.size(), 90u);
    EXPECT_EQ(a.substr(0, 2), "c4");
    EXPECT_NE(a, cine::c4_id("manifesT", 8));
}

// The checksum the writer streams equals the checksum of the finished file, although the
// tables at the front are patched at the end.
struct StreamCase {
    const char* name;
    uint32_t count;
    bool cameraTimes;
    int wrongStampAt;  // -1: every frame arrives with the stamp given up front
    bool stampsGiven;
};

TEST(WriterStream, StreamedChecksumIsTheFinishedFile) {
    const StreamCase cases[] = {
        {"one frame, camera times", 1, true, -1, true},
        {"many frames, camera times", 37, true, -1, true},
        {"many frames, synthesised times", 37, false, -1, true},
        {"a frame's time differs from the one given", 9, true, 4, true},
        {"no stamps given", 9, true, -1, false},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("writer-stream");
        const std::string path = dir.file("take.cine");
        cine::Setup setup = cinetest::small_setup(64, 8);
        const cinetest::Take take{.first = -3, .count = c.count, .cameraTimes = c.cameraTimes};
        setup.firstImage = take.first;
        setup.imageCount = take.count;

        std::vector<cine::FrameStamp> stamps;
        for (uint32_t i = 0; i < take.count; ++i) {
            const int64_t frame = int64_t{take.first} + i;
            const auto t = cine::synthesized_frame_time(take.triggerSecs, take.triggerMicros,
                                                        setup.frameRate, frame);
            stamps.push_back({t.secs, t.frac, c.cameraTimes ? cinetest::exposure_word(frame) : 0});
        }
        std::vector<cine::FrameStamp> sent = stamps;
        if (c.wrongStampAt >= 0) sent[static_cast<std::size_t>(c.wrongStampAt)].frac += 1;
        if (!c.stampsGiven) stamps.clear();

        cine::Checksum streamed(cine::HashKind::Xxh64);
        cine::Writer w;
        w.streamTo([&](const uint8_t* p, std::size_t n) { streamed.update(p, n); }, stamps);
        ASSERT_TRUE(w.open(path, setup, take.first, take.count, take.triggerSecs,
                           cine::trigger_fraction(take.triggerMicros), true, c.cameraTimes));
        for (uint32_t i = 0; i < take.count; ++i) {
            const auto bytes = cinetest::frame_bytes(take.first + i, w.imageSize());
            ASSERT_TRUE(w.append(bytes.data(), sent[i].secs, sent[i].frac, sent[i].exposure));
        }
        ASSERT_TRUE(w.finish());

        std::string onDisk, error;
        ASSERT_TRUE(cine::checksum_file(path, cine::HashKind::Xxh64, false, onDisk, error));
        const bool expectMatch = c.wrongStampAt < 0 && c.stampsGiven;
        EXPECT_EQ(w.streamedAsFinished(), expectMatch);
        if (expectMatch) {
            EXPECT_EQ(streamed.hex(), onDisk);
        }
        // The file holds what was appended, whatever was given up front.
        const auto f = cinetest::read_file(path);
        if (c.wrongStampAt >= 0) {
            const std::size_t at = w.timeOffset() + 8 * static_cast<std::size_t>(c.wrongStampAt);
            EXPECT_EQ(cinetest::at<uint32_t>(f, at),
                      sent[static_cast<std::size_t>(c.wrongStampAt)].frac);
        }
    }
}

}  // namespace
