// File names proposed for takes: numbering and the safe form of device-given names.
#include "link/take_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "link/catalogue.h"

namespace {

struct NameCase {
    const char* label;
    std::string name;  // the take's "name" value as the station sent it
    int takeNumber;
    std::string fileName;
};

class TakeFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TakeFileName, IsSafeAndNumbered) {
    const NameCase& c = GetParam();
    char out[256];
    std::memset(out, 'z', sizeof out);
    make_take_file_name(c.name, c.takeNumber, out, sizeof out);
    EXPECT_EQ(std::string(out), c.fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, TakeFileName,
    ::testing::Values(NameCase{"first_take", "Crash", 1, "Crash_Take01.cine"},
                      NameCase{"eleventh_take", "Crash", 11, "Crash_Take11.cine"},
                      NameCase{"hundredth_take", "Crash", 100, "Crash_Take100.cine"},
                      NameCase{"empty_name", "", 3, "Phantom_Take03.cine"},
                      NameCase{"ordinary_name_kept", "Balloon pop #2 (v1.5) é", 2,
                               "Balloon pop #2 (v1.5) é_Take02.cine"},
                      NameCase{"inner_dots_kept", "a.b..c.", 1, "a.b..c._Take01.cine"},
                      NameCase{"slash", "../../etc/passwd", 1, "_.._etc_passwd_Take01.cine"},
                      NameCase{"backslash", "..\\win", 1, "_win_Take01.cine"},
                      NameCase{"leading_dot", ".hidden", 1, "hidden_Take01.cine"},
                      NameCase{"only_dots", "..", 1, "Phantom_Take01.cine"},
                      NameCase{"single_dot", ".", 4, "Phantom_Take04.cine"},
                      NameCase{"control_characters",
                               "a\tb\x01"
                               "c\x7f"
                               "d\x1b[2J",
                               1, "abcd[2J_Take01.cine"},
                      NameCase{"nul_inside", std::string("ab\0cd", 5), 1, "abcd_Take01.cine"},
                      NameCase{"only_control", std::string("\r\n\0", 3), 1, "Phantom_Take01.cine"},
                      NameCase{"dots_after_control", std::string("\x01..x", 4), 1,
                               "x_Take01.cine"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TakeFileName, LongNameKeepsSuffixAndWholeCharacters) {
    // 200 two-byte characters: the name must be shortened without splitting one.
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "é";
    char out[256];
    make_take_file_name(name, 7, out, sizeof out);
    const std::string file = out;
    ASSERT_LE(file.size(), 255u);
    const std::string suffix = "_Take07.cine";
    ASSERT_GT(file.size(), suffix.size());
    EXPECT_EQ(file.substr(file.size() - suffix.size()), suffix);
    const std::string base = file.substr(0, file.size() - suffix.size());
    EXPECT_EQ(base.size() % 2, 0u);
    EXPECT_EQ(base, name.substr(0, base.size()));
}

// Whatever the station calls a take, its file name leaves room for what front ends add:
// "_N" for a name already taken, then ".verify-failed" (or ".N.part" and its checkpoint
// ".N.part.resume" while it is written).
TEST(TakeFileName, LongNamesLeaveRoomForEverySuffix) {
    std::string utf8;  // 280 bytes of two- and three-byte characters
    while (utf8.size() < 280)
        utf8 += utf8.size() % 5 == 0 ? "\xe2\x82\xac" : "\xc3\xa9";  // euro sign, e acute
    for (const std::string& name : {std::string(255, 'n'), std::string(300, 'n'), utf8}) {
        SCOPED_TRACE(name.size());
        char out[256];
        make_take_file_name(name, 12, out, sizeof out);
        const std::string file = out;
        EXPECT_LE(file.size(), kMaxTakeFileName);
        EXPECT_EQ(file.substr(file.size() - 12), "_Take12.cine");
        const std::string base = file.substr(0, file.size() - 12);
        EXPECT_EQ(base, name.substr(0, base.size()));  // whole characters only
        EXPECT_TRUE(base.size() == name.size() ||
                    (static_cast<unsigned char>(name[base.size()]) & 0xC0) != 0x80);
        const std::string longest = file.substr(0, file.size() - 5) + "_99999" + ".cine" +
                                    ".99.part.resume";  // or ".verify-failed"
        EXPECT_LE(longest.size(), static_cast<size_t>(NAME_MAX));
    }
}

// Bytes that are not UTF-8 are replaced before the name is used anywhere, so the file,
// the offload record and the hash list all carry the same, valid name.
TEST(TakeFileName, InvalidUtf8IsReplaced) {
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"Caf\xe9", "Caf" + fffd},                         // Latin-1 byte
        {"a\xff\xfe" "b", "a" + fffd + fffd + "b"},           // never valid
        {"\xc0\xaf", fffd + fffd},                         // overlong '/'
        {"\xed\xa0\x80", fffd + fffd + fffd},              // surrogate
        {"x\xef\xbf\xbf", "x" + fffd + fffd + fffd},        // noncharacter U+FFFF
        {"cut \xe2\x82", "cut " + fffd + fffd},             // sequence cut short
        {"ok \xe2\x82\xac", "ok \xe2\x82\xac"},                // valid: unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_take_name(c.name), c.safe);
        char out[256];
        make_take_file_name(c.name, 1, out, sizeof out);
        EXPECT_EQ(std::string(out), c.safe + "_Take01.cine");
    }
}

TEST(TakeFileName, SmallBufferIsTerminated) {
    char out[8];
    make_take_file_name("Crash", 1, out, sizeof out);
    EXPECT_EQ(std::string(out), "_Take01");
}

TEST(TakeNumber, FromPh16Name) {
    EXPECT_EQ(take_number_of("fc0"), 0);
    EXPECT_EQ(take_number_of("fc3"), 3);
    EXPECT_EQ(take_number_of("fc117"), 117);
    EXPECT_EQ(take_number_of("fc"), -1);
    EXPECT_EQ(take_number_of("fcx"), -1);
    EXPECT_EQ(take_number_of("3"), -1);
    EXPECT_EQ(take_number_of(""), -1);
}

}  // namespace
