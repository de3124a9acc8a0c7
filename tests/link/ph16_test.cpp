// The PH16 command channel over real sockets: reply grammar, value extraction, get_leaf,
// caps on runaway replies, peers that close early or stay silent.
#include "link/ph16.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link/script_server.h"
#include "support/station_process.h"

namespace {

using linktest::ScriptReply;
using linktest::ScriptServer;

// Serves one fixed reply to every command.
struct Peer {
    // The script ignores the command it is given and returns a copy of the captured reply, so
    // every command on this peer gets the same bytes. Port 0 lets the server choose a free port on
    // a loopback address not yet used.
    explicit Peer(ScriptReply reply)
        : server(testsupport::next_loopback_address(), 0,
                 [reply](const std::string&) { return reply; }) {}
    // The timeout goes straight to tcp_connect. The tests that wait on a silent or cut-short peer
    // pass 1 here so that they fail within seconds.
    int connect(int timeoutSeconds = 5) {
        return tcp_connect(server.address().c_str(), server.port(), timeoutSeconds);
    }
    // The server is destroyed with the Peer, which stops its serving thread when the test's scope
    // ends.
    ScriptServer server;
};

// One row of the reply grammar table: how the peer answers (sent, chunk, close) and what
// ph16_command must report.
struct GrammarCase {
    const char* label;
    std::string sent;   // bytes the peer answers with
    size_t chunk;       // peer's write size (0: one write)
    bool close;         // peer closes after sending
    bool ok;            // expected result of ph16_command
    std::string reply;  // expected reply text
};

// Each row gets a new Peer and a new connection, so no bytes left over from one row can reach the
// next.
class ReplyGrammar : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(ReplyGrammar, ReadsCompleteLinesOnly) {
    const GrammarCase& c = GetParam();
    Peer peer({c.sent, c.close, c.chunk});
    ASSERT_TRUE(peer.server.ok());
    const int sock = peer.connect();
    ASSERT_GE(sock, 0);
    // The reply starts out non-empty. The rows that expect "" therefore show that ph16_command
    // replaces the reply and empties it on failure, rather than appending to it.
    std::string reply = "stale";
    EXPECT_EQ(ph16_command(sock, "get mag.takes", reply), c.ok);
    EXPECT_EQ(reply, c.reply);
    close(sock);
    // The server only records text that ends in CR LF. One entry equal to the command therefore
    // shows that ph16_command sent it exactly once, terminated that way.
    EXPECT_EQ(peer.server.commands(), std::vector<std::string>{"get mag.takes"});
}

// The line is exactly kPh16MaxLine bytes before its newline. The table accepts it and rejects the
// same line with one more byte.
const std::string kLongLine(kPh16MaxLine, 'x');

// The expected replies show the grammar. A CR is dropped wherever it appears and LF is kept. A
// backslash followed only by blanks at the end of a line continues the reply, and those blanks
// stay. Any line that does not continue ends the reply, even an empty one or an ERR line. The
// split_one_byte_at_a_time row shows that the result does not depend on how the bytes arrive.
INSTANTIATE_TEST_SUITE_P(
    Ph16, ReplyGrammar,
    ::testing::Values(
        GrammarCase{"single_line", "takes : 12\n", 0, false, true, "takes : 12\n"},
        GrammarCase{"continued", "a : 1, \\\nb : 2\n", 0, false, true, "a : 1, \\\nb : 2\n"},
        GrammarCase{"backslash_then_blanks", "a : 1, \\ \t\r\nb : 2\r\n", 0, false, true,
                    "a : 1, \\ \t\nb : 2\n"},
        GrammarCase{"cr_anywhere", "ta\rkes\r : 1\r\r\n", 0, false, true, "takes : 1\n"},
        GrammarCase{"split_one_byte_at_a_time", "x : \"q\", \\\r\n{y : 2}\r\n", 1, false, true,
                    "x : \"q\", \\\n{y : 2}\n"},
        GrammarCase{"empty_line_ends", "\n", 0, false, true, "\n"},
        GrammarCase{"blank_line_ends", " \t\n", 0, false, true, " \t\n"},
        GrammarCase{"backslash_not_last", "a : \\x\n", 0, false, true, "a : \\x\n"},
        GrammarCase{"err_is_a_reply", "ERR: unknown path\n", 0, false, true, "ERR: unknown path\n"},
        // A reply that does not end is no reply.
        GrammarCase{"close_after_continued_line", "a : 1 \\\nb : 2", 0, true, false, ""},
        GrammarCase{"close_after_half_line", "tak", 0, true, false, ""},
        GrammarCase{"close_without_reply", "", 0, true, false, ""},
        GrammarCase{"longest_line_accepted", kLongLine + "\n", 0, false, true, kLongLine + "\n"},
        GrammarCase{"line_over_cap", kLongLine + "y\n", 0, false, false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The reply ends at the first line with no continuation, and the bytes after it stay on the
// socket. The second exchange therefore returns the first reply's leftover line, and "third : 3"
// is never read.
TEST(Ph16, NothingAfterTheTerminatingLineIsConsumed) {
    int n = 0;
    // n counts commands. The first command gets two complete lines in a single write.
    ScriptServer server(testsupport::next_loopback_address(), 0, [&n](const std::string&) {
        return ScriptReply{++n == 1 ? "first : 1\nsecond : 2\n" : "third : 3\n"};
    });
    const int sock = tcp_connect(server.address().c_str(), server.port(), 5);
    ASSERT_GE(sock, 0);
    std::string reply;
    ASSERT_TRUE(ph16_command(sock, "get a", reply));
    EXPECT_EQ(reply, "first : 1\n");
    ASSERT_TRUE(ph16_command(sock, "get b", reply));
    EXPECT_EQ(reply, "second : 2\n");  // left on the socket by the first exchange
    close(sock);
}

TEST(Ph16, ReplyThatNeverEndsFailsAtTheCap) {
    // Continuation lines of 1 KiB each, well past the whole-reply cap.
    std::string line(1023, 'v');
    // Each line is 1023 'v' bytes plus a backslash and a newline, 1025 bytes in all, and every one
    // asks for a continuation.
    line += "\\\n";
    std::string endless;
    // The loop stops only once the text is longer than kPh16MaxReply plus one whole line, so the
    // cap is crossed before the final line.
    while (endless.size() <= kPh16MaxReply + line.size())
        endless += line;
    // The reply does end with "end\n". The failure can only come from the reply cap, not from a
    // missing terminator.
    Peer peer({endless + "end\n"});
    const int sock = peer.connect();
    ASSERT_GE(sock, 0);
    std::string reply;
    EXPECT_FALSE(ph16_command(sock, "get mag.takes", reply));
    EXPECT_TRUE(reply.empty());
    close(sock);
}

TEST(Ph16, SilentPeerTimesOut) {
    // An empty ScriptReply sends nothing: the send loop does not run for zero bytes. Its close
    // flag is false, so the connection stays open and only the timeout ends the wait.
    Peer silent(ScriptReply{});
    const int sock = silent.connect(1);
    ASSERT_GE(sock, 0);
    std::string reply;
    EXPECT_FALSE(ph16_command(sock, "get info.model", reply));
    EXPECT_TRUE(reply.empty());
    close(sock);
}

// A reply cut after a continuation line fails, and its tail, arriving late, must not be
// taken for the answer to the next command: the connection is given up.
TEST(Ph16, ReplyCutAfterAContinuationLineFailsAndEndsTheConnection) {
    // The first reply stops right after a continuation line. Its remaining text would only come as
    // part of the answer to a second command.
    int n = 0;
    ScriptServer server(testsupport::next_loopback_address(), 0, [&n](const std::string&) {
        // The first reply stops after its continuation line; its tail comes with the second.
        return ScriptReply{++n == 1 ? "cfg : { 64 x \\\n" : "res : 64 x 64 }\nres : 1280 x 800\n"};
    });
    const int sock = tcp_connect(server.address().c_str(), server.port(), 1);
    ASSERT_GE(sock, 0);
    std::string reply;
    // No terminating line arrives before the 1-second timeout, so the command fails and the reply
    // stays empty.
    EXPECT_FALSE(ph16_command(sock, "get fc0.meta", reply));
    EXPECT_TRUE(reply.empty());
    bool failed = false;
    // The server log checked below holds only the first command. This get_leaf call therefore
    // never reached the peer, and it reports the failure through the flag.
    EXPECT_EQ(get_leaf(sock, "fc0.res", failed), "");
    EXPECT_TRUE(failed);
    close(sock);
    EXPECT_EQ(server.commands(), std::vector<std::string>{"get fc0.meta"});
}

TEST(Ph16, ConnectToClosedPortFails) {
    // Nothing listens on a fresh loopback address.
    EXPECT_EQ(tcp_connect(testsupport::next_loopback_address().c_str(), kPh16Port, 2), -1);
}

TEST(Ph16, SendOnClosedSocketFails) {
    std::string reply;
    // An invalid descriptor makes ph16_command return false. It does not throw.
    EXPECT_FALSE(ph16_command(-1, "get mag.takes", reply));
}

struct ValueCase {
    const char* label;
    std::string sent;
    std::string key;
    std::string value;
};

class ValueExtraction : public ::testing::TestWithParam<ValueCase> {};

// ph16_value reads the reply as ph16_command returns it, with the continuation backslashes and
// newlines still inside.
TEST_P(ValueExtraction, PicksTheQualifyingOccurrence) {
    const ValueCase& c = GetParam();
    Peer peer({c.sent});
    const int sock = peer.connect();
    ASSERT_GE(sock, 0);
    std::string reply;
    ASSERT_TRUE(ph16_command(sock, "get x", reply));
    EXPECT_EQ(ph16_value(reply, c.key), c.value);
    close(sock);
}

// The rows give the matching rule. A key counts only at the start or after a blank or '{', never
// after ',' or inside a longer key, and only when optional blanks and a ':' follow. The first such
// match wins, and case matters. The value skips leading blanks and ends at ',', a backslash or the
// line end, with trailing blanks trimmed. A '}' stays in the value. Only one outer pair of quotes
// is removed, and a lone quote is kept.
INSTANTIATE_TEST_SUITE_P(
    Ph16, ValueExtraction,
    ::testing::Values(
        ValueCase{"plain", "takes : 12\n", "takes", "12"},
        ValueCase{"first_of_joined_lines", "a : 1, \\\nb : 2\n", "a", "1"},
        ValueCase{"second_of_joined_lines", "a : 1, \\\nb : 2\n", "b", "2"},
        ValueCase{"quoted", "name : \"Shot A\"\n", "name", "Shot A"},
        ValueCase{"quotes_inside_kept", "name : \"a \"b\" c\"\n", "name", "a \"b\" c"},
        ValueCase{"lone_quote", "name : \"\n", "name", "\""},
        ValueCase{"not_inside_other_key", "vox : 5, ox : 7\n", "ox", "7"},
        ValueCase{"w_not_inside_vw", "{vw : 3840, w : 4096}\n", "w", "4096}"},
        ValueCase{"key_without_colon", "model : ox\n", "ox", ""},
        ValueCase{"later_occurrence_with_colon", "note : exp, exp : 500\n", "exp", "500"},
        ValueCase{"missing", "a : 1\n", "b", ""},
        ValueCase{"after_brace", "{res : 1920 x 1080}\n", "res", "1920 x 1080}"},
        ValueCase{"nested_first_wins", "x : {y : 1}, y : 2\n", "y", "1}"},
        ValueCase{"comma_is_not_a_boundary", "a:1,b:2\n", "b", ""},
        ValueCase{"blanks_around_colon", "exp \t:\t 500 \t\n", "exp", "500"},
        ValueCase{"ends_at_backslash", "a : 1\\x\n", "a", "1"},
        ValueCase{"empty_value", "name : , id : 3\n", "name", ""},
        ValueCase{"key_on_second_line", "STR {\\\n firstfr : -40, lastfr : 999 \\\n}\n", "lastfr",
                  "999"},
        ValueCase{"case_sensitive", "Takes : 1, takes : 2\n", "takes", "2"}),
    [](const auto& info) { return std::string(info.param.label); });

struct LeafCase {
    const char* label;
    std::string path;
    ScriptReply reply;
    std::string value;
};

class GetLeaf : public ::testing::TestWithParam<LeafCase> {};

// The key searched for is the text after the path's last dot, or the whole path if it has none.
// The err_reply row returns "" even though its text contains "res : 1", and a peer that closes
// without replying also gives "".
TEST_P(GetLeaf, ReadsTheLeafKey) {
    const LeafCase& c = GetParam();
    Peer peer(c.reply);
    const int sock = peer.connect();
    ASSERT_GE(sock, 0);
    EXPECT_EQ(get_leaf(sock, c.path), c.value);
    close(sock);
    // Each get_leaf call sends exactly one "get <path>" command.
    EXPECT_EQ(peer.server.commands(), std::vector<std::string>{"get " + c.path});
}

INSTANTIATE_TEST_SUITE_P(
    Ph16, GetLeaf,
    ::testing::Values(
        LeafCase{"dotted", "mag.takes", {"takes : 3\n"}, "3"},
        LeafCase{"deep", "fc3.info.serial", {"serial : 21034\n"}, "21034"},
        LeafCase{"leaf_only_searched", "fc0.adj.wbred", {"adj : {wbred : 1.25}\n"}, "1.25}"},
        LeafCase{"no_dot", "takes", {"takes : 5\n"}, "5"},
        LeafCase{"err_reply", "fc9.res", {"ERR: no such take, res : 1\n"}, ""},
        LeafCase{"closed", "mag.id", {"", true}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
