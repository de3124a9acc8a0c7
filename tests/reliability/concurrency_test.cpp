// Callers on several threads at once, as the application's queues make them: a download
// with stop requests raised from another thread, and thumbnails, player reads and
// catalogue refreshes competing for the station while downloads run. Every call ends with
// one of its codes, finished files are exact, stopped ones leave nothing. Built for
// ThreadSanitizer by scripts/tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PhantomBridge.h"
#include "link/interfaces.h"
#include "link/station_state.h"
#include "transfer/transfer_support.h"

namespace {

using transfertest::ConfiguredStation;
using transfertest::expect_file_matches_take;
using transfertest::file_exists;
using transfertest::take_section;

std::atomic<int> g_reportCount{0};

void count_progress(float, float) {
    g_reportCount.fetch_add(1, std::memory_order_relaxed);
}

TEST(Concurrency, StopRequestsFromAnotherThread) {
    // 40 frames of 320 x 200 (80000 bytes) at 4 MB/s: under a second per take, long
    // enough for stops to land in every phase.
    ConfiguredStation station(take_section("Race", "320 x 200", -8, 31), {"--rate-limit", "4"});
    const std::string dir = testsupport::make_temp_dir("cancel-race");
    int completed = 0, stopped = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = dir + "/take" + std::to_string(round) + ".cine";
        std::atomic<bool> running{true};
        // Stops at a different moment each round; round 0 never stops.
        std::thread stopper([&running, round] {
            if (round == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(60 * round));
            while (running) {
                phantom_cancel_download();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const int code = phantom_download_clip(0, path.c_str(), count_progress);
        running = false;
        stopper.join();
        ASSERT_TRUE(code == 0 || code == -8) << code;
        EXPECT_FALSE(file_exists(path + ".part"));
        if (code == 0) {
            ++completed;
            expect_file_matches_take(path, station.spec, 0, 12);
        } else {
            ++stopped;
            EXPECT_FALSE(file_exists(path));
        }
    }
    EXPECT_GE(completed, 1);
    EXPECT_GE(stopped, 1);
}

TEST(Concurrency, ThumbnailsPlayerAndRefreshesWhileDownloading) {
    ConfiguredStation station(
        take_section("One", "256 x 128", 0, 47) + take_section("Two", "128 x 96", -10, 29),
        {"--rate-limit", "8"});
    ASSERT_EQ(station.takes, 2);
    const std::string dir = testsupport::make_temp_dir("shared-station");
    std::atomic<bool> downloading{true};
    std::vector<int> downloads;
    std::atomic<int> thumbnails{0}, thumbnailFailures{0};
    std::atomic<int> pictures{0}, playerFailures{0};
    std::atomic<int> refreshes{0};

    // Downloads one take after another until every other caller got through at least once.
    // The camera lock makes no promise of fairness, so a short pause between takes (as the
    // application has between clips) lets the waiting callers in.
    std::thread downloader([&] {
        for (int k = 0; k < 40; ++k) {
            const std::string path = dir + "/take" + std::to_string(k) + ".cine";
            downloads.push_back(phantom_download_clip(k % 2, path.c_str(), count_progress));
            if (k >= 2 && thumbnails > 0 && pictures > 0 && refreshes > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        downloading = false;
    });

    std::thread thumbnailer([&] {
        std::vector<uint8_t> out(320 * 320 * 4);
        for (int i = 0; downloading; ++i) {
            uint32_t w = 0, h = 0;
            const int code = phantom_get_thumbnail(i % 2, 320, out.data(),
                                                   static_cast<int32_t>(out.size()), &w, &h);
            // -1 only while a refresh had emptied the catalogue; never a transfer error.
            if (code == 0) {
                ++thumbnails;
            } else if (code != -1) {
                ++thumbnailFailures;
            }
        }
    });

    std::thread player([&] {
        std::vector<uint8_t> out;
        while (downloading) {
            uint32_t w = 0, h = 0;
            if (phantom_player_open(1, &w, &h) != 0) continue;
            out.resize(static_cast<size_t>(w) * h * 4 * 2);
            for (int64_t f = -10; f < 30 && downloading; f += 7) {
                const int n =
                    phantom_player_read(f, 2, out.data(), static_cast<int64_t>(out.size()));
                if (n > 0) {
                    pictures += n;
                } else if (n < 0) {
                    ++playerFailures;  // the player stays open: nothing may fail here
                }
            }
            phantom_player_close();
        }
    });

    std::thread refresher([&] {
        while (downloading) {
            const int n = phantom_refresh_clips();
            EXPECT_EQ(n, 2);
            ++refreshes;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });

    downloader.join();
    thumbnailer.join();
    player.join();
    refresher.join();

    ASSERT_GE(downloads.size(), 3u);
    for (size_t k = 0; k < downloads.size(); ++k) {
        EXPECT_EQ(downloads[k], 0) << "download " << k;
        expect_file_matches_take(dir + "/take" + std::to_string(k) + ".cine", station.spec,
                                 static_cast<int>(k % 2), 12);
    }
    EXPECT_GT(thumbnails, 0);
    EXPECT_EQ(thumbnailFailures, 0);
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(playerFailures, 0);
    EXPECT_GT(g_reportCount, 0);
}

// The copy-out calls, the station summary and the station state read on other threads
// while refreshes replace the catalogue and a search records the station (as discovery does,
// through the same setters): every read sees a whole record, old or new, never a torn one.
TEST(Concurrency, CopyOutsAndStationStateWhileRefreshing) {
    ConfiguredStation station(take_section("Alpha", "256 x 128", 0, 47) +
                              take_section("Beta", "128 x 96", -10, 29));
    ASSERT_EQ(station.takes, 2);
    const std::string address = station.process->address();
    const std::string dir = testsupport::make_temp_dir("copy-outs");
    std::atomic<bool> running{true};
    std::atomic<int> refreshes{0}, reads{0}, torn{0};

    std::thread refresher([&] {
        for (int i = 0; i < 40; ++i) {
            if (phantom_refresh_clips() == 2) ++refreshes;
        }
        running = false;
    });
    std::thread searcher([&] {
        // What a search writes when it finds the station again.
        for (int i = 0; running; ++i) {
            set_station_ip(address.c_str());
            set_last_interface(i % 2 ? "lo" : "");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread downloader([&] {
        // Reads the station's address to open its session while the search writes it.
        for (int k = 0; running && k < 10; ++k) {
            const int code = phantom_download_clip(k % 2, (dir + "/t.cine").c_str(), nullptr);
            if (code != 0 && code != -1) ++torn;  // -1: the catalogue was being replaced
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        readers.emplace_back([&] {
            while (running) {
                for (int i = 0; i < 2; ++i) {
                    PhantomClipInfo info{};
                    PhantomClipDetails d{};
                    if (phantom_get_clip_info(i, &info) == 0) {
                        const char* want = i == 0 ? "Alpha_Take01.cine" : "Beta_Take02.cine";
                        if (std::strcmp(info.fileName, want) != 0 || info.index != i) ++torn;
                    }
                    if (phantom_get_clip_details(i, &d) == 0) {
                        if (d.width != (i == 0 ? 256u : 128u)) ++torn;
                    }
                }
                PhantomStationInfo s{};
                if (phantom_get_station_info(&s) != 0 || s.takes != 2) ++torn;
                const std::string iface = phantom_last_interface();
                if (iface != "" && iface != "lo") ++torn;
                (void)interface_for_station();
                ++reads;
            }
        });
    }
    refresher.join();
    searcher.join();
    downloader.join();
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(refreshes, 40);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
}

}  // namespace
