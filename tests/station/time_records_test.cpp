// The "time" records the station writes, read back with the client's own conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "time_records.h"
#include "transfer/frame_time.h"

namespace {

using station::FrameStamp;

TEST(StationTimeRecords, YearStartIsFirstOfJanuaryUtc) {
    struct Case {
        int64_t secs, expected;
    } cases[] = {
        {1714055527, 1704067200},  // 2024-04-25 -> 2024-01-01
        {1704067200, 1704067200},  // the first second of a year
        {1704067199, 1672531200},  // the last second of 2023
        {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(station::year_start(c.secs), c.expected) << c.secs;
}

TEST(StationTimeRecords, LayoutOfAnEightByteRecord) {
    // 12345.67 s into the year plus 10000 µs in the 10 ms unit, 500 µs exposure.
    const int64_t year = 1704067200;
    FrameStamp stamp;
    stamp.secs = year + 12345;
    stamp.subUnits = 680000LL * 65536;
    stamp.exposureUnits = 500LL * 65536;
    uint8_t r[8];
    station::encode_time_record(stamp, 0, year, 8, r);
    const uint8_t expected[8] = {0x00, 0x12, 0xD6, 0x88, 0x01, 0xF4, 0x00, 0x00};
    // T = 1234568 (12345.68 s in 10 ms units); within the unit 0 µs.
    EXPECT_EQ(std::vector<uint8_t>(r, r + 8), std::vector<uint8_t>(expected, expected + 8));

    stamp.subUnits = 679999LL * 65536 + 1234;  // 9999 µs into the 10 ms unit, plus a bit
    uint8_t r12[12];
    station::encode_time_record(stamp, 0, year, 12, r12);
    EXPECT_EQ((r12[0] << 24) | (r12[1] << 16) | (r12[2] << 8) | r12[3], 1234567);
    EXPECT_EQ((r12[6] << 8) | r12[7], 9999 << 2);
    EXPECT_EQ((r12[10] << 8) | r12[11], 1234);
}

TEST(StationTimeRecords, ClientReadsBackTriggerPlusFrameOverRate) {
    const station::TakeSpec take = station::default_station_spec().takes[0];
    const uint32_t year = trigger_year_start(static_cast<uint32_t>(take.triggerSecs));
    ASSERT_EQ(int64_t{year}, station::year_start(take.triggerSecs));
    for (const int size : {8, 12, 28}) {
        for (const int64_t frame :
             {take.firstFrame, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{37}, take.lastFrame}) {
            SCOPED_TRACE("size " + std::to_string(size) + " frame " + std::to_string(frame));
            uint8_t record[28];
            station::encode_time_record(station::scene_frame_stamp(take, frame), frame, year, size,
                                        record);
            const FrameTime t = convert_time_record(record, size, year);
            const long double wanted = take.triggerSecs + take.triggerFracUs / 1e6L +
                                       static_cast<long double>(frame) / take.rate;
            const long double got = t.secs + t.frac / 4294967296.0L;
            // 8-byte records hold whole microseconds; 12 and 28 hold 1/65536 µs.
            EXPECT_NEAR(static_cast<double>(got - wanted), 0.0, size == 8 ? 1.1e-6 : 1e-8);
            const double exposureNs = t.exposure * 1e9 / 4294967296.0;
            EXPECT_NEAR(exposureNs, static_cast<double>(take.exposureNs), 1.0);
            if (size == 28) {
                EXPECT_EQ(int32_t((record[12] << 24) | (record[13] << 16) | (record[14] << 8) |
                                  record[15]),
                          frame);
            }
        }
    }
}

TEST(StationTimeRecords, TimesBeforeTheYearAreZero) {
    FrameStamp stamp;
    stamp.secs = 1704067199;  // one second before the year the record counts from
    uint8_t r[12];
    station::encode_time_record(stamp, 0, 1704067200, 12, r);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r[i], 0);
}

TEST(StationTimeRecords, CineWordsConvert) {
    // Half a second and 1 ms of exposure, in 2^-32 s.
    const FrameStamp s = station::stamp_from_cine_words(1714055527, 0x80000000u, 4294967u);
    EXPECT_EQ(s.secs, 1714055527);
    EXPECT_EQ(s.subUnits, 500000LL * 65536);
    EXPECT_NEAR(static_cast<double>(s.exposureUnits) / 65536.0, 1000.0, 0.001);
}

}  // namespace
