/*
 * Reads the test network's settings from the process environment. An unset variable becomes an
 * empty string, and only whether REELBAY_TESTNET is present, not its value, decides in_testnet.
 */
#include "support/testnet_env.h"

#include <cstdlib>

namespace testsupport {

namespace {

std::string value_of(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

bool in_testnet() {
    return std::getenv("REELBAY_TESTNET") != nullptr;
}

TestnetEnv testnet_env() {
    TestnetEnv env;
    env.stationNs = value_of("REELBAY_TESTNET_STATION_NS");
    env.stationIface = value_of("REELBAY_TESTNET_STATION_IFACE");
    env.stationIp = value_of("REELBAY_TESTNET_STATION_IP");
    env.clientIface = value_of("REELBAY_TESTNET_CLIENT_IFACE");
    env.clientIp = value_of("REELBAY_TESTNET_CLIENT_IP");
    return env;
}

}  // namespace testsupport
