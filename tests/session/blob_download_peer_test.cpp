// The blob download of mail being sent or opened, against the HTTPS stand-in:
// local blobs first, the request's path and values, and which answers give
// bytes.
#include "session/blob_download.hpp"

#include "offline/blobs.hpp"
#include "tests/support/state_fixture.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

class BlobDownloadPeerTest : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so without this return
    // make_state would still run.
    if (HasFatalFailure()) return;
    state_ = test_support::make_state(dir_, server_url());
    ASSERT_TRUE(state_);
  }
  void TearDown() override {
    state_.reset();
    StandInTest::TearDown();
  }

  std::vector<std::string> logged_paths() {
    std::vector<std::string> paths;
    for (const auto& entry : server_->log()) paths.push_back(entry["path"]);
    return paths;
  }

  std::shared_ptr<api::State> state_;
};

TEST_F(BlobDownloadPeerTest, LocalBlobIsTakenWithoutAsking) {
  // The zero byte, 0xff and CR LF would expose handling as text, such as stopping at zero or
  // converting line ends.
  const offline::Bytes content = {0, 1, 2, 0xff, '\r', '\n'};
  auto reference = offline::put_blob(*state_->store, "application/pdf", content);
  ASSERT_TRUE(reference.ok());
  auto got = session::download_blob(*state_, reference.value(), std::string_view("A1"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, content);
  EXPECT_TRUE(logged_paths().empty());
}

TEST_F(BlobDownloadPeerTest, ServerAnswers) {
  struct Case {
    const char* name;
    const char* blob;
    std::optional<std::string_view> account;
    int status;
    bool drop;
    const char* expected_path;
    bool gives_bytes;
  };
  // In the second case the space becomes +, so a literal + has to go out as %2B. The slash becomes
  // %2F and the id stays one path segment, while * is left as it is. Without an account the query
  // has no account parameter.
  const Case cases[] = {
      {"plain id", "Gabc", std::nullopt, 200, false, "/api/blob/Gabc?name=mail&type=application/octet-stream", true},
      {"values form-encoded", "a b/c+d~*", std::string_view("u1:x y&z"), 200, false,
       "/api/blob/a+b%2Fc%2Bd%7E*?name=mail&type=application/octet-stream&account=u1%3Ax+y%26z", true},
      {"an unknown local reference goes to the server", "offline-blob-999", std::nullopt, 200, false,
       "/api/blob/offline-blob-999?name=mail&type=application/octet-stream", true},
      {"not found", "Gnone", std::nullopt, 404, false, "/api/blob/Gnone?name=mail&type=application/octet-stream",
       false},
      {"other success status", "G201", std::nullopt, 201, false,
       "/api/blob/G201?name=mail&type=application/octet-stream", false},
      {"server unavailable", "G503", std::nullopt, 503, false, "/api/blob/G503?name=mail&type=application/octet-stream",
       false},
      {"connection dropped", "Gdrop", std::nullopt, 200, true,
       "/api/blob/Gdrop?name=mail&type=application/octet-stream", false},
  };
  // The length is explicit because the text starts with a zero byte: 1 + 1 + 8 for " binary " + 3
  // makes 13.
  const std::string body("\0\x01 binary \xff\r\n", 13);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    // The failing statuses carry the same body, so a missing result comes from the status and not
    // from an empty answer.
    server_->script(json{
        {"method", "GET"},
        {"path", "/api/blob/*"},
        {"status", c.status},
        {"body_b64", util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))},
        {"drop", c.drop}});
    auto got = session::download_blob(*state_, c.blob, c.account);
    ASSERT_EQ(got.has_value(), c.gives_bytes);
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), body);
    }
    const auto paths = logged_paths();
    ASSERT_FALSE(paths.empty());
    // Only the last entry counts, so an earlier request in the log does not fail the case.
    EXPECT_EQ(paths.back(), c.expected_path);
  }
}

}  // namespace
