// The one HTTP client against the HTTPS stand-in: a request that may not be
// repeated reaches the server at most once, also when a kept-alive
// connection closes under it; transfers of many callers at once each end in
// their own caller; clients keep their connections apart.
#include "net/http.hpp"
#include "tests/support/replies.hpp"
#include "tests/support/stand_in.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

class NetPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<test_support::StandIn>();
    trusted_ =
        std::make_unique<test_support::TrustedStandIns>(std::vector<const test_support::StandIn*>{server_.get()});
  }
  static void TearDownTestSuite() {
    trusted_.reset();
    server_.reset();
  }
  void SetUp() override { server_->reset(); }

  static int logged(const std::string& method, const std::string& path) {
    int count = 0;
    for (const json& entry : server_->log()) {
      if (entry["method"] == method && entry["path"] == path) ++count;
    }
    return count;
  }

  static inline std::unique_ptr<test_support::StandIn> server_;
  static inline std::unique_ptr<test_support::TrustedStandIns> trusted_;
};

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The server reads the request, then closes the kept-alive connection without
// an answer. curl by itself sends a request again on a fresh connection when
// a reused one closes before any answer byte; only requests that may be
// repeated get that second chance.
TEST_F(NetPeerTest, AKeptAliveConnectionClosingWithoutAnAnswerNeverSendsAnUnrepeatableRequestTwice) {
  struct Case {
    const char* method;
    std::string body;
    int times_received;  // by the server
    bool answered;       // by the second attempt
  };
  const std::vector<Case> cases = {
      {"POST", R"({"calls":[["Email/set",{},"0"]]})", 1, false},
      {"PUT", "payload", 1, false},
      {"PATCH", "payload", 1, false},
      {"DELETE", "", 1, false},
      {"POST", "", 1, false},
      {"GET", "", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.body.size()) + " body bytes");
    server_->reset();
    net::Client client{net::Settings{}};
    // A first exchange leaves a kept-alive connection in the client's pool.
    const net::Exchange first = client.perform(net::Request{"GET", server_->url("/api/ping"), {}, {}});
    ASSERT_TRUE(first.answered);
    ASSERT_FALSE(first.error);
    server_->script(json{{"method", c.method}, {"path", "/api/once"}, {"drop", true}, {"times", 1}});

    const net::Exchange answer = client.perform(net::Request{c.method, server_->url("/api/once"), {}, bytes(c.body)});
    EXPECT_EQ(logged(c.method, "/api/once"), c.times_received);
    EXPECT_EQ(answer.answered, c.answered);
    if (!c.answered) {
      ASSERT_TRUE(answer.error);
      EXPECT_TRUE(answer.error->request_sent);
      EXPECT_TRUE(net::may_have_reached_server(answer));
    }
  }
}

// Each client keeps its connections: a second client opens its own instead
// of taking the first one's kept-alive connection.
TEST_F(NetPeerTest, ClientsNeverShareAConnection) {
  net::Client one{net::Settings{}};
  net::Client two{net::Settings{}};
  const auto connection_of = [](net::Client& client) {
    // The stand-in names the connection's port in its echo of the request.
    const net::Exchange answer = client.perform(net::Request{"GET", server_->url("/__stand_in/peer"), {}, {}});
    EXPECT_TRUE(answer.answered);
    return std::string(answer.body.begin(), answer.body.end());
  };
  const std::string first = connection_of(one);
  EXPECT_EQ(connection_of(one), first);
  const std::string other = connection_of(two);
  EXPECT_NE(other, first);
  EXPECT_EQ(connection_of(two), other);
}

// Many transfers at once: every completion gets the answer to its own
// request.
TEST_F(NetPeerTest, ConcurrentTransfersEndInTheirOwnCompletions) {
  net::Client client{net::Settings{}};
  test_support::Replies<net::Exchange> answers;
  constexpr int count = 40;
  std::vector<std::string> bodies;
  for (int i = 0; i < count; ++i) bodies.push_back(R"({"calls":[["Mailbox/get",{},"c)" + std::to_string(i) + R"("]]})");
  for (int i = 0; i < count; ++i) {
    client.start(net::Request{"POST", server_->url("/api/jmap"), {"Content-Type: application/json"}, bytes(bodies[i])},
                 answers.slot(std::to_string(i)));
  }
  ASSERT_TRUE(answers.wait_for(count));
  for (int i = 0; i < count; ++i) {
    const net::Exchange answer = answers.get(std::to_string(i));
    ASSERT_TRUE(answer.answered) << i;
    EXPECT_EQ(answer.status, 200);
    const json body = json::parse(std::string(answer.body.begin(), answer.body.end()), nullptr, false);
    EXPECT_EQ(body["methodResponses"][0][2], "c" + std::to_string(i));
  }
  EXPECT_EQ(logged("POST", "/api/jmap"), count);
}

// A stream hands the head and each chunk over as they come, then its end;
// a dropped stream closes its connection at once, and the same client goes
// on serving other requests.
TEST_F(NetPeerTest, AStreamDeliversChunksAsTheyComeAndADropClosesItsConnection) {
  using namespace std::chrono_literals;
  net::Client client{net::Settings{}};
  server_->script(
      json{{"path", "/api/finite"}, {"stream", json::array({"eins", json{{"data", "zwei"}, {"delay_ms", 300}}})}});
  const std::shared_ptr<net::Stream> finite =
      client.open_stream(net::Request{"GET", server_->url("/api/finite"), {}, {}});
  std::vector<std::string> seen;
  for (;;) {
    std::optional<net::StreamPiece> piece = finite->next(5s);
    ASSERT_TRUE(piece);
    if (piece->kind == net::StreamPiece::Kind::head) seen.push_back("head " + std::to_string(piece->status));
    if (piece->kind == net::StreamPiece::Kind::chunk) seen.emplace_back(piece->chunk.begin(), piece->chunk.end());
    if (piece->kind == net::StreamPiece::Kind::end) {
      EXPECT_FALSE(piece->error);
      break;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"head 200", "eins", "zwei"}));

  server_->script(json{{"path", "/api/open"}, {"stream", json::array({"hallo"})}, {"open", true}});
  const std::shared_ptr<net::Stream> open = client.open_stream(net::Request{"GET", server_->url("/api/open"), {}, {}});
  ASSERT_TRUE(open->next(5s));  // head
  ASSERT_TRUE(open->next(5s));  // "hallo"
  EXPECT_FALSE(open->next(200ms));
  const auto dropped = std::chrono::steady_clock::now();
  open->drop();
  json streams;
  while (std::chrono::steady_clock::now() - dropped < 5s) {
    streams = server_->streams();
    if (!streams.empty() && !streams[0]["closed"].is_null()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_FALSE(streams[0]["closed"].is_null());
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 1s);
  EXPECT_FALSE(open->next(100ms));

  const net::Exchange after = client.perform(net::Request{"GET", server_->url("/api/app/bootstrap"), {}, {}});
  EXPECT_TRUE(after.answered);
  EXPECT_EQ(after.status, 200);
}

// A server that writes faster than the reader takes: the stream holds at
// most about its limit, the transfer waits meanwhile, and once the reader
// goes on every byte arrives, in order, and the end after them.
TEST_F(NetPeerTest, AStreamWhoseReaderFallsBehindHoldsABoundedAmountAndLosesNothing) {
  using namespace std::chrono_literals;
  net::Client client{net::Settings{}};
  const std::string block = "event: state\ndata: {}\n\n";
  server_->script(json{{"path", "/api/flood"}, {"stream", json::array({json{{"data", block}, {"flood_ms", 1500}}})}});
  const std::shared_ptr<net::Stream> flood =
      client.open_stream(net::Request{"GET", server_->url("/api/flood"), {}, {}});
  std::optional<net::StreamPiece> head = flood->next(5s);
  ASSERT_TRUE(head);
  ASSERT_EQ(head->kind, net::StreamPiece::Kind::head);
  // The reader takes nothing while the server writes.
  std::size_t most = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    most = std::max(most, flood->held_bytes());
  }
  EXPECT_GT(most, net::Stream::held_limit / 2);
  EXPECT_LE(most, net::Stream::held_limit + 256 * 1024);

  std::size_t total = 0;
  std::size_t at = 0;  // position inside the block
  bool intact = true;
  for (;;) {
    std::optional<net::StreamPiece> piece = flood->next(10s);
    ASSERT_TRUE(piece);
    if (piece->kind == net::StreamPiece::Kind::end) {
      EXPECT_FALSE(piece->error);
      break;
    }
    for (const std::uint8_t byte : piece->chunk) {
      intact = intact && byte == static_cast<std::uint8_t>(block[at]);
      at = (at + 1) % block.size();
    }
    total += piece->chunk.size();
  }
  EXPECT_TRUE(intact);
  EXPECT_EQ(at, 0u);
  EXPECT_GT(total, net::Stream::held_limit);
}

}  // namespace
