// Reassembly of "ximg" responses from crafted capture records (one captured station
// packet each) fed through the real receive loop, with a clock that only moves when the
// capture is read (100 ms per read, or the read's shorter time-out); pieces kept across
// the requests of one batch; and the bounds of the receive-ring record walk.
#include <gtest/gtest.h>
#include <linux/if_packet.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <numeric>
#include <vector>

#include "platform/packet_ring.h"
#include "transfer/transfer_state.h"
#include "transfer/ximg_reassembly.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSsrc = 0xC0FFEE01;

uint8_t pattern(uint64_t frame, uint64_t offset) {
    return static_cast<uint8_t>((frame * 131 + offset * 7 + (offset >> 9)) & 0xFF);
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

// One station packet as captured: Ethernet header, stream header, payload.
struct Packet {
    uint64_t index = 0;  // position in the response
    Bytes bytes;
    bool start() const { return bytes[15] & 0x80; }
};

Packet make_packet(uint64_t index, uint16_t sequence, bool start, uint32_t ssrc, uint32_t frameSize,
                   const uint8_t* payload, size_t length) {
    Packet p;
    p.index = index;
    p.bytes.assign(kXimgHeaderBytes + length, 0);
    uint8_t* b = p.bytes.data();
    std::memset(b, 0x02, 6);  // destination
    std::memset(b + 6, 0x00, 6);
    b[6] = 0x00, b[7] = 0x13, b[8] = 0x42;  // source
    put16(b + 12, kXimgEtherType);
    b[15] = start ? 0x80 : 0x00;
    put16(b + 16, sequence);
    put32(b + 22, ssrc);
    put32(b + 28, frameSize);
    std::memcpy(b + kXimgHeaderBytes, payload, length);
    return p;
}

// The packets a station sends for count frames of frameBytes in pieces of chunk bytes.
// Frame f of the response carries the bytes of frame firstPattern + f.
std::vector<Packet> response(int count, uint64_t frameBytes, uint64_t chunk, uint32_t ssrc = kSsrc,
                             uint16_t firstSequence = 512, int firstPattern = 0) {
    const uint64_t perFrame = (frameBytes + chunk - 1) / chunk;
    std::vector<Packet> packets;
    Bytes piece(chunk);
    for (int f = 0; f < count; ++f) {
        for (uint64_t k = 0; k < perFrame; ++k) {
            const uint64_t len = std::min(chunk, frameBytes - k * chunk);
            for (uint64_t j = 0; j < len; ++j)
                piece[j] = pattern(firstPattern + f, k * chunk + j);
            const uint64_t i = f * perFrame + k;
            packets.push_back(make_packet(i, static_cast<uint16_t>(firstSequence + i), k == 0, ssrc,
                                          static_cast<uint32_t>(frameBytes), piece.data(), len));
        }
    }
    return packets;
}

// Packs packets into one receive-ring block, the way the kernel lays records out.
Bytes ring_block(const std::vector<Packet>& packets) {
    const size_t first = (sizeof(tpacket_block_desc) + 15) & ~size_t{15};
    const size_t macOffset = (sizeof(tpacket3_hdr) + 15) & ~size_t{15};
    size_t size = first;
    for (const auto& p : packets)
        size += (macOffset + p.bytes.size() + 15) & ~size_t{15};
    Bytes block(size, 0);
    auto* desc = reinterpret_cast<tpacket_block_desc*>(block.data());
    desc->version = TPACKET_V3;
    desc->hdr.bh1.block_status = TP_STATUS_USER;
    desc->hdr.bh1.num_pkts = static_cast<uint32_t>(packets.size());
    desc->hdr.bh1.offset_to_first_pkt = static_cast<uint32_t>(first);
    desc->hdr.bh1.blk_len = static_cast<uint32_t>(size);
    size_t offset = first;
    for (size_t n = 0; n < packets.size(); ++n) {
        const auto& p = packets[n];
        const size_t next = (macOffset + p.bytes.size() + 15) & ~size_t{15};
        auto* hdr = reinterpret_cast<tpacket3_hdr*>(block.data() + offset);
        hdr->tp_next_offset = n + 1 < packets.size() ? static_cast<uint32_t>(next) : 0;
        hdr->tp_snaplen = hdr->tp_len = static_cast<uint32_t>(p.bytes.size());
        hdr->tp_mac = static_cast<uint16_t>(macOffset);
        std::memcpy(block.data() + offset + macOffset, p.bytes.data(), p.bytes.size());
        offset += next;
    }
    return block;
}

// A capture whose reads return prepared packets, then nothing; every read takes 100 ms of
// the fake clock.
class CraftedCapture : public XimgFrameSource {
  public:
    std::deque<std::vector<Packet>> reads;  // packets per read
    std::function<void(int)> onRead;        // called with the read's number (1, 2, ...)
    int readsMade = 0;
    int64_t clockNs = 0;
    std::vector<int> timeouts;  // of every read, in ms

    void read(platform::FrameVisitor& visitor, int timeoutMs) override {
        ++readsMade;
        timeouts.push_back(timeoutMs);
        if (onRead) onRead(readsMade);
        clockNs += std::min(timeoutMs, 100) * int64_t{1000000};
        if (reads.empty()) return;
        for (const auto& p : reads.front()) {
            visitor.frame(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
        }
        reads.pop_front();
    }
    MonotonicClock clock() {
        return [this] { return clockNs; };
    }

    // Queues packets as reads of at most perRead packets.
    void queue(const std::vector<Packet>& packets, size_t perRead = 500) {
        for (size_t r = 0; r < packets.size(); r += perRead) {
            reads.emplace_back(packets.begin() + r,
                               packets.begin() + std::min(packets.size(), r + perRead));
        }
    }
};

struct Outcome {
    std::vector<uint8_t> done;
    Bytes buffer;
    int reads = 0;
    std::vector<uint64_t> progress;
};

Outcome run(CraftedCapture& capture, int count, uint64_t frameBytes, uint32_t ssrc = kSsrc) {
    Outcome out;
    out.done.assign(count, 0);
    out.buffer.assign(count * frameBytes, 0xEE);
    ximg_receive(
        capture, ssrc, count, frameBytes, out.buffer.data(), out.done.data(),
        [&](uint64_t stored) { out.progress.push_back(stored); }, capture.clock());
    out.reads = capture.readsMade;
    return out;
}

bool frame_intact(const Outcome& out, int f, uint64_t frameBytes) {
    for (uint64_t j = 0; j < frameBytes; ++j) {
        if (out.buffer[f * frameBytes + j] != pattern(f, j)) return false;
    }
    return true;
}

class XimgReassemblyTest : public ::testing::Test {
  protected:
    void SetUp() override { g_cancel.store(0); }
    void TearDown() override { g_cancel.store(0); }
};

// Packet sizes and chunking: the first frame-start packet fixes chunk and P.
TEST_F(XimgReassemblyTest, ChunkAndPacketsPerFrameFromTheFirstFrameStart) {
    const struct {
        const char* name;
        uint64_t frameBytes;
        uint64_t chunk;
        int count;
        size_t expectedPackets;
    } cases[] = {
        {"8032-byte packets: chunk 8000, P 160", 1280000, 8000, 2, 320},
        {"9000-byte packets: chunk 8968, P 143, last 6544", 1280000, 8968, 2, 286},
        {"1514-byte packets (1500 MTU)", 100000, 1482, 3, 3 * 68},
        {"frame smaller than one chunk", 10, 8982, 4, 4},
        {"frame of exactly one chunk", 8982, 8982, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packets = response(c.count, c.frameBytes, c.chunk);
        ASSERT_EQ(packets.size(), c.expectedPackets);
        CraftedCapture capture;
        capture.queue(packets);
        const Outcome out = run(capture, c.count, c.frameBytes);
        for (int f = 0; f < c.count; ++f) {
            EXPECT_EQ(out.done[f], 1) << f;
            EXPECT_TRUE(frame_intact(out, f, c.frameBytes)) << f;
        }
        EXPECT_EQ(out.progress.back(), c.count * c.frameBytes);
        // Done once everything is there: no waiting for silence.
        EXPECT_EQ(out.reads, static_cast<int>(capture.readsMade));
        EXPECT_TRUE(capture.reads.empty());
    }
    // The 9000-byte case ends its frames with a 6544-byte piece.
    const auto packets = response(1, 1280000, 8968);
    EXPECT_EQ(packets.back().bytes.size(), kXimgHeaderBytes + 6544);
}

// What may happen to a response on the way, and which frames still complete.
TEST_F(XimgReassemblyTest, LossDuplicatesReorderingAndOtherStreams) {
    constexpr uint64_t kFrame = 50000, kChunk = 8000;  // P = 7, last piece 2000
    constexpr int kCount = 4, kP = 7;
    using Edit = std::function<std::vector<Packet>(std::vector<Packet>)>;
    const struct {
        const char* name;
        Edit edit;
        std::vector<uint8_t> done;
    } cases[] = {
        {"untouched", [](auto p) { return p; }, {1, 1, 1, 1}},
        {"first frame start lost: frame 1 still fills",
         [](auto p) {
             p.erase(p.begin());
             return p;
         },
         {0, 1, 1, 1}},
        {"whole first frame lost",
         [](auto p) {
             p.erase(p.begin(), p.begin() + kP);
             return p;
         },
         {0, 1, 1, 1}},
        {"a middle piece of frame 2 lost",
         [](auto p) {
             p.erase(p.begin() + 2 * kP + 3);
             return p;
         },
         {1, 1, 0, 1}},
        {"last packet lost",
         [](auto p) {
             p.pop_back();
             return p;
         },
         {1, 1, 1, 0}},
        {"every packet twice",
         [](auto p) {
             std::vector<Packet> out;
             for (auto& x : p)
                 out.push_back(x), out.push_back(x);
             return out;
         },
         {1, 1, 1, 1}},
        {"late duplicate of a finished frame",
         [](auto p) {
             p.push_back(p[3]);
             return p;
         },
         {1, 1, 1, 1}},
        {"reordered in windows of 5 after the first packet",
         [](auto p) {
             for (size_t i = 1; i + 5 <= p.size(); i += 5)
                 std::reverse(p.begin() + i, p.begin() + i + 5);
             return p;
         },
         {1, 1, 1, 1}},
        {"packets of other streams, even ill-formed ones, mixed in",
         [](auto p) {
             auto other = response(2, 1234, 100, kSsrc + 1);  // other size and chunk too
             std::vector<Packet> out;
             for (size_t i = 0; i < p.size(); ++i) {
                 if (i < other.size()) out.push_back(other[i]);
                 out.push_back(p[i]);
             }
             return out;
         },
         {1, 1, 1, 1}},
        {"unused header bytes and flag bits hold anything",
         [](auto p) {
             for (auto& x : p) {
                 uint8_t* b = x.bytes.data();
                 b[14] = 0xA5;
                 b[15] = static_cast<uint8_t>(b[15] | 0x7F);
                 std::memset(b + 18, 0x5A, 4);
                 b[26] = 0xFF, b[27] = 0x01;
                 std::memset(b + 6, 0xCC, 6);
             }
             return p;
         },
         {1, 1, 1, 1}},
        {"packets too short to carry anything are ignored",
         [](auto p) {
             Packet runt = p[5];
             runt.bytes.resize(kXimgHeaderBytes);  // header only, even with a bad frame size
             put32(runt.bytes.data() + 28, 1);
             p.insert(p.begin() + 1, runt);
             return p;
         },
         {1, 1, 1, 1}},
        {"padded last pieces (Ethernet minimum frame size) are fine",
         [](auto p) {
             for (auto& x : p)
                 x.bytes.resize(std::max<size_t>(x.bytes.size(), 60));
             return p;
         },
         {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CraftedCapture capture;
        capture.queue(c.edit(response(kCount, kFrame, kChunk)), 9);
        const Outcome out = run(capture, kCount, kFrame);
        EXPECT_EQ(out.done, c.done);
        for (int f = 0; f < kCount; ++f) {
            if (out.done[f]) {
                EXPECT_TRUE(frame_intact(out, f, kFrame)) << f;
            }
        }
    }
}

// Any inconsistent packet of the requested stream fails the whole attempt: no frame is
// reported done, not even frames completed before it.
TEST_F(XimgReassemblyTest, InconsistentPacketsFailTheAttempt) {
    constexpr uint64_t kFrame = 50000, kChunk = 8000;
    constexpr int kCount = 3, kP = 7;
    using Edit = std::function<void(std::vector<Packet>&)>;
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"frame-start flag at index 5 of a frame", [](auto& p) { p[kP + 5].bytes[15] |= 0x80; }},
        {"no frame-start flag at index 0 of frame 2", [](auto& p) { p[2 * kP].bytes[15] &= 0x7F; }},
        {"wrong frame size with the right stream identifier",
         [](auto& p) { put32(p[2 * kP + 1].bytes.data() + 28, kFrame + 1); }},
        {"wrong frame size before any frame start",
         [](auto& p) { put32(p[0].bytes.data() + 28, 7); }},
        {"sequence beyond the response",
         [](auto& p) { put16(p[2 * kP + 2].bytes.data() + 16, 512 + kCount * kP + 3); }},
        {"sequence below 512",
         [](auto& p) {
             Packet early = p[kP];
             put16(early.bytes.data() + 16, 500);
             early.bytes[15] &= 0x7F;
             p.insert(p.begin() + 2 * kP + 1, early);
         }},
        {"payload shorter than its piece",
         [](auto& p) { p[2 * kP + 1].bytes.resize(kXimgHeaderBytes + kChunk - 1); }},
        {"last piece cut short", [](auto& p) { p[kP - 1].bytes.resize(kXimgHeaderBytes + 1999); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packets = response(kCount, kFrame, kChunk);
        c.edit(packets);
        CraftedCapture capture;
        capture.queue(packets, 4);
        const Outcome out = run(capture, kCount, kFrame);
        EXPECT_EQ(out.done, std::vector<uint8_t>(kCount, 0));
        EXPECT_FALSE(capture.reads.empty()) << "the attempt ends at the bad packet";
    }
}

// 16-bit sequence numbers continue across 65535 -> 0 as consecutive indices.
TEST_F(XimgReassemblyTest, SequenceNumbersExtendAcrossTheWrap) {
    constexpr uint64_t kFrame = 64, kChunk = 16;  // P = 4
    constexpr int kCount = 16500;                 // 66000 packets: sequences wrap once
    auto packets = response(kCount, kFrame, kChunk);
    ASSERT_EQ(packets[65535 - 512].bytes[17], 0xFF);
    ASSERT_EQ(packets[65536 - 512].bytes[16] | packets[65536 - 512].bytes[17], 0);
    // A little reordering around the wrap point.
    std::swap(packets[65535 - 512], packets[65536 - 512]);
    CraftedCapture capture;
    capture.queue(packets, 5000);
    const Outcome out = run(capture, kCount, kFrame);
    EXPECT_EQ(std::count(out.done.begin(), out.done.end(), 1), kCount);
    EXPECT_TRUE(frame_intact(out, 16383, kFrame));  // frame holding sequence 0
    EXPECT_TRUE(frame_intact(out, kCount - 1, kFrame));
}

// A loss of 32768 packets or more makes the next sequence number read as a step back
// across the wrap. When the packets per frame divide 65536 the frame-start check cannot
// see the shift, so such a step must fail the attempt: no frame may be reported done
// holding another frame's bytes.
TEST_F(XimgReassemblyTest, LongLossNeverCompletesFramesWithOtherFramesBytes) {
    const struct {
        const char* name;
        uint64_t frameBytes, chunk;
        int count;
        size_t lostFrom, lost;
    } cases[] = {
        {"8192 packets a frame, 16 frames, 40000 lost", 8192 * 4, 4, 16, 3 * 8192 + 100, 40000},
        {"1024 packets a frame, 128 frames, 32768 lost", 1024 * 2, 2, 128, 5000, 32768},
        {"1024 packets a frame, 128 frames, 65000 lost", 1024 * 2, 2, 128, 20000, 65000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto packets = response(c.count, c.frameBytes, c.chunk);
        packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(c.lostFrom),
                      packets.begin() + static_cast<std::ptrdiff_t>(c.lostFrom + c.lost));
        CraftedCapture capture;
        capture.queue(packets, 5000);
        const Outcome out = run(capture, c.count, c.frameBytes);
        for (int f = 0; f < c.count; ++f) {
            if (out.done[f]) {
                EXPECT_TRUE(frame_intact(out, f, c.frameBytes)) << "frame " << f;
            }
        }
        // The step cannot be told from a wrap: the attempt fails as a whole, and the
        // retries fetch the frames.
        EXPECT_EQ(std::count(out.done.begin(), out.done.end(), 1), 0);
    }
}

// A station's response as it comes off the wire in time: packet i of the response leaves
// the station at latency + i * spacing, lost packets included, so time passes while
// packets are lost. Reads behave like the receive ring's: a block of packets is handed
// over a millisecond after it began, or the read times out. Each packet is built as it is
// delivered, in one reused buffer.
class PacedStream : public XimgFrameSource {
  public:
    PacedStream(int count, uint64_t perFrame, uint64_t chunk, uint32_t ssrc, int firstPattern,
                int64_t& clockNs, int64_t latencyNs = 300000)
        : count_(count),
          perFrame_(perFrame),
          chunk_(chunk),
          frameBytes_(perFrame * chunk),
          ssrc_(ssrc),
          firstPattern_(firstPattern),
          clock_(clockNs),
          start_(clockNs + latencyNs),
          wire_(make_packet(0, 0, false, ssrc, static_cast<uint32_t>(frameBytes_),
                            Bytes(chunk).data(), chunk)
                    .bytes) {}

    // Packets [from, from + count) of the response never arrive.
    void lose(uint64_t from, uint64_t count) { lost_ = {from, from + count}; }
    // The reader is away for ns before its read number n (1, 2, ...): packets pile up.
    void stallBefore(int n, int64_t ns) { stallRead_ = n, stallNs_ = ns; }

    void read(platform::FrameVisitor& visitor, int timeoutMs) override {
        if (++reads_ == stallRead_) clock_ += stallNs_;
        skipLost();
        if (next_ >= total()) {
            clock_ += timeoutMs * int64_t{1000000};
            return;
        }
        const int64_t ready = arrival(next_) + kBlockNs;
        if (ready > clock_) {
            if (ready > clock_ + timeoutMs * int64_t{1000000}) {
                clock_ += timeoutMs * int64_t{1000000};
                return;
            }
            clock_ = ready;
        }
        for (; next_ < total() && arrival(next_) <= clock_; ++next_, skipLost()) {
            if (next_ >= lost_.first && next_ < lost_.second) continue;
            visitor.frame(wire_.data(), build(next_));
        }
    }

  private:
    static constexpr int64_t kSpacingNs = 2000;  // 8000-byte packets at about 4 GB/s
    static constexpr int64_t kBlockNs = 1000000;

    uint64_t total() const { return perFrame_ * static_cast<uint64_t>(count_); }
    int64_t arrival(uint64_t i) const { return start_ + static_cast<int64_t>(i) * kSpacingNs; }
    void skipLost() {
        if (next_ >= lost_.first && next_ < lost_.second) next_ = lost_.second;
    }
    // Packet i into wire_ (the header laid out as make_packet does); returns its length.
    uint32_t build(uint64_t i) {
        const uint64_t f = i / perFrame_, k = i % perFrame_;
        const uint64_t len = std::min(chunk_, frameBytes_ - k * chunk_);
        uint8_t* b = wire_.data();
        b[15] = k == 0 ? 0x80 : 0x00;
        put16(b + 16, static_cast<uint16_t>(512 + i));
        for (uint64_t j = 0; j < len; ++j)
            b[kXimgHeaderBytes + j] = pattern(firstPattern_ + f, k * chunk_ + j);
        return static_cast<uint32_t>(kXimgHeaderBytes + len);
    }

    const int count_;
    const uint64_t perFrame_, chunk_, frameBytes_;
    const uint32_t ssrc_;
    const int firstPattern_;
    int64_t& clock_;
    const int64_t start_;
    Bytes wire_;
    std::pair<uint64_t, uint64_t> lost_{0, 0};
    uint64_t next_ = 0;
    int reads_ = 0, stallRead_ = 0;
    int64_t stallNs_ = 0;
};

// Losses that leave the next sequence number a small step (back or forward) from the last
// one, in the middle of a response or at its start. No frame may be completed with bytes
// of another, and the single-frame retries then bring the batch byte for byte.
TEST_F(XimgReassemblyTest, LossesOfAWholeWrapNeverPlaceBytesInTheWrongFrame) {
    constexpr uint64_t kChunk = 4;
    const struct {
        uint64_t perFrame;
        int count;
    } shapes[] = {{8192, 32}, {1024, 256}, {8000, 33}};
    // 32768 to 65000: read across the wrap as a step back; the rest as a small step.
    const uint64_t losses[] = {65407, 65500, 65536, 131072, 70000, 32768, 40000, 65000};
    for (const auto& shape : shapes) {
        const uint64_t frameBytes = shape.perFrame * kChunk;
        for (const uint64_t lost : losses) {
            for (const uint64_t from : {uint64_t{0}, 2 * shape.perFrame + 100}) {
                SCOPED_TRACE(testing::Message()
                             << shape.perFrame << " packets a frame x " << shape.count << ", "
                             << lost << " lost from " << from);
                Bytes buffer(shape.count * frameBytes, 0xEE);
                XimgBatch batch(shape.count, frameBytes, buffer.data(), frameBytes);
                int64_t clock = 0;
                const MonotonicClock now = [&] { return clock; };
                {
                    PacedStream stream(shape.count, shape.perFrame, kChunk, kSsrc, 0, clock);
                    stream.lose(from, lost);
                    XimgAttempt attempt(batch, kSsrc, 0, shape.count);
                    ximg_receive(stream, attempt, {}, now);
                }
                const auto intact = [&](int f) {
                    for (uint64_t j = 0; j < frameBytes; ++j) {
                        if (buffer[f * frameBytes + j] != pattern(f, j)) return false;
                    }
                    return true;
                };
                int wrong = 0;
                for (int f = 0; f < shape.count; ++f)
                    wrong += batch.done(f) && !intact(f);
                EXPECT_EQ(wrong, 0) << "frames reported done with other frames' bytes";
                // The retries: one request per missing frame.
                for (int f = 0; f < shape.count; ++f) {
                    if (batch.done(f)) continue;
                    PacedStream retry(1, shape.perFrame, kChunk, kSsrc + 1 + f, f, clock);
                    XimgAttempt attempt(batch, kSsrc + 1 + f, f, 1);
                    ximg_receive(retry, attempt, {}, now);
                }
                EXPECT_EQ(batch.completed(), shape.count);
                bool exact = true;
                for (int f = 0; f < shape.count; ++f)
                    exact = exact && intact(f);
                EXPECT_TRUE(exact) << "the batch differs from the station's frames";
            }
        }
    }
}

// A response too long for its sequence numbers to tell every packet apart is trusted once
// its last packets have come, whatever happened on the way; one that never gets there
// keeps nothing (the retries fetch its frames).
TEST_F(XimgReassemblyTest, LongResponsesAreTrustedOnceTheirLastPacketsArrive) {
    constexpr uint64_t kPerFrame = 8192, kChunk = 4, kFrame = kPerFrame * kChunk;
    constexpr int kCount = 32;
    constexpr uint64_t kTotal = kPerFrame * kCount;
    const struct {
        const char* name;
        uint64_t lostFrom, lost;
        int64_t latencyNs;
        int stallRead;
        int64_t stallNs;
        int done;
    } cases[] = {
        {"nothing lost", 0, 0, 0, 0, 0, kCount},
        {"the station starts 200 ms late", 0, 0, 200000000, 0, 0, kCount},
        {"the reader away for 300 ms", 0, 0, 0, 40, 300000000, kCount},
        {"20000 packets lost in frames 3 to 5", 3 * kPerFrame + 10, 20000, 0, 0, 0, kCount - 3},
        {"the first 20000 packets lost", 0, 20000, 0, 0, 0, kCount - 3},
        {"the first 65000 packets lost: the first frame start seen reads as frame 0", 0, 65000, 0,
         0, 0, 0},
        {"the last 65407 packets lost", kTotal - 65407, 65407, 0, 0, 0, 24},
        {"the last 65409 packets lost", kTotal - 65409, 65409, 0, 0, 0, 0},
        {"the last 100000 packets lost", kTotal - 100000, 100000, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(kCount * kFrame, 0xEE);
        XimgBatch batch(kCount, kFrame, buffer.data(), kFrame);
        int64_t clock = 0;
        PacedStream stream(kCount, kPerFrame, kChunk, kSsrc, 0, clock, c.latencyNs);
        if (c.lost) stream.lose(c.lostFrom, c.lost);
        if (c.stallRead) stream.stallBefore(c.stallRead, c.stallNs);
        XimgAttempt attempt(batch, kSsrc, 0, kCount);
        ximg_receive(stream, attempt, {}, [&] { return clock; });
        EXPECT_EQ(attempt.failed(), c.done == 0);
        EXPECT_EQ(batch.completed(), c.done);
        for (int f = 0; f < kCount; ++f) {
            if (!batch.done(f)) continue;
            for (uint64_t j = 0; j < kFrame; j += 997)
                ASSERT_EQ(buffer[f * kFrame + j], pattern(f, j)) << f;
        }
    }
}

// When the call gives up: silence, endless strangers, the stop flag.
TEST_F(XimgReassemblyTest, EndsAfterHalfASecondWithoutPayloadOrOnStop) {
    constexpr uint64_t kFrame = 50000, kChunk = 8000;
    {
        SCOPED_TRACE("nothing arrives: the sixth empty read (0.6 s) ends it");
        CraftedCapture capture;
        const Outcome out = run(capture, 2, kFrame);
        EXPECT_EQ(out.reads, 6);
        EXPECT_EQ(out.done, (std::vector<uint8_t>{0, 0}));
        EXPECT_TRUE(out.progress.empty());
    }
    {
        SCOPED_TRACE("payload in the first two reads, then loss: 0.5 s after the last");
        auto packets = response(2, kFrame, kChunk);
        packets.pop_back();
        CraftedCapture capture;
        capture.queue(packets, 7);
        const Outcome out = run(capture, 2, kFrame);
        EXPECT_EQ(out.reads, 2 + 6);
        EXPECT_EQ(out.done, (std::vector<uint8_t>{1, 0}));
        EXPECT_EQ(out.progress, (std::vector<uint64_t>{kFrame, 2 * kFrame - 2000}));
    }
    {
        SCOPED_TRACE("only other streams keep arriving: they do not keep the call alive");
        CraftedCapture capture;
        for (int r = 0; r < 100; ++r)
            capture.queue(response(1, kFrame, kChunk, kSsrc + 9));
        const Outcome out = run(capture, 1, kFrame);
        EXPECT_EQ(out.reads, 6);
    }
    {
        SCOPED_TRACE("stop raised before the call: no read at all");
        CraftedCapture capture;
        capture.queue(response(2, kFrame, kChunk));
        g_cancel.store(1);
        const Outcome out = run(capture, 2, kFrame);
        EXPECT_EQ(out.reads, 0);
        g_cancel.store(0);
    }
    {
        SCOPED_TRACE("stop raised during the second read: no third read");
        CraftedCapture capture;
        capture.queue(response(3, kFrame, kChunk), 7);
        capture.onRead = [](int n) {
            if (n == 2) g_cancel.store(1);
        };
        const Outcome out = run(capture, 3, kFrame);
        EXPECT_EQ(out.reads, 2);
        EXPECT_EQ(out.done, (std::vector<uint8_t>{1, 1, 0}));
    }
}

TEST_F(XimgReassemblyTest, BadArgumentsDoNothing) {
    CraftedCapture capture;
    capture.queue(response(1, 100, 50));
    uint8_t done = 0;
    Bytes buffer(100);
    ximg_receive(capture, kSsrc, 0, 100, buffer.data(), &done, {}, capture.clock());
    ximg_receive(capture, kSsrc, 1, 0, buffer.data(), &done, {}, capture.clock());
    ximg_receive(capture, kSsrc, 1, 100, nullptr, &done, {}, capture.clock());
    EXPECT_EQ(capture.readsMade, 0);
    EXPECT_EQ(done, 0);
}

// Drops the packets at the given response positions.
std::vector<Packet> without(std::vector<Packet> packets, std::vector<uint64_t> lost) {
    std::erase_if(packets, [&](const Packet& p) {
        return std::find(lost.begin(), lost.end(), p.index) != lost.end();
    });
    return packets;
}

// A batch of frames and the requests made for it, fed through the receive loop.
struct BatchRun {
    BatchRun(int count, uint64_t frameBytes)
        : frameBytes(frameBytes),
          buffer(count * frameBytes, 0xEE),
          batch(count, frameBytes, buffer.data(), frameBytes) {}

    // One response placed into frames first .. first + count - 1; true when it failed.
    bool attempt(int first, int count, const std::vector<Packet>& packets, uint32_t ssrc = kSsrc,
                 size_t perRead = 5) {
        CraftedCapture capture;
        capture.queue(packets, perRead);
        XimgAttempt a(batch, ssrc, first, count);
        ximg_receive(capture, a, {}, capture.clock());
        return a.failed();
    }
    std::vector<uint8_t> done() const {
        std::vector<uint8_t> d;
        for (int f = 0; f < batch.count(); ++f)
            d.push_back(batch.done(f));
        return d;
    }
    bool intact(int f) const {
        for (uint64_t j = 0; j < frameBytes; ++j) {
            if (buffer[f * frameBytes + j] != pattern(f, j)) return false;
        }
        return true;
    }

    uint64_t frameBytes;
    Bytes buffer;
    XimgBatch batch;
};

// A frame completes once every piece arrived in any of the batch's requests; the batch
// request's packets and a single-frame retry's packets are merged.
TEST_F(XimgReassemblyTest, PiecesAreKeptAcrossTheRequestsOfABatch) {
    constexpr uint64_t kFrame = 50000, kChunk = 8000;  // P = 7
    constexpr int kCount = 3, kP = 7;
    const struct {
        const char* name;
        std::vector<uint64_t> batchLost;               // positions in the batch response
        std::vector<std::vector<uint64_t>> retryLost;  // per retry of frame 1
        std::vector<uint8_t> done;
    } cases[] = {
        {"batch loses piece 3 of frame 1, the retry piece 5", {kP + 3}, {{5}}, {1, 1, 1}},
        {"the retry loses the same piece again", {kP + 3}, {{3}}, {1, 0, 1}},
        {"a second retry fills what the first did not", {kP + 3}, {{3}, {4}}, {1, 1, 1}},
        {"the retry loses its frame start: the chunk size is known, the rest is placed",
         {kP + 0, kP + 6},
         {{0}},
         {1, 0, 1}},
        {"frame start from the batch, other pieces from the retry",
         {kP + 3, kP + 6},
         {{0, 1, 2}},
         {1, 1, 1}},
        {"every piece of frame 1 but one lost in the batch",
         {kP + 0, kP + 1, kP + 2, kP + 3, kP + 4, kP + 5},
         {{6}},
         {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchRun run(kCount, kFrame);
        EXPECT_FALSE(
            run.attempt(0, kCount, without(response(kCount, kFrame, kChunk), c.batchLost)));
        EXPECT_EQ(run.batch.chunkHint, kChunk);
        for (const auto& lost : c.retryLost) {
            const auto retry = response(1, kFrame, kChunk, kSsrc + 7, 512, 1);
            EXPECT_FALSE(run.attempt(1, 1, without(retry, lost), kSsrc + 7));
        }
        EXPECT_EQ(run.done(), c.done);
        for (int f = 0; f < kCount; ++f) {
            if (run.done()[f]) {
                EXPECT_TRUE(run.intact(f)) << f;
            }
        }
    }
}

// Packets that arrive before a response's first frame start are placed when the take's
// chunk size is known, and only then; pieces placed on a size the response then
// contradicts are taken back.
TEST_F(XimgReassemblyTest, EarlyPacketsArePlacedOnceTheChunkSizeIsKnown) {
    constexpr uint64_t kFrame = 50000, kChunk = 8000;  // P = 7
    // The frame start of frame 0 comes sixth: overtaken by five of its pieces.
    auto late_start = [](std::vector<Packet> p) {
        std::rotate(p.begin(), p.begin() + 1, p.begin() + 6);
        return p;
    };
    const struct {
        const char* name;
        uint64_t hint;
        std::vector<uint8_t> done;
    } cases[] = {
        {"chunk size not known yet: the overtaking pieces wait for the frame start", 0, {1, 1}},
        {"chunk size known from an earlier request: frame 0 completes", kChunk, {1, 1}},
        {"a wrong chunk size known: nothing misplaced", 6000, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchRun run(2, kFrame);
        run.batch.chunkHint = c.hint;
        EXPECT_FALSE(run.attempt(0, 2, late_start(response(2, kFrame, kChunk))));
        EXPECT_EQ(run.done(), c.done);
        for (int f = 0; f < 2; ++f) {
            if (run.done()[f]) {
                EXPECT_TRUE(run.intact(f)) << f;
            }
        }
        EXPECT_EQ(run.batch.chunkHint, kChunk) << "the response's own size is kept";
    }

    {
        SCOPED_TRACE(
            "frame 0's start lost, size not known: pieces far behind frame 1's start "
            "that waited do not fail the attempt");
        BatchRun run(2, 1280000);
        EXPECT_FALSE(run.attempt(0, 2, without(response(2, 1280000, 8982), {0}), kSsrc, 500));
        EXPECT_EQ(run.done(), (std::vector<uint8_t>{0, 1}));
        EXPECT_TRUE(run.intact(1));
    }

    SCOPED_TRACE("a piece that fits the known size but belongs elsewhere is taken back");
    // 24000-byte frames: known chunk 8000 (3 pieces); the response is cut in 16000 + 8000,
    // so its second packet (no frame start, 8000 bytes) looks like piece 1 of 3.
    BatchRun run(2, 24000);
    run.batch.chunkHint = 8000;
    auto packets = response(2, 24000, 16000);
    std::swap(packets[0], packets[1]);
    EXPECT_FALSE(run.attempt(0, 2, packets));
    EXPECT_EQ(run.done(), (std::vector<uint8_t>{0, 1}));  // frame 0 lost its second piece
    EXPECT_TRUE(run.intact(1));
    EXPECT_EQ(run.batch.chunkHint, 16000u);
    // The single-frame retry brings frame 0 whole under the new size.
    EXPECT_FALSE(run.attempt(0, 1, response(1, 24000, 16000, kSsrc + 1), kSsrc + 1));
    EXPECT_EQ(run.done(), (std::vector<uint8_t>{1, 1}));
    EXPECT_TRUE(run.intact(0));
}

// A frame's pieces are dropped when a request for it comes cut in another chunk size (or
// fails): pieces of two sizes are never mixed.
TEST_F(XimgReassemblyTest, AFrameWhoseChunkSizeChangesBetweenRequestsStartsOver) {
    constexpr uint64_t kFrame = 50000;
    BatchRun run(2, kFrame);
    // Batch request in 8000-byte pieces; frame 1 misses its piece 3.
    EXPECT_FALSE(run.attempt(0, 2, without(response(2, kFrame, 8000), {7 + 3})));
    EXPECT_EQ(run.done(), (std::vector<uint8_t>{1, 0}));
    // The retry comes in 6000-byte pieces (P = 9) and misses its piece 8: what the batch
    // brought under the other size does not count, so frame 1 is still missing.
    EXPECT_FALSE(
        run.attempt(1, 1, without(response(1, kFrame, 6000, kSsrc + 1, 512, 1), {8}), kSsrc + 1));
    EXPECT_EQ(run.done(), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(run.batch.lastMissingPiece(1, 6000), 8);
    // A second retry in 6000-byte pieces losing its frame start fills in piece 8.
    EXPECT_FALSE(
        run.attempt(1, 1, without(response(1, kFrame, 6000, kSsrc + 2, 512, 1), {0}), kSsrc + 2));
    EXPECT_EQ(run.done(), (std::vector<uint8_t>{1, 1}));
    EXPECT_TRUE(run.intact(0));
    EXPECT_TRUE(run.intact(1));

    SCOPED_TRACE("an inconsistent retry drops the frame's pieces, not the done frames");
    BatchRun bad(2, kFrame);
    EXPECT_FALSE(bad.attempt(0, 2, without(response(2, kFrame, 8000), {7 + 3})));
    auto retry = response(1, kFrame, 8000, kSsrc + 1, 512, 1);
    retry[2].bytes[15] |= 0x80;  // frame start in mid-frame, before piece 3 came
    EXPECT_TRUE(bad.attempt(1, 1, retry, kSsrc + 1));
    EXPECT_EQ(bad.done(), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(bad.batch.lastMissingPiece(1, 8000), 6) << "every piece forgotten";
    EXPECT_TRUE(bad.intact(0));
}

// An attempt ends as soon as the response is over: at once when what is missing lies
// well before the end (lost), after a short grace when pieces near the end may still be
// overtaken; the half-second silence stays for a stream that stops.
TEST_F(XimgReassemblyTest, EndsWhenTheResponseIsOver) {
    constexpr uint64_t kFrame = 1280000, kChunk = 8982;  // P = 143
    constexpr int kCount = 4, kP = 143;
    constexpr int kPerRead = 100;
    const struct {
        const char* name;
        std::vector<uint64_t> lost;
        int reads;          // beyond those that carry packets
        int lastTimeoutMs;  // of the last read, at most
    } cases[] = {
        {"nothing lost: done with the last packet", {}, 0, 100},
        {"a piece of frame 1 lost: over with the last packet", {kP + 40}, 0, 100},
        {"the last packet lost, its neighbours seen: one short grace", {kCount * kP - 1}, 1, 30},
        {"a piece near the end lost: one short grace", {kCount * kP - 10}, 1, 30},
        {"the whole end lost: the stream stopped, half a second of silence",
         [] {
             std::vector<uint64_t> v;
             for (uint64_t i = kCount * kP - 80; i < kCount * kP; ++i)
                 v.push_back(i);
             return v;
         }(),
         6, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CraftedCapture capture;
        capture.queue(without(response(kCount, kFrame, kChunk), c.lost), kPerRead);
        const int dataReads = static_cast<int>(capture.reads.size());
        const Outcome out = run(capture, kCount, kFrame);
        EXPECT_EQ(out.reads, dataReads + c.reads);
        EXPECT_LE(capture.timeouts.back(), c.lastTimeoutMs);
        EXPECT_EQ(std::count(out.done.begin(), out.done.end(), 1),
                  kCount - (c.lost.empty() ? 0 : 1));
    }

    SCOPED_TRACE("the grace follows the packet spacing, within its bounds");
    for (const int64_t spacingUs : {10, 400, 5000}) {
        // One packet per read, reads spacingUs apart: the grace is 32 spacings, bounded.
        Bytes buffer(kFrame);
        XimgBatch batch(1, kFrame, buffer.data(), kFrame);
        batch.chunkHint = kChunk;
        XimgAttempt attempt(batch, kSsrc, 0, 1);
        auto packets = without(response(1, kFrame, kChunk), {kP - 2});
        size_t next = 0;
        int64_t clock = 0;
        struct Source : XimgFrameSource {
            std::function<void(platform::FrameVisitor&, int)> fn;
            void read(platform::FrameVisitor& v, int t) override { fn(v, t); }
        } source;
        int64_t endedAt = 0;
        source.fn = [&](platform::FrameVisitor& v, int timeoutMs) {
            if (next < packets.size()) {
                clock += spacingUs * 1000;
                v.frame(packets[next].bytes.data(),
                        static_cast<uint32_t>(packets[next].bytes.size()));
                ++next;
            } else {
                clock += timeoutMs * int64_t{1000000};
            }
        };
        ximg_receive(source, attempt, {}, [&] { return endedAt = clock; });
        const int64_t lastPacketAt = spacingUs * 1000 * static_cast<int64_t>(packets.size());
        const int64_t grace = std::clamp<int64_t>(32 * spacingUs * 1000, 5000000, 30000000);
        EXPECT_GE(endedAt - lastPacketAt, grace) << spacingUs;
        EXPECT_LE(endedAt - lastPacketAt, grace + 1000000) << spacingUs;
    }
}

// A station that starts a response late, or is still sending it when the next request
// goes out: what that stream brings during later requests of the batch is kept.
TEST_F(XimgReassemblyTest, LateStreamsOfEarlierRequestsAreKept) {
    constexpr uint64_t kFrame = 50000, kChunk = 8000;  // P = 7
    constexpr int kCount = 3;
    BatchRun run(kCount, kFrame);
    run.batch.chunkHint = kChunk;
    XimgEarlierAttempts earlier;
    // The batch request: nothing arrived in time.
    earlier.push_back(std::make_unique<XimgAttempt>(run.batch, kSsrc, 0, kCount));
    // The retry of frame 0: the batch's stream arrives now, then the retry's own.
    auto packets = response(kCount, kFrame, kChunk);
    const auto own = response(1, kFrame, kChunk, kSsrc + 1);
    packets.insert(packets.end(), own.begin(), own.end());
    CraftedCapture capture;
    capture.queue(packets, 3 * 7);  // the batch's stream in the first read
    XimgAttempt retry(run.batch, kSsrc + 1, 0, 1);
    XimgAttemptSet set(retry, earlier);
    ximg_receive(capture, retry, {}, capture.clock(), {}, &set);
    EXPECT_EQ(run.done(), (std::vector<uint8_t>{1, 1, 1}));
    for (int f = 0; f < kCount; ++f)
        EXPECT_TRUE(run.intact(f)) << f;
    EXPECT_EQ(set.bytesStored(), kCount * kFrame);
    EXPECT_FALSE(capture.reads.empty()) << "done once frame 0 is: the rest is not waited for";
}

// When the station names every response alike, an attempt ends only after its own last
// packets and a grace, never as soon as its frames are complete: what follows could not be
// told from the next response.
TEST_F(XimgReassemblyTest, StreamsNamedAlikeEndOnlyAfterTheirOwnEnd) {
    constexpr uint64_t kFrame = 50000, kChunk = 8000;
    for (const bool alike : {false, true}) {
        SCOPED_TRACE(alike ? "streams named alike" : "streams named apart");
        auto packets = response(2, kFrame, kChunk);
        std::swap(packets[5], packets.back());  // both frames complete with the last read
        CraftedCapture capture;
        capture.queue(packets, 14);
        Bytes buffer(2 * kFrame);
        XimgBatch batch(2, kFrame, buffer.data(), kFrame);
        XimgAttempt attempt(batch, kSsrc, 0, 2);
        XimgTiming timing;
        timing.untilOwnEnd = alike;
        ximg_receive(capture, attempt, {}, capture.clock(), timing);
        EXPECT_TRUE(attempt.complete());
        EXPECT_EQ(capture.readsMade, alike ? 2 : 1);
        if (alike) {
            EXPECT_LE(capture.timeouts.back(), 30);
        }
    }
}

// The record walk never leaves the block, whatever its headers claim.
TEST(RingBlockWalk, DamagedBlocksEndTheWalk) {
    struct Counter : platform::FrameVisitor {
        size_t frames = 0;
        void frame(const uint8_t*, uint32_t) override { ++frames; }
    };
    const auto packets = response(1, 300, 100);  // 3 packets
    using Damage = std::function<void(Bytes&)>;
    const size_t first = (sizeof(tpacket_block_desc) + 15) & ~size_t{15};
    auto hdr = [&](Bytes& b, size_t n) {
        size_t off = first;
        for (size_t i = 0; i < n; ++i)
            off += reinterpret_cast<tpacket3_hdr*>(b.data() + off)->tp_next_offset;
        return reinterpret_cast<tpacket3_hdr*>(b.data() + off);
    };
    const struct {
        const char* name;
        Damage damage;
        size_t frames;
    } cases[] = {
        {"intact", [](Bytes&) {}, 3},
        {"count larger than the records",
         [](Bytes& b) { reinterpret_cast<tpacket_block_desc*>(b.data())->hdr.bh1.num_pkts = 1000; },
         3},
        {"first record outside",
         [](Bytes& b) {
             reinterpret_cast<tpacket_block_desc*>(b.data())->hdr.bh1.offset_to_first_pkt = 1u
                                                                                            << 30;
         },
         0},
        {"first record inside the block header",
         [](Bytes& b) {
             reinterpret_cast<tpacket_block_desc*>(b.data())->hdr.bh1.offset_to_first_pkt = 4;
         },
         0},
        {"captured length past the end", [&](Bytes& b) { hdr(b, 1)->tp_snaplen = 1u << 20; }, 2},
        {"packet offset inside its own header", [&](Bytes& b) { hdr(b, 0)->tp_mac = 2; }, 2},
        {"next offset past the end", [&](Bytes& b) { hdr(b, 0)->tp_next_offset = 1u << 30; }, 1},
        {"misaligned next offset", [&](Bytes& b) { hdr(b, 0)->tp_next_offset += 1; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes block = ring_block(packets);
        c.damage(block);
        Counter counter;
        EXPECT_EQ(platform::walk_ring_block(block.data(), block.size(), counter), c.frames);
        EXPECT_EQ(counter.frames, c.frames);
    }
    {
        SCOPED_TRACE("frames from before a flush are skipped");
        Bytes block = ring_block(packets);
        Counter counter;
        EXPECT_EQ(platform::walk_ring_block(block.data(), block.size(), counter, 2), 1u);
        EXPECT_EQ(platform::walk_ring_block(block.data(), block.size(), counter, 5), 0u);
    }
    Counter none;
    EXPECT_EQ(platform::walk_ring_block(nullptr, 100, none), 0u);
    Bytes tiny(8);
    EXPECT_EQ(platform::walk_ring_block(tiny.data(), tiny.size(), none), 0u);
}

}  // namespace
