// A saved take survives a power cut right after the download reports success: its data is
// flushed before it is moved to its final name, and the folder after. The calls are
// watched by wrapping the C library's flush and rename calls in this test program (the
// definitions here take the place of the library's for the core linked in).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "transfer_support.h"

namespace {

std::mutex g_eventsMutex;
std::vector<std::string> g_events;

void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.push_back(event);
}

std::string path_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fdatasync(int fd) {
    record("datasync " + path_of(fd));
    return real<int (*)(int)>("fdatasync")(fd);
}

extern "C" int fsync(int fd) {
    record("fsync " + path_of(fd));
    return real<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char* from, const char* to) {
    record(std::string("rename ") + from + " " + to);
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) {
    record(std::string("rename ") + from + " " + to);
    return real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
        fromDir, from, toDir, to, flags);
}

namespace {

using transfertest::ConfiguredStation;
using transfertest::take_section;

TEST(Durability, DataFlushedBeforeTheMoveAndTheFolderAfter) {
    setenv("REELBAY_INTERFACES", "", 1);
    ConfiguredStation station(take_section("Durable", "64 x 32", 0, 9));
    const std::string dir = std::filesystem::canonical(testsupport::make_temp_dir("durable"));
    const std::string target = dir + "/take.cine";
    {
        std::lock_guard<std::mutex> lock(g_eventsMutex);
        g_events.clear();
    }
    ASSERT_EQ(phantom_download_clip(0, target.c_str(), nullptr), 0);

    std::lock_guard<std::mutex> lock(g_eventsMutex);
    const auto find = [&](const std::string& event) {
        return std::find(g_events.begin(), g_events.end(), event) - g_events.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(g_events.size());
    const auto data = find("datasync " + target + ".part");
    const auto move = find("rename " + target + ".part " + target);
    const auto folder = find("fsync " + dir);
    std::string seen;
    for (const auto& e : g_events)
        seen += "\n  " + e;
    ASSERT_LT(move, end) << "no move to the final name; calls seen:" << seen;
    EXPECT_LT(data, move) << "the data was not flushed before the move; calls seen:" << seen;
    EXPECT_LT(folder, end) << "the folder was not flushed; calls seen:" << seen;
    EXPECT_GT(folder, move) << "the folder was flushed before the move; calls seen:" << seen;
}

}  // namespace
