// The station's raw-Ethernet streamer and the client's capture, packet for packet across
// the namespaced test network: a socket pair stands in for the PH16 command connection so
// that every knob of the stream can be turned directly.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/ph16.h"
#include "platform/packet_socket.h"
#include "support/testnet_env.h"
#include "transfer/session.h"
#include "transfer/transfer_state.h"
#include "transfer/ximg_capture.h"
#include "transfer/ximg_test_net.h"
#include "ximg_streamer.h"

namespace {

using ximgtest::frame_byte;
using ximgtest::in_netns;

constexpr uint64_t kFrameBytes = 1280 * 800 * 5 / 4;  // 1280000

// Answers "ximg" on one end of a socket pair like the station does, streaming through a
// real streamer; the other end becomes the session's command connection.
class CommandChannel {
  public:
    // kOk answers with an ssrc and streams the requested frames, kRefuse answers "ERR: not
    // available", and kNoSsrc answers "Ok!" with no ssrc and streams nothing.
    enum class Reply { kOk, kRefuse, kNoSsrc };

    // If socketpair fails, no thread starts and take_client hands out -1.
    CommandChannel(station::XimgStreamer* streamer, uint64_t frameBytes, Reply reply)
        : streamer_(streamer), frameBytes_(frameBytes), reply_(reply) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        client_ = fds[0];
        own_ = fds[1];
        // The thread starts only after both descriptors are set, since serve reads own_ at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~CommandChannel() {
        // Shutting down our end makes the blocked recv in serve return 0, so the loop ends and the
        // join below cannot hang even if the session still holds its end.
        shutdown(own_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        // Closed only after the join, so serve never reads from a descriptor that has already been
        // closed.
        close(own_);
    }
    // The client's end; the session closes it.
    int take_client() { return std::exchange(client_, -1); }
    std::string lastRequest() const { return last_; }
    int streams() const { return streams_; }

  private:
    void serve() {
        std::string line;
        char c;
        // One byte at a time, so a request's line ends exactly at its line feed and nothing after
        // it is consumed early.
        while (recv(own_, &c, 1, 0) == 1) {
            if (c != '\n') {
                // Carriage returns are dropped, so requests ending in "\r\n" arrive as the same
                // text; a last line with no line feed is never handled.
                if (c != '\r') line.push_back(c);
                continue;
            }
            last_ = line;
            handle(line);
            line.clear();
        }
    }
    void handle(const std::string& request) {
        // rfind with position 0 is a prefix test: any request not starting with "ximg " gets the
        // error reply, whatever the mode.
        if (request.rfind("ximg ", 0) != 0 || reply_ == Reply::kRefuse) {
            answer("ERR: not available\n");
            return;
        }
        if (reply_ == Reply::kNoSsrc) {
            answer("Ok!\n");
            return;
        }
        // Each accepted request gets the next multiple of 7919: the first reply names 7919 and the
        // second 15838, which QueuedPacketsAreDiscardedBeforeARequest relies on.
        const uint32_t ssrc = ++ssrc_ * 7919u;
        // The reply goes out before streaming, and the stream runs inside this call, so the whole
        // response is on the wire before the client reads it.
        answer("Ok! { ssrc:" + std::to_string(ssrc) + " }\n");
        // atoll and atoi yield 0 when the value does not parse.
        const int64_t start = std::atoll(ph16_value(request, "start").c_str());
        const int count = std::atoi(ph16_value(request, "cnt").c_str());
        // The value runs to the closing brace: the address is its first 12 digits.
        const std::string hex = ph16_value(request, "dest").substr(0, 12);
        uint8_t dest[6] = {};
        // Runs only for exactly 12 hex digits, two per byte: "001122334455" gives 0x00, 0x11, …,
        // 0x55.
        for (int i = 0; i < 6 && hex.size() == 12; ++i) {
            dest[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        }
        const uint64_t fb = frameBytes_;
        // Every byte comes from frame_byte(frame, j), the same function Received::intact checks
        // against.
        streamer_->stream(dest, ssrc, start, count, fb, [fb](int64_t frame, uint8_t* out) {
            for (uint64_t j = 0; j < fb; ++j)
                out[j] = frame_byte(frame, j);
            return true;
        });
        ++streams_;
    }
    // MSG_NOSIGNAL keeps a closed client end from raising SIGPIPE in this thread.
    void answer(const std::string& text) { send(own_, text.data(), text.size(), MSG_NOSIGNAL); }

    station::XimgStreamer* streamer_;
    uint64_t frameBytes_;
    Reply reply_;
    int client_ = -1;
    int own_ = -1;
    uint32_t ssrc_ = 0;
    std::string last_;
    // Atomic because serve's thread increments it while the test thread may read it.
    std::atomic<int> streams_{0};
    std::thread thread_;
};

// The streamer is opened inside the station's namespace so that it binds that namespace's
// interface. EXPECT is used because ASSERT cannot return a value; on failure the result is null,
// and callers ASSERT on it.
std::unique_ptr<station::XimgStreamer> open_streamer_in(const std::string& ns,
                                                        station::XimgStreamConfig config) {
    std::unique_ptr<station::XimgStreamer> streamer;
    std::string error;
    EXPECT_TRUE(in_netns(ns, [&] { streamer = station::open_ximg_streamer(config, &error); }));
    EXPECT_TRUE(streamer) << error;
    return streamer;
}

// done holds one flag per frame and frames holds the frames back to back, with frame i at offset i
// * frameBytes.
struct Received {
    std::vector<uint8_t> done;
    std::vector<uint8_t> frames;
    // Frame i must equal what the streamer generated for frame start + i: with start -40, i = 2 is
    // compared against frame -38.
    bool intact(int i, int64_t start, uint64_t frameBytes) const {
        for (uint64_t j = 0; j < frameBytes; ++j) {
            if (frames[i * frameBytes + j] != frame_byte(start + i, j)) return false;
        }
        return true;
    }
    // Counts flags equal to exactly 1.
    int count_done() const { return static_cast<int>(std::count(done.begin(), done.end(), 1)); }
};

// One "ximg" request through the capture on clientIface, answered by streamer.
Received request(station::XimgStreamer* streamer, const std::string& clientIface, int64_t start,
                 int count, uint64_t frameBytes,
                 CommandChannel::Reply reply = CommandChannel::Reply::kOk,
                 std::string* requestText = nullptr, XimgCapture* openCapture = nullptr) {
    // Both buffers start zeroed: 16 frames of kFrameBytes take 20480000 bytes.
    Received r;
    r.done.assign(count, 0);
    r.frames.assign(count * frameBytes, 0);
    // A capture passed in by the caller is used as it is, with whatever it has already queued;
    // otherwise this one is opened.
    XimgCapture own;
    if (!openCapture) {
        // Room for the whole response: the streamer here sends it before we read.
        EXPECT_TRUE(own.open(clientIface, count * frameBytes)) << clientIface << ": " << strerror(errno);
    }
    XimgCapture& capture = openCapture ? *openCapture : own;
    // The capture must already be open here: the channel streams while answering, before
    // ximg_read_frames reads anything.
    CommandChannel channel(streamer, frameBytes, reply);
    Session session;
    // The session takes ownership of the client end and closes it.
    session.cmdSock = channel.take_client();
    // 3 is the cine number, which appears as "cine:3" in the request text.
    ximg_read_frames(session, capture, 3, start, count, frameBytes, r.frames.data(), r.done.data(),
                     {});
    // Read only after ximg_read_frames has returned, once the request has been handled.
    if (requestText) *requestText = channel.lastRequest();
    return r;
}

class XimgStreamNet : public ::testing::Test {
  protected:
    void SetUp() override {
        // These tests need the namespaced test network and are skipped without it.
        if (!testsupport::in_testnet()) GTEST_SKIP() << testsupport::kNeedsTestnet;
        const testsupport::TestnetEnv net = testsupport::testnet_env();
        stationNs_ = net.stationNs;
        stationIface_ = net.stationIface;
        clientIface_ = net.clientIface;
        // Cleared so that a cancellation left over from an earlier test cannot cut the reads
        // short.
        g_cancel.store(0);
    }
    // A chunk of 0 lets the streamer choose: 18 bytes under the link MTU, giving 8982 at 9000 and
    // 1482 at 1500.
    station::XimgStreamConfig config(uint32_t chunk = 0) const {
        station::XimgStreamConfig c;
        c.interfaceName = stationIface_;
        c.chunkBytes = chunk;
        return c;
    }
    std::string stationNs_, stationIface_, clientIface_;
};

TEST_F(XimgStreamNet, WholeFramesArriveAtEveryChunkSize) {
    // A configured chunk is kept if it fits and is otherwise cut to the default (20000 becomes
    // 8982). The last case sends 32 frames of 4096 packets of 400 bytes, 131072 packets in all,
    // twice the range of the two-byte sequence field.
    const struct {
        const char* name;
        int mtu;  // 0: the test network's own link (9000)
        uint32_t chunk;
        uint32_t expectedChunk;
        int count;
        uint64_t frameBytes;
    } cases[] = {
        {"default fills a 9000 MTU", 0, 0, 8982, 16, kFrameBytes},
        {"8032-byte packets", 0, 8000, 8000, 16, kFrameBytes},
        {"a configured chunk too big for the MTU is cut to fit", 0, 20000, 8982, 4, kFrameBytes},
        {"frames smaller than a packet", 0, 0, 8982, 5, 1000},
        {"1500 MTU: at most 1482 payload bytes", 1500, 0, 1482, 8, kFrameBytes},
        {"1500 MTU, small configured chunk", 1500, 700, 700, 2, kFrameBytes},
        // Long enough for the sequence numbers to wrap: kept once its last packets came.
        {"131072 packets: the sequence numbers wrap", 0, 400, 400, 32, 4096 * 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ximgtest::PrivateLink> link;
        auto cfg = config(c.chunk);
        std::string ns = stationNs_, client = clientIface_;
        // A nonzero MTU builds a private link with that MTU and streams across it instead of the
        // shared test link.
        if (c.mtu) {
            link = std::make_unique<ximgtest::PrivateLink>("m", c.mtu);
            ASSERT_TRUE(link->ok());
            ns = link->ns();
            cfg.interfaceName = link->farIface();
            client = link->nearIface();
        }
        auto streamer = open_streamer_in(ns, cfg);
        ASSERT_TRUE(streamer);
        EXPECT_EQ(streamer->chunkBytes(), c.expectedChunk);
        // A negative start shows that frame numbers below zero are requested and checked like any
        // others.
        const Received r = request(streamer.get(), client, -40, c.count, c.frameBytes);
        // ASSERT, so intact is not checked on frames that never arrived.
        ASSERT_EQ(r.count_done(), c.count);
        for (int i = 0; i < c.count; ++i)
            EXPECT_TRUE(r.intact(i, -40, c.frameBytes)) << i;
    }
}

TEST_F(XimgStreamNet, RequestNamesTheCaptureInterfaceAddress) {
    auto streamer = open_streamer_in(stationNs_, config());
    ASSERT_TRUE(streamer);
    std::string text;
    XimgCapture probe;
    // The probe is opened only to learn the interface's address, which must appear as the
    // request's dest.
    ASSERT_TRUE(probe.open(clientIface_));
    request(streamer.get(), clientIface_, 16, 1, 1000, CommandChannel::Reply::kOk, &text);
    EXPECT_EQ(text,
              "ximg {cine:3, start:16, cnt:1, fmt:P10, from:mag, dest:" + probe.macHex() + "}");
}

// What a lossy or misbehaving stream leaves: done frames are always intact.
TEST_F(XimgStreamNet, StreamFaults) {
    constexpr int kCount = 8;
    // Dropping packet 0 always loses the first frame's start, hence exactly kCount - 1. At 2 %
    // loss a frame of about 143 packets rarely arrives whole, so anywhere from none to all but one
    // frame may finish. Inconsistent headers fail the whole attempt.
    const struct {
        const char* name;
        std::vector<std::string> knobs;
        int minDone, maxDone;
    } cases[] = {
        {"duplicates", {"duplicateFraction=0.3"}, kCount, kCount},
        {"strays of another stream", {"strayPackets=200"}, kCount, kCount},
        {"noise in unused header bytes and flag bits", {"noisyHeader=1"}, kCount, kCount},
        {"reordering (the first frame may lose its start)",
         {"reorderWindow=16"},
         kCount - 1,
         kCount},
        {"first packet of the response dropped", {"dropPackets=0"}, kCount - 1, kCount - 1},
        {"2 % loss", {"dropFraction=0.02", "seed=7"}, 0, kCount - 1},
        {"frame-start flag mid-frame", {"inconsistent=startflag"}, 0, 0},
        {"wrong frame size", {"inconsistent=framesize"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config();
        // Faults are parsed into the config before the streamer is opened; an unknown knob fails
        // at once.
        for (const auto& k : c.knobs)
            ASSERT_TRUE(station::parse_ximg_fault(k, cfg.faults)) << k;
        auto streamer = open_streamer_in(stationNs_, cfg);
        ASSERT_TRUE(streamer);
        const Received r = request(streamer.get(), clientIface_, 100, kCount, kFrameBytes);
        EXPECT_GE(r.count_done(), c.minDone);
        EXPECT_LE(r.count_done(), c.maxDone);
        // Only finished frames are checked: whatever they contain must be exact.
        for (int i = 0; i < kCount; ++i) {
            if (r.done[i]) {
                EXPECT_TRUE(r.intact(i, 100, kFrameBytes)) << i;
            }
        }
    }
}

// The station's burst-loss fault loses packets in runs of the given length, about the
// given share in all.
TEST_F(XimgStreamNet, BurstLossDropsRunsOfPackets) {
    auto cfg = config();
    for (const char* k : {"dropFraction=0.2", "dropBurst=50", "seed=9"})
        ASSERT_TRUE(station::parse_ximg_fault(k, cfg.faults)) << k;
    auto streamer = open_streamer_in(stationNs_, cfg);
    ASSERT_TRUE(streamer);
    constexpr int kCount = 16;
    XimgCapture capture;
    ASSERT_TRUE(capture.open(clientIface_, kCount * kFrameBytes));
    // Packets per frame, rounded up: 1280000 bytes at 8982 per packet need 143, so 16 frames make
    // 2288 packets.
    const uint64_t perFrame = (kFrameBytes + streamer->chunkBytes() - 1) / streamer->chunkBytes();
    const uint64_t total = kCount * perFrame;
    // Streamed straight to the capture's address with ssrc 77, bypassing the command channel.
    ASSERT_TRUE(
        streamer->stream(capture.mac, 77, 0, kCount, kFrameBytes, [](int64_t, uint8_t* out) {
            std::memset(out, 1, kFrameBytes);
            return true;
        }));
    struct Seen : platform::FrameVisitor {
        std::vector<uint8_t> got;
        void frame(const uint8_t* p, uint32_t len) override {
            // Skips packets of 32 bytes or fewer, which carry no payload, and packets whose ssrc
            // low byte is not 77.
            if (len <= 32 || p[25] != 77) return;
            // The big-endian sequence sits in bytes 16 and 17 and starts at 512, so subtracting
            // 512 gives the packet index. The uint16_t cast keeps the index correct across a wrap.
            const uint64_t i = static_cast<uint16_t>((p[16] << 8 | p[17]) - 512);
            if (i < got.size()) got[i] = 1;
        }
    } seen;
    seen.got.assign(total, 0);
    for (int r = 0; r < 20; ++r)
        capture.read(seen, 20);
    // With no capture drops, every missing packet was lost by the fault, not by an overflowing
    // capture buffer.
    ASSERT_EQ(capture.drops(), 0u);
    std::vector<uint64_t> runs;
    for (uint64_t i = 0; i < total; ++i) {
        if (seen.got[i]) continue;
        uint64_t j = i;
        while (j < total && !seen.got[j])
            ++j;
        runs.push_back(j - i);
        // A run reaching the end of the response may be cut short, so only runs that end inside it
        // are checked. Back-to-back bursts merge, so those are multiples of 50.
        if (j < total) {
            EXPECT_GE(j - i, 50u) << "a run that ends inside the response, at " << i;
            EXPECT_EQ((j - i) % 50, 0u) << "runs come whole (or back to back), at " << i;
        }
        i = j;
    }
    const uint64_t lost = std::count(seen.got.begin(), seen.got.end(), 0);
    EXPECT_GE(runs.size(), 2u);
    // For a 20 % share of 2288 packets, loss must fall between 228 and 686 packets.
    EXPECT_GT(lost, total / 10);
    EXPECT_LT(lost, total * 3 / 10);
}

TEST_F(XimgStreamNet, UnusableRepliesStreamNothing) {
    auto streamer = open_streamer_in(stationNs_, config());
    ASSERT_TRUE(streamer);
    // Neither reply names an ssrc to accept packets for, so no frame may finish.
    for (auto reply : {CommandChannel::Reply::kRefuse, CommandChannel::Reply::kNoSsrc}) {
        const Received r = request(streamer.get(), clientIface_, 0, 2, kFrameBytes, reply);
        EXPECT_EQ(r.count_done(), 0);
    }
}

// Packets queued before a request are discarded, even ones that carry the identifier the
// request's reply will name (here: with a frame size that would fail the attempt).
TEST_F(XimgStreamNet, QueuedPacketsAreDiscardedBeforeARequest) {
    auto streamer = open_streamer_in(stationNs_, config());
    ASSERT_TRUE(streamer);
    XimgCapture capture;
    ASSERT_TRUE(capture.open(clientIface_));
    const uint32_t firstSsrc = 7919;  // what the command channel's first reply names
    // The frame size here is 999 where the request asks for 1000, so keeping any of these packets
    // would fail the attempt.
    ASSERT_TRUE(streamer->stream(capture.mac, firstSsrc, 0, 2, 999, [](int64_t, uint8_t* out) {
        std::memset(out, 0xAB, 999);
        return true;
    }));
    // The already-filled capture is passed in, so the flush before the request has to discard the
    // queued packets.
    const Received r = request(streamer.get(), clientIface_, 5, 2, 1000, CommandChannel::Reply::kOk,
                               nullptr, &capture);
    EXPECT_EQ(r.count_done(), 2);
    EXPECT_TRUE(r.intact(0, 5, 1000) && r.intact(1, 5, 1000));
}

// The capture sees neither this host's own transmissions nor other EtherTypes.
TEST_F(XimgStreamNet, OwnAndForeignPacketsAreNotCaptured) {
    XimgCapture capture;
    ASSERT_TRUE(capture.open(clientIface_));
    const auto fetch = [](int64_t frame, uint8_t* out) {
        for (uint64_t j = 0; j < 1000; ++j)
            out[j] = frame_byte(frame, j);
        return true;
    };
    // Our own stream, sent out of the capture's interface to its own address.
    station::XimgStreamConfig own = config();
    // A second streamer in the test's own namespace, transmitting from the capture's own
    // interface.
    own.interfaceName = clientIface_;
    std::string error;
    auto sender = station::open_ximg_streamer(own, &error);
    ASSERT_TRUE(sender) << error;
    // Addressed to the capture's own address with ssrc 4242, which the receive below asks for.
    ASSERT_TRUE(sender->stream(capture.mac, 4242, 0, 2, 1000, fetch));

    // The station's stream under EtherType 0x88B6: same layout, other type.
    ASSERT_TRUE(in_netns(stationNs_, [&] {
        const int fd = platform::open_packet_sender(stationIface_, false);
        ASSERT_GE(fd, 0);
        uint8_t pkt[32 + 1000] = {};
        std::memcpy(pkt, capture.mac, 6);
        pkt[12] = 0x88, pkt[13] = 0xB6, pkt[15] = 0x80, pkt[16] = 0x02;  // sequence 512
        pkt[22] = 0, pkt[23] = 0, pkt[24] = 0x10, pkt[25] = 0x92;        // ssrc 4242
        pkt[30] = 0x03, pkt[31] = 0xE8;                                  // 1000 bytes
        EXPECT_EQ(send(fd, pkt, sizeof pkt, 0), static_cast<ssize_t>(sizeof pkt));
        close(fd);
    }));

    std::vector<uint8_t> done(2, 0), buffer(2000);
    // Asks for ssrc 4242, the one both streams carry; neither may complete a frame.
    ximg_receive(capture, 4242, 2, 1000, buffer.data(), done.data(), {});
    EXPECT_EQ(done, (std::vector<uint8_t>{0, 0}));
}

// A flood of stream frames must not hold the flush that comes before every request: it
// discards what is queued and returns while the flood goes on.
TEST_F(XimgStreamNet, FloodDoesNotHoldTheFlush) {
    XimgCapture capture;
    ASSERT_TRUE(capture.open(clientIface_));
    std::atomic<bool> flooding{true};
    std::atomic<uint64_t> sent{0};
    const auto floodEnds = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::thread> senders;
    // Two senders sharing one deadline, so the flood keeps going for the whole flush.
    for (int t = 0; t < 2; ++t) {
        senders.emplace_back([&] {
            in_netns(stationNs_, [&] {
                const int fd = platform::open_packet_sender(stationIface_, true);
                if (fd < 0) return;
                // Minimum-size 60-byte frames of the stream's EtherType, addressed to the capture,
                // to maximize the packet rate.
                uint8_t pkt[60] = {};
                std::memcpy(pkt, capture.mac, 6);
                pkt[12] = 0x88, pkt[13] = 0xB7;
                // All 64 messages point at the same single buffer, so each sendmmsg call queues up
                // to 64 copies.
                mmsghdr msgs[64] = {};
                iovec iov{pkt, sizeof pkt};
                for (auto& m : msgs) {
                    m.msg_hdr.msg_iov = &iov;
                    m.msg_hdr.msg_iovlen = 1;
                }
                while (flooding && std::chrono::steady_clock::now() < floodEnds) {
                    const int n = sendmmsg(fd, msgs, 64, 0);
                    if (n > 0) sent += static_cast<uint64_t>(n);
                }
                close(fd);
            });
        });
    }
    // The flush is not started until 200000 packets have gone out, unless the deadline passes
    // first.
    while (sent < 200000 && std::chrono::steady_clock::now() < floodEnds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto started = std::chrono::steady_clock::now();
    capture.flush();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Shows whether the flood was still running when the flush returned. Otherwise a fast flush
    // could mean only that the senders had stopped.
    const bool stillFlooding = std::chrono::steady_clock::now() < floodEnds;
    // Cleared before joining, or the senders would run until the deadline.
    flooding = false;
    for (auto& t : senders)
        t.join();
    ASSERT_GE(sent, 200000u) << "the flood never got going";
    // Gives a separate message for a flush that only returned once the flood ended.
    ASSERT_TRUE(stillFlooding || seconds < 2.0) << "the flush outlasted the flood";
    EXPECT_LT(seconds, 2.0);
}

}  // namespace
