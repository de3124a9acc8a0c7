// Interface summary text and the inventory's confinement, without any network set-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "PhantomBridge.h"
#include "link/interfaces.h"
#include "link/station_state.h"

namespace {

// Below 4,000,000,000 b/s the label is whole megabits rounded down (999,999 gives 0Mb,
// 3,999,999,999 gives 3999Mb); from there upward it is always "10G", even at 100 Gb/s.
TEST(InterfaceSpeedLabel, MegabitsBelowFourGigabitTenGAbove) {
    const struct {
        uint64_t baudrate;
        const char* label;
    } cases[] = {
        {0, "0Mb"},
        {999999, "0Mb"},
        {100000000, "100Mb"},
        {1000000000, "1000Mb"},
        {2500000000ull, "2500Mb"},
        {3999999999ull, "3999Mb"},
        {4000000000ull, "10G"},
        {10000000000ull, "10G"},
        {100000000000ull, "10G"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(interface_speed_label(c.baudrate), c.label) << c.baudrate;
    }
}

// The prefix length is derived from the mask (0xFFFF0000 gives 16) and a zero speed prints as 0Mb;
// an empty list gives an empty string with no separator.
TEST(DescribeInterfaces, JoinsEntriesWithPrefixLengthAndLabel) {
    const std::vector<LocalInterface> list = {
        {"en7", 0xA9FE0C05, 0xFFFF0000, 10000000000ull},
        {"en0", 0xC0A80114, 0xFFFFFF00, 1000000000ull},
        {"en5", 0x0A000001, 0xFF000000, 0},
    };
    EXPECT_EQ(describe_interfaces(list),
              "en7 169.254.12.5/16 10G; en0 192.168.1.20/24 1000Mb; en5 10.0.0.1/8 0Mb");
    EXPECT_EQ(describe_interfaces({}), "");
}

TEST(DescribeInterfaces, EachEntryIsCappedAt127Characters) {
    const std::string longName(200, 'x');
    const std::string text =
        describe_interfaces({{"a", 0x01020304, 0xFFFFFFFF, 0}, {longName, 1, 0, 0}});
    EXPECT_EQ(text.substr(0, 17), "a 1.2.3.4/32 0Mb;");
    // The first entry is kept whole, and the separator together with the 200-character entry comes
    // to 127 characters.
    EXPECT_EQ(text.size(), std::string("a 1.2.3.4/32 0Mb").size() + 127);
}

// REELBAY_INTERFACES set and empty confines the inventory to nothing at all.
class NoInterfaces : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("REELBAY_INTERFACES");
        // hadOld_ keeps "unset" apart from "set to empty", since an empty value means no
        // interfaces at all.
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("REELBAY_INTERFACES", "", 1);
    }
    void TearDown() override {
        if (hadOld_) {
            setenv("REELBAY_INTERFACES", old_.c_str(), 1);
        } else {
            unsetenv("REELBAY_INTERFACES");
        }
    }

  private:
    bool hadOld_ = false;
    std::string old_;
};

TEST_F(NoInterfaces, InventoryEmptyAndEverythingFallsBack) {
    EXPECT_TRUE(list_interfaces().empty());
    // With nothing in the inventory, no subnet holds any address, not even loopback.
    EXPECT_FALSE(ip_in_local_subnet(0x7F000001));

    set_station_ip("10.1.2.3");
    std::snprintf(g_lastInterface, sizeof g_lastInterface, "%s", "eth9");
    EXPECT_EQ(interface_for_station(), "eth9");
    set_station_ip("not an address");
    EXPECT_EQ(interface_for_station(), "");  // no fall-back for a bad station address
    g_lastInterface[0] = '\0';
    EXPECT_STREQ(phantom_last_interface(), "");

    char buffer[16];
    // Filling the buffer with 'z' first shows that the call writes a terminator even when there is
    // nothing to describe.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(phantom_describe_interfaces(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(DescribeInterfacesApi, BadArgumentsLeaveTheBufferAlone) {
    char buffer[4] = {'a', 'b', 'c', '\0'};
    // A null buffer or a size of zero or less returns -1 without writing anything.
    EXPECT_EQ(phantom_describe_interfaces(nullptr, 10), -1);
    EXPECT_EQ(phantom_describe_interfaces(buffer, 0), -1);
    EXPECT_EQ(phantom_describe_interfaces(buffer, -3), -1);
    EXPECT_STREQ(buffer, "abc");
}

TEST(InterfaceQueries, UnknownOrBadNamesAreFalse) {
    uint8_t mac[6] = {};
    EXPECT_FALSE(iface_mac("no-such-if0", mac));
    EXPECT_FALSE(iface_mac(nullptr, mac));
    EXPECT_EQ(phantom_interface_link_active("no-such-if0"), 0);
    EXPECT_EQ(phantom_interface_link_active(nullptr), 0);
    EXPECT_EQ(phantom_interface_link_active(""), 0);
    // Unknown, null, empty and over-long names (interface names hold at most 15 characters) give
    // false or 0.
    EXPECT_EQ(phantom_interface_link_active("a-name-far-longer-than-fifteen"), 0);
}

}  // namespace
