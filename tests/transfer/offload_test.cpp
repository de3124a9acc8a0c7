// Verified offloads against the simulated station: one stream into two folders, checksums
// of the finished files, read-back failures planted on the storage, a destination that
// cannot be written while the other can, stops during the transfer and the read-back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "PhantomBridge.h"
#include "cine/checksum.h"
#include "transfer_support.h"

namespace {

using transfertest::ConfiguredStation;
using transfertest::expect_file_matches_take;
using transfertest::file_exists;
using transfertest::read_file;
using transfertest::take_section;

std::string g_damageUnder;  // the storage fault hook damages files under this folder
int g_verifyReports = 0;

void damage_file(const char* path) {
    if (g_damageUnder.empty() || std::string(path).rfind(g_damageUnder, 0) != 0) return;
    transfertest::turn_a_bit_over(path);
}

void count_verify(int32_t) {
    ++g_verifyReports;
}

std::string hash_of(const std::string& path, cine::HashKind kind) {
    std::string hex, error;
    EXPECT_TRUE(cine::checksum_file(path, kind, false, hex, error)) << error;
    return hex;
}

class Offload : public testing::Test {
  protected:
    static void SetUpTestSuite() { setenv("REELBAY_INTERFACES", "", 1); }
    void SetUp() override {
        g_damageUnder.clear();
        g_verifyReports = 0;
        phantom_test_set_storage_fault(damage_file);
        a_ = testsupport::make_temp_dir("offload-a");
        b_ = testsupport::make_temp_dir("offload-b");
    }
    void TearDown() override { phantom_test_set_storage_fault(nullptr); }

    std::string a_, b_;
};

// Two folders from one stream, for each checksum: identical files, the reported checksum
// is that of the finished files, both read back.
TEST_F(Offload, TwoDestinationsEveryHash) {
    ConfiguredStation station(take_section("Both", "128 x 64", -5, 40));
    const struct {
        int32_t code;
        cine::HashKind kind;
    } kinds[] = {{PHANTOM_HASH_XXH64, cine::HashKind::Xxh64},
                 {PHANTOM_HASH_XXH128, cine::HashKind::Xxh128},
                 {PHANTOM_HASH_MD5, cine::HashKind::Md5}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(cine::hash_name(k.kind));
        const std::string pa = a_ + "/" + cine::hash_name(k.kind) + ".cine";
        const std::string pb = b_ + "/" + cine::hash_name(k.kind) + ".cine";
        PhantomOffloadOptions options{{pa.c_str(), pb.c_str()}, k.code, 1, count_verify, nullptr};
        PhantomOffloadResult results[2];
        g_verifyReports = 0;
        ASSERT_EQ(phantom_offload_clip(0, &options, results, nullptr), 0);
        for (const auto& r : results) {
            EXPECT_EQ(r.code, 0) << r.message;
            EXPECT_EQ(r.verified, 1);
        }
        EXPECT_EQ(g_verifyReports, 2);
        EXPECT_EQ(read_file(pa), read_file(pb));
        EXPECT_EQ(std::string(results[0].hash), hash_of(pa, k.kind));
        EXPECT_EQ(std::string(results[1].hash), hash_of(pb, k.kind));
        expect_file_matches_take(pa, station.spec, 0, 12);
    }
}

// A copy that reads back differently is never reported good, is kept under a name that
// says so, and the other destination is not affected.
TEST_F(Offload, ReadBackMismatchFailsOnlyThatDestination) {
    ConfiguredStation station(take_section("Flip", "64 x 32", 0, 20));
    const struct {
        const char* name;
        bool damageA, damageB;
        bool verify;
        int32_t code;
    } cases[] = {
        {"first copy damaged", true, false, true, 0},
        {"both copies damaged", true, true, true, -9},
        {"damaged, read-back turned off: not noticed", true, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(a_);
        std::filesystem::remove_all(b_);
        std::filesystem::create_directories(a_);
        std::filesystem::create_directories(b_);
        g_damageUnder = c.damageA && c.damageB ? "/" : c.damageA ? a_ : b_;
        const std::string pa = a_ + "/take.cine", pb = b_ + "/take.cine";
        PhantomOffloadOptions options{
            {pa.c_str(), pb.c_str()}, PHANTOM_HASH_XXH64, c.verify ? 1 : 0, nullptr, nullptr};
        PhantomOffloadResult results[2];
        EXPECT_EQ(phantom_offload_clip(0, &options, results, nullptr), c.code);
        if (!c.verify) {
            EXPECT_EQ(results[0].code, 0);
            EXPECT_EQ(results[0].verified, 0);
            continue;
        }
        const bool damaged[] = {c.damageA, c.damageB};
        const std::string paths[] = {pa, pb};
        for (int i = 0; i < 2; ++i) {
            if (damaged[i]) {
                EXPECT_EQ(results[i].code, -9);
                EXPECT_EQ(results[i].verified, 0);
                EXPECT_NE(std::string(results[i].message).find("verify-failed"), std::string::npos)
                    << results[i].message;
                EXPECT_FALSE(file_exists(paths[i])) << "a bad copy under the take's own name";
                EXPECT_TRUE(file_exists(paths[i] + ".verify-failed"));
                EXPECT_FALSE(file_exists(paths[i] + ".part"));
            } else {
                EXPECT_EQ(results[i].code, 0) << results[i].message;
                EXPECT_EQ(results[i].verified, 1);
                expect_file_matches_take(paths[i], station.spec, 0, 12);
            }
        }
    }
}

// One destination cannot be written: the other still gets its verified copy.
TEST_F(Offload, FailedDestinationDoesNotStopTheOther) {
    ConfiguredStation station(take_section("Half", "64 x 32", 0, 20));
    const std::string missing = a_ + "/no-such-folder/take.cine";
    const std::string good = b_ + "/take.cine";
    PhantomOffloadOptions options{
        {missing.c_str(), good.c_str()}, PHANTOM_HASH_XXH64, 1, nullptr, nullptr};
    PhantomOffloadResult results[2];
    EXPECT_EQ(phantom_offload_clip(0, &options, results, nullptr), 0);
    EXPECT_EQ(results[0].code, -5);
    EXPECT_EQ(results[1].code, 0) << results[1].message;
    EXPECT_EQ(results[1].verified, 1);
    expect_file_matches_take(good, station.spec, 0, 12);

    // Neither can: the offload fails.
    PhantomOffloadOptions none{{missing.c_str(), nullptr}, PHANTOM_HASH_XXH64, 1, nullptr, nullptr};
    EXPECT_EQ(phantom_offload_clip(0, &none, results, nullptr), -5);
    // Bad arguments.
    PhantomOffloadOptions badHash{{good.c_str(), nullptr}, 7, 1, nullptr, nullptr};
    EXPECT_EQ(phantom_offload_clip(0, &badHash, results, nullptr), -1);
    EXPECT_EQ(phantom_offload_clip(0, nullptr, results, nullptr), -1);
}

bool g_stopSent = false;
void stop_on_first_report(float fraction, float) {
    if (!g_stopSent && fraction > 0 && fraction < 1) {
        g_stopSent = true;
        phantom_cancel_download();
    }
}

// A stop ends the offload for both destinations: -8 everywhere, nothing left behind, no
// hash list history, and the next offload runs normally.
TEST_F(Offload, StopEndsBothDestinations) {
    ConfiguredStation station(take_section("Stop", "640 x 480", 0, 39), {"--rate-limit", "1"});
    const std::string pa = a_ + "/take.cine", pb = b_ + "/take.cine";
    PhantomOffloadOptions options{
        {pa.c_str(), pb.c_str()}, PHANTOM_HASH_XXH64, 1, nullptr, nullptr};
    PhantomOffloadResult results[2];
    g_stopSent = false;
    EXPECT_EQ(phantom_offload_clip(0, &options, results, stop_on_first_report), -8);
    ASSERT_TRUE(g_stopSent);
    for (const auto& r : results) {
        EXPECT_EQ(r.code, -8);
        EXPECT_EQ(r.verified, 0);
    }
    for (const std::string& dir : {a_, b_})
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << dir;

    phantom_cancel_download();  // lands before the call: that offload only
    EXPECT_EQ(phantom_offload_clip(0, &options, results, nullptr), -8);
    ConfiguredStation quick(take_section("Quick", "64 x 32", 0, 9));
    EXPECT_EQ(phantom_offload_clip(0, &options, results, nullptr), 0);
    EXPECT_EQ(results[0].verified, 1);
    EXPECT_EQ(results[1].verified, 1);
}

// A stop sent at one point of the read-back phase: when the read-back of a destination
// begins (before its flush), or when a destination's file has been flushed and is about
// to be read (the storage hook).
using Clock = std::chrono::steady_clock;
int g_stopOnVerify = -1;      // destination whose read-back start sends the stop
std::string g_stopOnFlushOf;  // path whose flush sends the stop
Clock::time_point g_stopSentAt;

void send_stop() {
    g_stopSent = true;
    g_stopSentAt = Clock::now();
    phantom_cancel_download();
}

void stop_on_verify(int32_t destination) {
    if (!g_stopSent && destination == g_stopOnVerify) send_stop();
}

void stop_on_flush(const char* path) {
    if (!g_stopSent && !g_stopOnFlushOf.empty() && g_stopOnFlushOf == path) send_stop();
}

// A stop during a read-back ends the offload as a stop during the transfer does: -8 for
// every destination within well under two seconds, no final, part or verify-failed file
// in either folder (not even of a copy already read back), and the next offload is not
// stopped.
TEST_F(Offload, StopDuringReadBackLeavesNothing) {
    ConfiguredStation station(take_section("Check", "640 x 480", 0, 39));
    const std::string pa = a_ + "/take.cine", pb = b_ + "/take.cine";
    phantom_test_set_storage_fault(stop_on_flush);
    const struct {
        const char* name;
        bool two;
        int stopOnVerify;
        std::string stopOnFlushOf;
    } cases[] = {
        {"read-back of the only copy begins", false, 0, ""},
        {"only copy flushed, not yet read", false, -1, pa + ".part"},
        {"read-back of the first copy begins", true, 0, ""},
        {"second copy flushed, the first already read back", true, -1, pb + ".part"},
    };
    constexpr double kStopBoundSeconds = 1.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_stopSent = false;
        g_stopOnVerify = c.stopOnVerify;
        g_stopOnFlushOf = c.stopOnFlushOf;
        PhantomOffloadOptions options{{pa.c_str(), c.two ? pb.c_str() : nullptr},
                                      PHANTOM_HASH_XXH64,
                                      1,
                                      stop_on_verify,
                                      nullptr};
        PhantomOffloadResult results[2];
        EXPECT_EQ(phantom_offload_clip(0, &options, results, nullptr), -8);
        const double seconds = std::chrono::duration<double>(Clock::now() - g_stopSentAt).count();
        ASSERT_TRUE(g_stopSent) << "the read-back never reached the stop point";
        EXPECT_LT(seconds, kStopBoundSeconds);
        for (int i = 0; i < (c.two ? 2 : 1); ++i) {
            EXPECT_EQ(results[i].code, -8) << results[i].message;
            EXPECT_EQ(results[i].verified, 0);
        }
        for (const std::string& dir : {a_, b_})
            EXPECT_TRUE(std::filesystem::is_empty(dir)) << dir;
    }

    // The stops were settled with their offloads: the next one saves both copies.
    g_stopOnVerify = -1;
    g_stopOnFlushOf.clear();
    PhantomOffloadOptions options{
        {pa.c_str(), pb.c_str()}, PHANTOM_HASH_XXH64, 1, nullptr, nullptr};
    PhantomOffloadResult results[2];
    ASSERT_EQ(phantom_offload_clip(0, &options, results, nullptr), 0);
    for (const auto& r : results) {
        EXPECT_EQ(r.code, 0) << r.message;
        EXPECT_EQ(r.verified, 1);
    }
    expect_file_matches_take(pa, station.spec, 0, 12);
    expect_file_matches_take(pb, station.spec, 0, 12);
}

}  // namespace
