// Frame-time records: conversion to file words, the trigger year and reply checks.
#include "transfer/frame_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// A record of recordBytes bytes with the given big-endian fields; the rest is filler
// that must never be read.
std::vector<uint8_t> record(int recordBytes, uint32_t t, uint16_t exposureMicros,
                            uint16_t microsField, uint16_t exposureFraction,
                            uint16_t timeFraction) {
    std::vector<uint8_t> r(static_cast<size_t>(recordBytes), 0xEE);
    r[0] = t >> 24;
    r[1] = t >> 16;
    r[2] = t >> 8;
    r[3] = t;
    r[4] = exposureMicros >> 8;
    r[5] = exposureMicros;
    r[6] = microsField >> 8;
    r[7] = microsField;
    if (recordBytes >= 12) {
        r[8] = exposureFraction >> 8;
        r[9] = exposureFraction;
        r[10] = timeFraction >> 8;
        r[11] = timeFraction;
    }
    return r;
}

struct RecordCase {
    const char* name;
    int recordBytes;
    uint32_t t;
    uint16_t exposureMicros;
    uint16_t microsField;
    uint16_t exposureFraction;
    uint16_t timeFraction;
    uint32_t secsAfterYear;
    uint32_t frac;
    uint32_t exposure;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordConversion : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordConversion, GivesFileWords) {
    const RecordCase& c = GetParam();
    const uint32_t year = 1704067200;  // 2024-01-01
    const auto bytes = record(c.recordBytes, c.t, c.exposureMicros, c.microsField,
                              c.exposureFraction, c.timeFraction);
    const FrameTime ft = convert_time_record(bytes.data(), c.recordBytes, year);
    EXPECT_EQ(ft.secs, year + c.secsAfterYear);
    EXPECT_EQ(ft.frac, c.frac);
    EXPECT_EQ(ft.exposure, c.exposure);
}

// frac = (U * 2^32 + V * 2^16) / 10^6, exposure = (E * 2^16) / 10^6, with
// U = (T mod 100) * 10000 + (bytes 6-7 >> 2), E = bytes 4-5 * 65536 + bytes 8-9.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordConversion,
    testing::Values(
        // 1234567 units of 10 ms; 0x9C40 >> 2 = 10000 us; U = 680000 us; 500 us exposure.
        RecordCase{"Eight", 8, 1234567, 500, 0x9C40, 0, 0, 12345, 2920577761u, 2147483},
        // Fraction words are read from 12- and 28-byte records only.
        RecordCase{"Twelve", 12, 1234567, 500, 0x9C40, 0x8000, 0x8000, 12345, 2920579908u, 2149631},
        RecordCase{"TwentyEight", 28, 1234567, 500, 0x9C40, 0x8000, 0x8000, 12345, 2920579908u,
                   2149631},
        RecordCase{"SixteenIgnoresFractions", 16, 1234567, 500, 0x9C40, 0x8000, 0x8000, 12345,
                   2920577761u, 2147483},
        // The two low bits of bytes 6-7 are not part of the microseconds.
        RecordCase{"LowBitsIgnored", 8, 100, 0, 0x0003, 0, 0, 1, 0, 0},
        RecordCase{"Zero", 8, 0, 0, 0, 0, 0, 0, 0, 0},
        // A microseconds field above 9999 reaches into the next units: U = 99 * 10000 +
        // 16383 is past the second, which goes into the seconds word instead of wrapping
        // the fraction (a frame time a second early).
        RecordCase{"MicrosPastTheSecondCarry", 8, 99, 0, 0xFFFF, 0, 0, 1, 27414776u, 0},
        RecordCase{"MicrosPastTheSecondWithFraction", 12, 199, 0, 0x9C40, 0, 0xFFFF, 2, 4294, 0},
        // Every field at its largest (T mod 100 = 95).
        RecordCase{"Largest", 28, 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 42949672, 4150587675u,
                   281474976u}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST(FrameTimeRecords, AppendsEveryRecordInOrder) {
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < 5; ++i) {
        const auto r = record(12, 100 * i + 7, static_cast<uint16_t>(i), 0, 0, 0);
        data.insert(data.end(), r.begin(), r.end());
    }
    std::vector<FrameTime> out(1);  // existing entries stay in front
    convert_time_records(data.data(), 5, 12, 1000, out);
    ASSERT_EQ(out.size(), 6u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i + 1].secs, 1000 + i);
        EXPECT_EQ(out[i + 1].frac, static_cast<uint32_t>((uint64_t{70000} << 32) / 1000000));
        EXPECT_EQ(out[i + 1].exposure, static_cast<uint32_t>((uint64_t{i} << 32) / 1000000));
    }
}

TEST(TriggerYearStart, IsFirstOfJanuaryUtc) {
    struct Case {
        uint32_t trigger;
        uint32_t yearStart;
    };
    const Case cases[] = {
        {0, 0},                      // 1970-01-01 00:00:00
        {1704067200, 1704067200},    // 2024-01-01 00:00:00 itself
        {1710504000, 1704067200},    // 2024-03-15 12:00:00
        {1735689599, 1704067200},    // 2024-12-31 23:59:59 (leap year)
        {1735689600, 1735689600},    // 2025-01-01 00:00:00
        {951782400, 946684800},      // 2000-02-29
        {4294967295u, 4291747200u},  // 2106-02-07, the end of the unsigned range
    };
    for (const Case& c : cases)
        EXPECT_EQ(trigger_year_start(c.trigger), c.yearStart) << c.trigger;
}

TEST(TimeReply, UsableOnlyWithMatchingCountAndSaneSize) {
    struct Case {
        const char* reply;
        int64_t requested;
        int recordBytes;
    };
    const Case cases[] = {
        {"Ok! {size:8, cnt:1000}\n", 1000, 8},
        {"Ok! {size : 28, cnt : 2000}\n", 2000, 28},
        {"Ok! {size:12, cnt:500}\n", 500, 12},
        {"Ok! {size:256, cnt:1}\n", 1, 256},
        {"Ok! {size:8, cnt:999}\n", 1000, 0},   // wrong count
        {"Ok! {size:4, cnt:1000}\n", 1000, 0},  // record too small
        {"Ok! {size:257, cnt:10}\n", 10, 0},    // record larger than any time record
        {"Ok! {size:99999999999, cnt:10}\n", 10, 0},
        {"Ok! {size:-8, cnt:10}\n", 10, 0},
        {"Ok! {cnt:10}\n", 10, 0},  // no size
        {"Ok! {size:8}\n", 10, 0},  // no count
        {"ERR not available\n", 10, 0},
        {"ok! {size:8, cnt:10}\n", 10, 0},
        {"", 10, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(time_reply_record_size(c.reply, c.requested), c.recordBytes) << c.reply;
    }
}

}  // namespace
