// Reading a take's look over a real PH16 connection: white balance, matrix, tone, gamma.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "image/look.h"
#include "link/ph16.h"
#include "link/script_server.h"
#include "support/station_process.h"

namespace {

using Settings = std::map<std::string, std::string>;  // ".adj." leaf -> reply line

// A peer answering "get fc3.adj.NAME" from settings; a missing name gets the station's
// error answer. A value of "<ERR>" forces the error answer too.
struct LookPeer {
    // The server listens on the next loopback address with port 0; the lambda holds its own copy
    // of settings. rfind(head, 0) == 0 is a prefix test, so any other command gets "ERR unknown".
    explicit LookPeer(Settings settings)
        : server(testsupport::next_loopback_address(), 0, [settings](const std::string& cmd) {
              const std::string head = "get fc3.adj.";
              linktest::ScriptReply reply;
              if (cmd.rfind(head, 0) != 0) return linktest::ScriptReply{"ERR unknown\n"};
              const std::string name = cmd.substr(head.size());
              const auto it = settings.find(name);
              if (it == settings.end() || it->second == "<ERR>") {
                  reply.bytes = "ERR no such leaf\n";
              } else {
                  // A known leaf answers as "name : value", e.g. "wbred : 1.42".
                  reply.bytes = name + " : " + it->second + "\n";
              }
              return reply;
          }) {}

    // Each call opens a fresh connection, builds a default Look for take "fc3" from the peer's
    // answers, and closes the socket.
    Look read() {
        Look look;
        const int sock = tcp_connect(server.address().c_str(), server.port(), 5);
        EXPECT_GE(sock, 0);
        build_look(sock, "fc3", look);
        close(sock);
        return look;
    }

    // The ".adj." names asked for, in order.
    std::vector<std::string> asked() const {
        std::vector<std::string> names;
        // Keeps the text after the last dot, so "get fc3.adj.wbred" becomes "wbred".
        for (const auto& c : server.commands())
            names.push_back(c.substr(c.rfind('.') + 1));
        return names;
    }

    linktest::ScriptServer server;
};

// An error reply, zero, a negative value, empty text, a word or nan all leave the gain at 1;
// "0.25x" gives 0.25, so a leading number is used and trailing text is ignored.
TEST(BuildLook, WhiteBalanceFallsBackToOne) {
    struct Case {
        const char* reply;
        float expect;
    } cases[] = {
        {"<ERR>", 1.0f}, {"0", 1.0f},     {"-1.5", 1.0f},   {"", 1.0f},
        {"abc", 1.0f},   {"1.42", 1.42f}, {"0.25x", 0.25f}, {"nan", 1.0f},
    };
    for (const Case& c : cases) {
        LookPeer peer(Settings{{"wbred", c.reply}, {"wbblue", c.reply}});
        const Look look = peer.read();
        EXPECT_FLOAT_EQ(look.wbRed, c.expect) << "wbred \"" << c.reply << "\"";
        EXPECT_FLOAT_EQ(look.wbBlue, c.expect) << "wbblue \"" << c.reply << "\"";
    }
}

// A colour matrix is used only when cmatrix yields nine numbers: leading words are skipped, a word
// among the numbers stops it, and a tenth number is ignored. The "matrix" setting is asked only
// after nine numbers are found, and only exactly "0" turns the matrix off ("00", empty and an
// error reply keep it on).
TEST(BuildLook, MatrixRules) {
    const std::string nine = "1.5 -0.25 -0.25 -0.125 1.25 -0.125 0 -0.5 1.5";
    struct Case {
        const char* what;
        std::string cmatrix;
        const char* matrix;  // nullptr: not answered (error reply)
        bool used;
        bool matrixAsked;
    } cases[] = {
        {"eight numbers", "1 0 0 0 1 0 0 0", "1", false, false},
        {"nine numbers, matrix 0", nine, "0", false, true},
        {"nine numbers, matrix 00", nine, "00", true, true},
        {"nine numbers, matrix empty", nine, "", true, true},
        {"nine numbers, matrix error reply", nine, nullptr, true, true},
        {"nine numbers after a word, tabs", "m:\t" + nine, "1", true, true},
        {"ten numbers: the tenth is ignored", nine + " 7", "1", true, true},
        {"a word inside stops the numbers", "1 0 0 x 0 1 0 0 0 1", "1", false, false},
        {"no cmatrix", "<ERR>", "1", false, false},
    };
    for (const Case& c : cases) {
        Settings s = {{"cmatrix", c.cmatrix}};
        // A null matrix leaves the leaf out, so the peer answers it with an error.
        if (c.matrix) s["matrix"] = c.matrix;
        LookPeer peer(s);
        const Look look = peer.read();
        EXPECT_EQ(look.useMatrix, c.used) << c.what;
        const std::vector<std::string> asked = peer.asked();
        const bool matrixAsked = std::find(asked.begin(), asked.end(), "matrix") != asked.end();
        EXPECT_EQ(matrixAsked, c.matrixAsked) << c.what;
        // When the matrix is not used, the Look keeps the identity matrix.
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const float parsed[9] = {1.5f, -0.25f, -0.25f, -0.125f, 1.25f, -0.125f, 0, -0.5f, 1.5f};
        for (int i = 0; i < 9; ++i) {
            EXPECT_FLOAT_EQ(look.matrix[i], c.used ? parsed[i] : identity[i]) << c.what << i;
        }
    }
}

// "matrix" appears in the list only because cmatrix gives nine numbers.
TEST(BuildLook, ReadsTheSettingsInOrder) {
    LookPeer peer(Settings{{"cmatrix", "1 0 0 0 1 0 0 0 1"}});
    peer.read();
    EXPECT_EQ(peer.asked(),
              (std::vector<std::string>{"wbred", "wbblue", "cmatrix", "matrix", "tone", "gamma"}));
}

// The tone table has 4096 entries, always starting at 0 and ending at 255. One tone pair (0.5,
// 0.8) makes a curve that replaces gamma: index 2048 gives 204, about 0.8 of 255, and 1024 gives
// 102. Gamma 0.05 and a missing gamma give the same table as 2.2. Gamma 1 maps 2048 to 128. Tone
// text with no pair of numbers falls back to gamma.
TEST(BuildLook, ToneTables) {
    struct Entry {
        int index;
        int value;
    };
    struct Case {
        const char* what;
        Settings settings;
        std::vector<Entry> entries;
    } cases[] = {
        {"one pair: the curve replaces gamma",
         {{"tone", "0.5 0.8"}, {"gamma", "1.0"}},
         {{1024, 102}, {2048, 204}, {3000, 228}}},
        {"leading words and an unpaired number",
         {{"tone", "Curve name 0.5 0.8 0.9"}},
         {{1024, 102}, {2048, 204}, {3000, 228}}},
        {"gamma 2.2", {{"gamma", "2.2"}}, {{1, 6}, {256, 72}, {2048, 186}}},
        {"gamma 0.05", {{"gamma", "0.05"}}, {{1, 6}, {256, 72}, {2048, 186}}},
        {"no gamma", {}, {{1, 6}, {256, 72}, {2048, 186}}},
        {"gamma 1", {{"gamma", "1"}}, {{1, 0}, {2, 0}, {3, 0}, {2048, 128}}},
        {"tone without a point falls to gamma",
         {{"tone", "linear"}, {"gamma", "1"}},
         {{2048, 128}}},
    };
    for (const Case& c : cases) {
        LookPeer peer(c.settings);
        const Look look = peer.read();
        EXPECT_EQ(look.toneLut[0], 0) << c.what;
        EXPECT_EQ(look.toneLut[4095], 255) << c.what;
        for (const Entry& e : c.entries) {
            EXPECT_EQ(look.toneLut[e.index], e.value) << c.what << " [" << e.index << "]";
        }
        // ASSERT stops at the first decrease, so a broken table reports once rather than thousands
        // of times.
        for (int i = 1; i < 4096; ++i)
            ASSERT_LE(look.toneLut[i - 1], look.toneLut[i]) << c.what;
    }
}

TEST(BuildLook, CurvesOutsideTheUnitRangeAreClamped) {
    struct Case {
        const char* tone;
        int index;
        int value;
    } cases[] = {
        {"0.5 1.7", 2048, 255},  // above 1
        {"0.5 -0.3", 2048, 0},   // below 0
        {"-1 -1", 4095, 255},    // a point before the origin
        {"0.5 nan", 0, 0},       // not a number: dark, never undefined
    };
    // A point above 1 or below 0 is clamped to 255 or 0, a point before the origin still ends at
    // 255, and nan gives 0 rather than an undefined value.
    for (const Case& c : cases) {
        LookPeer peer(Settings{{"tone", c.tone}});
        EXPECT_EQ(peer.read().toneLut[c.index], c.value) << c.tone;
    }
}

}  // namespace
