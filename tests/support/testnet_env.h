// The names of the namespaced test network that scripts/testnet.sh run exports to the
// programs it starts (REELBAY_TESTNET, REELBAY_TESTNET_STATION_NS, ...).
#pragma once

#include <string>

namespace testsupport {

// Why a test that needs the test network skips outside it.
inline constexpr const char* kNeedsTestnet =
    "needs the namespaced test network (scripts/testnet.sh run)";

// True when running inside the test network (REELBAY_TESTNET is set).
bool in_testnet();

struct TestnetEnv {
    std::string stationNs;     // REELBAY_TESTNET_STATION_NS
    std::string stationIface;  // REELBAY_TESTNET_STATION_IFACE
    std::string stationIp;     // REELBAY_TESTNET_STATION_IP
    std::string clientIface;   // REELBAY_TESTNET_CLIENT_IFACE
    std::string clientIp;      // REELBAY_TESTNET_CLIENT_IP
};

// The test network's names; empty for any that is not set.
TestnetEnv testnet_env();

}  // namespace testsupport
