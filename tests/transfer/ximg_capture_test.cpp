// The capture's request text and what it does without a usable interface.
#include <gtest/gtest.h>

#include "PhantomBridge.h"
#include "transfer/session.h"
#include "transfer/transfer_state.h"
#include "transfer/ximg_capture.h"

namespace {

// The cases include a negative start and a start of 2^33, so the start has to reach the text as a
// full 64-bit value, not truncated to 32 bits.
TEST(XimgRequest, TextNamesTakeFramesAndDestination) {
    const struct {
        int take;
        int64_t start;
        int count;
        const char* dest;
        const char* text;
    } cases[] = {
        {2, 16, 16, "001c42ab0f9e",
         "ximg {cine:2, start:16, cnt:16, fmt:P10, from:mag, dest:001c42ab0f9e}"},
        {0, -100, 1, "0013420018d4",
         "ximg {cine:0, start:-100, cnt:1, fmt:P10, from:mag, dest:0013420018d4}"},
        {12, 8589934592, 4, "ffffffffffff",
         "ximg {cine:12, start:8589934592, cnt:4, fmt:P10, from:mag, dest:ffffffffffff}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ximg_request_text(c.take, c.start, c.count, c.dest), c.text);
    }
}

TEST(XimgCapture, MacHexIsTwelveLowerCaseDigitsInWireOrder) {
    XimgCapture capture;
    // A fresh capture, before any address is set, prints twelve zeros.
    EXPECT_EQ(capture.macHex(), "000000000000");
    const uint8_t mac[6] = {0x00, 0x1c, 0x42, 0xab, 0x0f, 0x9e};
    // Writes the public mac array directly; macHex then gives two lowercase hex digits per byte,
    // in array order.
    std::copy(mac, mac + 6, capture.mac);
    EXPECT_EQ(capture.macHex(), "001c42ab0f9e");
}

TEST(XimgCapture, OpenFailsWithoutAnEthernetInterface) {
    // An empty name, an unknown interface, loopback, and a name longer than fifteen characters
    // must all fail.
    for (const char* name : {"", "no-such-if0", "lo", "a-name-far-longer-than-fifteen"}) {
        XimgCapture capture;
        EXPECT_FALSE(capture.open(name)) << name;
        // A failed open leaves no descriptor (-1) and the address still zero.
        EXPECT_EQ(capture.fd, -1);
        EXPECT_EQ(capture.macHex(), "000000000000");
    }
}

TEST(XimgCapture, ClosedCaptureReadsNothingAndSendsNothing) {
    XimgCapture capture;
    Session session;  // not connected: a request would fail anyway
    uint8_t done[2] = {0, 0};
    uint8_t buffer[20] = {};
    // With the capture never opened, no entry of done may be set.
    ximg_read_frames(session, capture, 1, 0, 2, 10, buffer, done, {});
    EXPECT_EQ(done[0] | done[1], 0);
}

TEST(FastTransferFlags, LastTransferFastReflectsTheFlag) {
    // Each value is stored and read back through the bridge call; ending on 0 leaves the global
    // flag cleared for later tests.
    g_lastTransferFast.store(1);
    EXPECT_EQ(phantom_last_transfer_fast(), 1);
    g_lastTransferFast.store(0);
    EXPECT_EQ(phantom_last_transfer_fast(), 0);
}

}  // namespace
