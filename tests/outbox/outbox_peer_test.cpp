// The outbox replay, its commands and the background tasks against the HTTPS
// stand-in (trusted through SSL_CERT_FILE): order, id map, blob uploads,
// failure texts, the sign-in notice, one pass at a time, kept attachments,
// the in-flight record that keeps an interrupted batch from going twice, and
// the tasks' waits through a test clock.
#include "session/accounts.hpp"
#include "outbox/outbox_replay.hpp"
#include "api/router.hpp"
#include "outbox/tasks.hpp"
#include "commands/dispatch.hpp"
#include "offline/accounts.hpp"
#include "offline/blobs.hpp"
#include "offline/connection.hpp"
#include "offline/outbox.hpp"
#include "offline/sqlite.hpp"
#include "offline/store.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/state_fixture.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using test_support::RecordingShell;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// EVP_Digest writes into a buffer sized for the longest digest and reports the real length, 32
// bytes for SHA-256, so only that prefix is encoded, giving 64 hex digits. The tests put "B"
// before this value to name the blob id they expect the test server to give an upload.
std::string sha256_hex(std::string_view data) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return util::encode_hex(std::span<const std::uint8_t>(digest, length));
}

// Lets the task run `cycles` waits, recording each.
class CountingClock : public outbox::TaskClock {
 public:
  // The clock agrees to this many waits and refuses the next one, which is how a task that would
  // otherwise loop comes to return.
  explicit CountingClock(int cycles) : left_(cycles) {}
  // The refused wait is recorded too. With one cycle the first call sees 1 and returns true, the
  // second sees 0 and returns false, and waits then holds two entries; expected lists are
  // therefore one longer than the cycle count.
  bool wait(std::chrono::seconds duration) override {
    waits.push_back(duration.count());
    return left_-- > 0;
  }
  std::vector<long> waits;

 private:
  int left_;
};

// Builds one scripted answer that serves a single matching request; after that the test server
// falls back to its usual answer. The header pair is spelled with json::array because nlohmann
// would turn a brace list of string pairs into an object.
json rule(const char* method, const char* path, int status, std::string body = "{}") {
  return {{"method", method},        {"path", path},
          {"status", status},        {"headers", json::array({json::array({"Content-Type", "application/json"})})},
          {"body", std::move(body)}, {"times", 1}};
}

// Each test gets a fresh state against the test server and drives it through replay_outbox, the
// command dispatcher or the tasks. It then judges the outcome from three sides: the requests the
// server logged, the rows left in the store and the notices the shell recorded. A test that wants
// mail sent calls sign_in before queue, because rows are stored under account_.
class OutboxPeerTest : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so the check is needed before
    // make_state uses the directory and server address it prepares.
    if (HasFatalFailure()) return;
    state_ = make_state(policy::Policy{});
  }
  void TearDown() override {
    // The state was built on the base fixture's directory and server, so this reference to it is
    // given up before the base takes those down.
    state_.reset();
    StandInTest::TearDown();
  }

  // Makes a state with a new recording shell and points shell_ at it, so a test that calls this
  // again reads the records of the newest state. When the state can't be made, the null pointer is
  // returned and shell_ keeps its old value.
  std::shared_ptr<api::State> make_state(policy::Policy policy, bool configured = true) {
    auto state = test_support::make_state(dir_, server_url(), {std::move(policy), configured, std::nullopt});
    if (!state) return state;
    shell_ = std::make_shared<RecordingShell>();
    api::install_shell(*state, shell_);
    return state;
  }

  // Signs the account in as the product keys it: remembered, the local data
  // rekeyed to it, the session account set with the gateway's epoch.
  void sign_in() {
    account_ = offline::remember_account(*state_->store, server_->base_url(), "anna@example.org");
    session::rekey_local_data(*state_, account_, state_->gate->session_epoch.load());
  }

  // Stores the body under account_ and returns the row number, or -1 when the store refuses. It
  // uses EXPECT because a fatal ASSERT can't be used in a function that returns a value.
  std::int64_t queue(const std::string& body) {
    auto row = offline::queue_outbox_request(*state_->store, account_, bytes(body));
    EXPECT_TRUE(row.ok());
    return row.ok() ? row.value() : -1;
  }
  // Builds a batch that creates mail k1 and submits it through the back reference "#k1"; a
  // non-empty blob becomes its one attachment. nlohmann sorts object keys, so the same arguments
  // give the same bytes and tests can compare a posted body with a second call, for example
  // submission("Bild", "B...") for the body after its blob id was replaced.
  std::string submission(const std::string& subject, const std::string& blob = "") {
    json email = {{"subject", subject}, {"to", json::array({{{"email", "bob@example.org"}}})}};
    if (!blob.empty()) email["attachments"] = json::array({{{"blobId", blob}}});
    return json({{"calls",
                  json::array(
                      {json::array({"Email/set", {{"create", {{"k1", email}}}}, "0"}),
                       json::array({"EmailSubmission/set", {{"create", {{"s1", {{"emailId", "#k1"}}}}}}, "1"})})}})
        .dump();
  }
  // The logged requests with that path (query ignored), oldest first.
  std::vector<json> requests(std::string_view path) { return server_->requests_to(path); }
  // The log holds bodies in base64, so binary uploads can be compared byte for byte.
  static std::string body_of(const json& entry) {
    return test_support::base64_decode(entry["body_b64"].get<std::string>());
  }
  // Tells three outcomes apart: no value means the row is gone, an empty string means it still
  // waits without an error, and any other text is the recorded failure.
  // EXPECT_FALSE(row_error(id)) therefore checks that the row has left the outbox, not that it has
  // no error.
  std::optional<std::string> row_error(std::int64_t id) {
    for (const auto& entry : offline::outbox_list(*state_->store)) {
      if (entry.id == id) return entry.error.value_or("");
    }
    return std::nullopt;  // gone
  }
  // Posts to any app command, not just the flush one, and returns the reply body as text. The
  // default call runs a pass and answers with the number of rows sent, as in {"sent":2}.
  std::string flush(const char* path = "/app/outbox/flush", std::string body = "") {
    return text_of(commands::dispatch(*state_, "POST", path, bytes(body)).body);
  }

  // Held as a shared pointer because the task functions take it in that form.
  std::shared_ptr<api::State> state_;
  std::shared_ptr<RecordingShell> shell_;
  // Empty until sign_in; rows queued before that belong to nobody.
  std::string account_;
};

TEST_F(OutboxPeerTest, RowsGoInOrderAndLaterRowsNameTheServersIds) {
  sign_in();
  const std::int64_t first = queue(submission("Eins"));
  // The second row names the first row's mail by a placeholder made of row number and creation
  // key, such as "offline-1-k1" for row 1. The first answer maps k1 to M7, so the second batch
  // must leave with "M7" in that place.
  const std::int64_t second = queue(R"({"calls":[["EmailSubmission/set",{"create":{"s2":{"emailId":"offline-)" +
                                    std::to_string(first) + R"(-k1"}}},"0"]]})");
  server_->script(rule(
      "POST", "/api/jmap", 200,
      R"({"methodResponses":[["Email/set",{"created":{"k1":{"id":"M7"}}},"0"],["EmailSubmission/set",{"created":{"s1":{"id":"S1"}}},"1"]]})"));
  EXPECT_EQ(flush(), R"({"sent":2})");

  const auto posted = requests("/api/jmap");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(body_of(posted[0]), submission("Eins"));
  EXPECT_EQ(body_of(posted[1]), R"({"calls":[["EmailSubmission/set",{"create":{"s2":{"emailId":"M7"}}},"0"]]})");
  EXPECT_FALSE(row_error(first));
  EXPECT_FALSE(row_error(second));
  // The pass left no row: the id map is emptied.
  EXPECT_EQ(offline::locked_connection(*state_->store).with([](offline::Connection& c) {
    auto q = offline::Statement::prepare(c, "select count(*) from idmap");
    // A query that can't be prepared or yields no row gives -1, so a broken check can't pass for
    // an empty table.
    return q && q->step() == 100 ? q->column_int64(0) : -1;
  }),
            0);
}

TEST_F(OutboxPeerTest, TheIdMapStaysWhileAFailedRowRemains) {
  sign_in();
  const std::int64_t first = queue(submission("Eins"));
  const std::int64_t failing = queue(R"({"calls":[["Email/set",{"update":{"m1":{}}},"0"]]})");
  // The test server takes the newest matching rule first, so a list is written in reverse: the
  // first row gets the answer with M7, the failing row the 500. Other scripted lists in these
  // tests are read the same way.
  server_->script(json::array(
      {rule("POST", "/api/jmap", 500),
       rule("POST", "/api/jmap", 200, R"({"methodResponses":[["Email/set",{"created":{"k1":{"id":"M7"}}},"0"]]})")}));
  EXPECT_EQ(outbox::replay_outbox(*state_), 1);
  EXPECT_EQ(row_error(failing), "Status 500");
  std::string text = "\"offline-" + std::to_string(first) + "-k1\"";
  // apply_id_map rewrites the text in place. The first row has already been sent, yet its
  // placeholder must still resolve, because the failed row that remains could be retried and may
  // need the map.
  offline::apply_id_map(*state_->store, text);
  EXPECT_EQ(text, "\"M7\"");

  EXPECT_EQ(flush("/app/outbox/delete", R"({"id":)" + std::to_string(failing) + "}"), R"({"ok":true})");
  // With the failed row deleted, a pass over an empty outbox leaves no mapping behind, so the same
  // placeholder now comes back unchanged.
  EXPECT_EQ(outbox::replay_outbox(*state_), 0);
  text = "\"offline-" + std::to_string(first) + "-k1\"";
  offline::apply_id_map(*state_->store, text);
  EXPECT_EQ(text, "\"offline-" + std::to_string(first) + "-k1\"");
}

TEST_F(OutboxPeerTest, BlobsAreUploadedFirstAndTheirIdsPosted) {
  sign_in();
  // The length is given because the content holds a zero byte; built from the literal alone, the
  // string would end after eight bytes and the test would miss how binary data is carried.
  const std::string content("\x89PNG\r\n\x1a\n\x00\x01", 10);
  const std::string ref = offline::put_blob(*state_->store, "image/png", bytes(content)).value();
  queue(submission("Bild", ref));
  offline::locked_connection(*state_->store).with([](offline::Connection& c) {
    // Gives the row a path with a query. The upload must take over the account and leave x=2
    // behind, and the value is decoded and encoded anew: "ext+1%26y" means "ext 1&y" and goes out
    // as "ext%201%26y".
    offline::execute(c, "update outbox set path='/api/jmap?x=2&account=ext+1%26y'");
  });
  EXPECT_EQ(outbox::replay_outbox(*state_), 1);

  const auto uploads = requests("/api/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["path"], "/api/upload?account=ext%201%26y");
  EXPECT_EQ(body_of(uploads[0]), content);
  bool typed = false;
  for (const auto& h : uploads[0]["headers"]) {
    // Header names are compared in lower case because HTTP doesn't distinguish case there. The
    // type must be the one stored with the blob.
    typed |= util::ascii_lower(h[0].get<std::string>()) == "content-type" && h[1] == "image/png";
  }
  EXPECT_TRUE(typed);
  const auto posted = requests("/api/jmap");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(body_of(posted[0]), submission("Bild", "B" + sha256_hex(content)));
  // The local copy may go once the batch that needed it has been sent.
  EXPECT_FALSE(offline::get_blob(*state_->store, ref));
}

TEST_F(OutboxPeerTest, RefusalsAreRecordedByTable) {
  sign_in();
  const std::string ref = offline::put_blob(*state_->store, "text/plain", bytes("a")).value();
  const std::int64_t too_big = queue(submission("Gross", ref));
  const std::int64_t missing = queue(submission("Fehlt", "offline-blob-999"));
  const std::int64_t server_error = queue(submission("Kaputt"));
  const std::int64_t refused = queue(submission("Abgelehnt"));
  const std::string other = offline::put_blob(*state_->store, "text/plain", bytes("b")).value();
  const std::int64_t no_blob_id = queue(submission("Ohne", other));
  // Read from the end: the first upload gets 413, the row with the unknown blob fails without a
  // request, the next two batches get 500 and the refusal, and the last upload succeeds but names
  // no blobId. The refusal's recorded text is k1's description; k2, which the answer names first,
  // has none.
  server_->script(json::array({
      rule("POST", "/api/upload", 200, R"({"size":1})"),
      rule(
          "POST", "/api/jmap", 200,
          R"({"methodResponses":[["Email/set",{"notCreated":{"k2":{"type":"x"},"k1":{"type":"invalidProperties","description":"Betreff zu lang"}}},"0"]]})"),
      rule("POST", "/api/jmap", 500),
      rule("POST", "/api/upload", 413),
  }));
  EXPECT_EQ(outbox::replay_outbox(*state_), 0);
  EXPECT_EQ(row_error(too_big), "Hochladen: 413");
  EXPECT_EQ(row_error(missing), "Anhang fehlt");
  EXPECT_EQ(row_error(server_error), "Status 500");
  EXPECT_EQ(row_error(refused), "Betreff zu lang");
  // An upload answered with 200 but without a blobId isn't counted as a refusal, so the row keeps
  // no error and can go in a later pass.
  EXPECT_EQ(row_error(no_blob_id), "");  // still waiting
  // Both attachments stay in the store, since neither the failed row nor the waiting one has been
  // sent and a later try needs the bytes.
  EXPECT_TRUE(offline::get_blob(*state_->store, ref));
  EXPECT_TRUE(offline::get_blob(*state_->store, other));
  // Five rows lead to just two batches: the other three stop at their attachments before anything
  // is posted.
  EXPECT_EQ(requests("/api/jmap").size(), 2u);
}

TEST_F(OutboxPeerTest, ASignInFailureEndsThePassAndNotifiesOnceUntilARowIsSent) {
  sign_in();
  EXPECT_EQ(flush("/app/outbox-notice", R"({"title":"Bitte anmelden","body":"Mails warten."})"), R"({"ok":true})");
  const std::int64_t first = queue(submission("Eins"));
  const std::int64_t second = queue(submission("Zwei"));
  server_->script(rule("POST", "/api/jmap", 401));
  EXPECT_EQ(outbox::replay_outbox(*state_), 0);
  ASSERT_EQ(shell_->notices.size(), 1u);
  EXPECT_EQ(shell_->notices[0].id, "outbox-signin");
  EXPECT_EQ(shell_->notices[0].title, "Bitte anmelden");
  EXPECT_EQ(shell_->notices[0].body, "Mails warten.");
  EXPECT_EQ(row_error(first), "");
  EXPECT_EQ(requests("/api/jmap").size(), 1u);  // the second row was not tried

  server_->script(rule("POST", "/api/jmap", 401));
  EXPECT_EQ(outbox::replay_outbox(*state_), 0);
  // The second failed sign-in adds no notice, because no row has gone out since the first one.
  EXPECT_EQ(shell_->notices.size(), 1u);

  // One row goes out, then the sign-in fails again: a new notice, default texts.
  flush("/app/outbox-notice", "");
  // The 200 is used first: Eins goes out, which allows a new notice, and Zwei then meets the 401
  // that raises it.
  server_->script(
      json::array({rule("POST", "/api/jmap", 401), rule("POST", "/api/jmap", 200, R"({"methodResponses":[]})")}));
  EXPECT_EQ(outbox::replay_outbox(*state_), 1);
  EXPECT_FALSE(row_error(first));
  EXPECT_EQ(row_error(second), "");
  ASSERT_EQ(shell_->notices.size(), 2u);
  EXPECT_EQ(shell_->notices[1].title, "Anmeldung abgelaufen");
  EXPECT_EQ(shell_->notices[1].body, "Wartende Mails gehen erst nach der Anmeldung hinaus.");
}

TEST_F(OutboxPeerTest, WithoutWaitingMailASignInFailureNotifiesNothing) {
  sign_in();
  // This batch only updates a mail and submits nothing, so a sign-in failure holds back no
  // outgoing mail and the user isn't bothered.
  queue(R"({"calls":[["Email/set",{"update":{"m1":{}}},"0"]]})");
  server_->script(rule("POST", "/api/jmap", 401));
  EXPECT_EQ(outbox::replay_outbox(*state_), 0);
  EXPECT_TRUE(shell_->notices.empty());
}

TEST_F(OutboxPeerTest, NobodySignedInSendsNothing) {
  account_ = "";
  // The row lies under the empty account. A pass must not contact the server at all, as the empty
  // log shows.
  queue(submission("Eins"));
  EXPECT_EQ(flush(), R"({"sent":0})");
  EXPECT_TRUE(server_->log().empty());
}

TEST_F(OutboxPeerTest, AnAttachmentSurvivesAFailedBatchAndArrivesOnTheNextPass) {
  sign_in();
  const std::string content = "Anhang mit Umlauten: \xC3\xA4\xC3\xB6\xC3\xBC";
  const std::string ref = offline::put_blob(*state_->store, "text/plain", bytes(content)).value();
  const std::int64_t row = queue(submission("Anhang", ref));
  // The server is away when the batch comes: the pass ends, the row waits.
  server_->script(rule("POST", "/api/jmap", 503));
  EXPECT_EQ(outbox::replay_outbox(*state_), 0);
  EXPECT_EQ(row_error(row), "");
  EXPECT_TRUE(offline::get_blob(*state_->store, ref));
  // The server refuses it once: retry makes it wait again.
  server_->script(rule("POST", "/api/jmap", 500));
  EXPECT_EQ(outbox::replay_outbox(*state_), 0);
  EXPECT_EQ(row_error(row), "Status 500");
  // The retry command clears the error and sends at once, which is why its own reply already
  // reports one row sent.
  EXPECT_EQ(flush("/app/outbox/retry", R"({"id":)" + std::to_string(row) + "}"), R"({"sent":1})");

  const auto uploads = requests("/api/upload");
  // One upload for each of the three tries: the blob id from an earlier pass isn't reused, so the
  // local copy has to last until the batch succeeds.
  ASSERT_EQ(uploads.size(), 3u);
  for (const auto& upload : uploads) EXPECT_EQ(body_of(upload), content);
  const auto posted = requests("/api/jmap");
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(body_of(posted.back()), submission("Anhang", "B" + sha256_hex(content)));
  EXPECT_FALSE(offline::get_blob(*state_->store, ref));
}

TEST_F(OutboxPeerTest, OnlyOnePassRunsAtATime) {
  sign_in();
  for (int i = 0; i < 4; ++i) queue(submission("Mail " + std::to_string(i)));
  // Slow answers keep the first pass busy while the others start.
  server_->script(json{{"method", "POST"}, {"path", "/api/jmap"}, {"default", true}, {"delay_ms", 200}});
  std::vector<std::future<std::int64_t>> passes;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads start.
    // The third caller goes through the flush command, so command and direct calls are held to the
    // same rule.
    passes.push_back(std::async(std::launch::async, [this, i]() -> std::int64_t {
      if (i == 2) return json::parse(flush())["sent"].get<std::int64_t>();
      return outbox::replay_outbox(*state_);
    }));
  }
  std::int64_t sent = 0;
  for (auto& pass : passes) sent += pass.get();
  // Which pass sends the rows isn't fixed; only the sum is checked. A second pass running
  // alongside would show up as more than four posts or as posts out of order.
  EXPECT_EQ(sent, 4);
  const auto posted = requests("/api/jmap");
  ASSERT_EQ(posted.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(body_of(posted[i]), submission("Mail " + std::to_string(i)));
}

TEST_F(OutboxPeerTest, APassEndsWhenTheSessionMoves) {
  sign_in();
  queue(submission("Eins"));
  queue(submission("Zwei"));
  // The session changes while the first batch is on its way.
  server_->script(json{{"method", "POST"}, {"path", "/api/jmap"}, {"default", true}, {"times", 1}, {"delay_ms", 300}});
  auto pass = std::async(std::launch::async, [this] { return outbox::replay_outbox(*state_); });
  while (requests("/api/jmap").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The log shows the first batch has arrived, and its answer is held back for 300 ms, so the
  // epoch moves while the pass waits. The batch already on its way still counts as sent; the
  // second row stays pending.
  gate::next_session_epoch(*state_->gate);
  EXPECT_EQ(pass.get(), 1);
  EXPECT_EQ(requests("/api/jmap").size(), 1u);
  EXPECT_EQ(offline::pending_outbox(*state_->store).size(), 1u);
}

TEST_F(OutboxPeerTest, ARowLeftInFlightByAnotherRunWaitsFailedUntilTheUserRetriesIt) {
  sign_in();
  const std::int64_t interrupted = queue(submission("Unterbrochen"));
  const std::int64_t next = queue(submission("Danach"));
  // The program ended while this row's batch was on its way.
  ASSERT_TRUE(offline::mark_in_flight(*state_->store, {interrupted, "fremder-lauf"}));
  EXPECT_EQ(flush(), R"({"sent":1})");
  // The text is written out here so that a change to the constant is noticed; later checks compare
  // with interrupted_text itself.
  EXPECT_EQ(row_error(interrupted),
            "Versand unterbrochen – die Mail ist vielleicht schon angekommen. Bitte im Ordner Gesendet prüfen und "
            "dann erneut senden oder löschen.");
  EXPECT_FALSE(row_error(next));
  ASSERT_EQ(requests("/api/jmap").size(), 1u);
  EXPECT_EQ(body_of(requests("/api/jmap")[0]), submission("Danach"));
  EXPECT_FALSE(offline::in_flight(*state_->store));
  // A further pass doesn't pick the failed row up again. Only the user's retry below sends it, and
  // exactly once.
  EXPECT_EQ(flush(), R"({"sent":0})");
  EXPECT_EQ(row_error(interrupted), std::string(offline::interrupted_text));

  // The user sends it again on purpose: it goes once.
  EXPECT_EQ(flush("/app/outbox/retry", R"({"id":)" + std::to_string(interrupted) + "}"), R"({"sent":1})");
  EXPECT_FALSE(row_error(interrupted));
  ASSERT_EQ(requests("/api/jmap").size(), 2u);
  EXPECT_EQ(body_of(requests("/api/jmap")[1]), submission("Unterbrochen"));
  EXPECT_EQ(flush(), R"({"sent":0})");
  EXPECT_EQ(requests("/api/jmap").size(), 2u);
  EXPECT_FALSE(offline::in_flight(*state_->store));
}

TEST_F(OutboxPeerTest, TheOutboxTaskTellsOfAnInterruptedSendSoonAfterStart) {
  sign_in();
  const std::int64_t interrupted = queue(submission("Unterbrochen"));
  ASSERT_TRUE(offline::mark_in_flight(*state_->store, {interrupted, "fremder-lauf"}));
  // Nobody is signed in yet after the start: no pass can run, and still the
  // first cycle settles the record and tells the user.
  session::rekey_local_data(*state_, "", state_->gate->session_epoch.load());
  CountingClock clock(1);
  // One cycle is enough, although no account is set: settling the record must not depend on a pass
  // being possible. No batch may go out while doing so.
  outbox::run_outbox_task(state_, clock);
  ASSERT_EQ(shell_->notices.size(), 1u);
  EXPECT_EQ(shell_->notices[0].id, "outbox-interrupted");
  EXPECT_EQ(shell_->notices[0].title, "Versand unterbrochen");
  EXPECT_FALSE(offline::in_flight(*state_->store));
  EXPECT_TRUE(requests("/api/jmap").empty());
  sign_in();
  EXPECT_EQ(row_error(interrupted), std::string(offline::interrupted_text));
  // Told once: the next cycle finds nothing to settle.
  CountingClock again(1);
  outbox::run_outbox_task(state_, again);
  EXPECT_EQ(shell_->notices.size(), 1u);
}

TEST_F(OutboxPeerTest, LeftoverRecordsAreSettledByTable) {
  sign_in();
  const std::int64_t refused = queue(submission("Abgelehnt"));
  offline::set_outbox_error(*state_->store, refused, "Status 500");
  // The records are written as raw settings because one of them can't be made through
  // mark_in_flight. In all three cases the record must vanish, nothing is sent, and the refused
  // row keeps "Status 500" instead of getting the interrupted text.
  const std::vector<std::string> records = {
      // The server had refused the row before the end: its own text stays.
      R"({"row":)" + std::to_string(refused) + R"(,"run":"alt"})",
      // The row was deleted before the record was: only the record goes.
      R"({"row":999999,"run":"alt"})",
      // Unreadable: it names no row.
      "kaputt",
  };
  for (const std::string& record : records) {
    offline::put_setting(*state_->store, "outbox_in_flight", record);
    EXPECT_EQ(flush(), R"({"sent":0})") << record;
    EXPECT_FALSE(offline::get_setting(*state_->store, "outbox_in_flight")) << record;
    EXPECT_EQ(row_error(refused), "Status 500") << record;
  }
  EXPECT_TRUE(requests("/api/jmap").empty());

  // A record still naming a refused row (the end came between the error and
  // the record's removal) does not keep the user's retry from sending it.
  ASSERT_TRUE(offline::mark_in_flight(*state_->store, {refused, "alt"}));
  // The retry clears the error while the old record still names the row. If the pass then took
  // that record for an interrupted send, it would fail the row again and the user could never get
  // it out.
  EXPECT_EQ(flush("/app/outbox/retry", R"({"id":)" + std::to_string(refused) + "}"), R"({"sent":1})");
  EXPECT_FALSE(row_error(refused));
  EXPECT_FALSE(offline::in_flight(*state_->store));
}

TEST_F(OutboxPeerTest, TheInFlightRecordIsOnDiskWhileTheBatchTravelsAndGoneAfterEveryOutcome) {
  sign_in();
  const std::int64_t row = queue(submission("Unterwegs"));
  // The 300 ms delay holds the batch open long enough to look at the store from outside; the rule
  // counts once, so the cases below aren't slowed.
  server_->script(json{{"method", "POST"}, {"path", "/api/jmap"}, {"default", true}, {"times", 1}, {"delay_ms", 300}});
  auto pass = std::async(std::launch::async, [this] { return outbox::replay_outbox(*state_); });
  while (requests("/api/jmap").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    // Seen through a connection of its own: the record is committed.
    auto other = offline::open_store((dir_ / "offline.db").string(), std::nullopt);
    ASSERT_TRUE(other.ok());
    const std::optional<offline::InFlight> record = offline::in_flight(*other.value());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->row, row);
    // The run name is 32 characters long, which also sets it apart from the short names other
    // tests write for foreign runs.
    EXPECT_EQ(record->run.size(), 32u);
  }
  EXPECT_EQ(pass.get(), 1);
  EXPECT_FALSE(offline::in_flight(*state_->store));

  // Every other outcome seen by this process drops it too; only the
  // failures that left no answer keep the row waiting for the next pass.
  struct Case {
    json rule;
    std::string error_after;  // "" = still waiting
  };
  // A 500 and a method-level error are answers, so the row fails with a text, even when the HTTP
  // status is 200 as in the second case. After 503 or 401 the row keeps waiting.
  const std::vector<Case> cases = {
      {rule("POST", "/api/jmap", 500), "Status 500"},
      {rule("POST", "/api/jmap", 200, R"({"methodResponses":[["error",{"description":"Nicht erlaubt"}]]})"),
       "Nicht erlaubt"},
      {rule("POST", "/api/jmap", 503), ""},
      {rule("POST", "/api/jmap", 401), ""},
  };
  for (const Case& c : cases) {
    const std::int64_t id = queue(submission("Fall"));
    server_->script(c.rule);
    EXPECT_EQ(outbox::replay_outbox(*state_), 0) << c.rule.dump();
    EXPECT_EQ(row_error(id), c.error_after) << c.rule.dump();
    // The raw setting is checked, so not even an unreadable record may stay behind.
    EXPECT_FALSE(offline::get_setting(*state_->store, "outbox_in_flight")) << c.rule.dump();
    // Rows that still wait or have failed are removed, so each case starts with an empty outbox
    // and its rule meets its own row.
    offline::discard_outbox_row(*state_->store, id);
  }
  // A last pass finds nothing left in flight and fails nothing.
  const std::int64_t last = queue(submission("Zuletzt"));
  EXPECT_EQ(outbox::replay_outbox(*state_), 1);
  EXPECT_FALSE(row_error(last));
}

TEST_F(OutboxPeerTest, ARowDeletedDuringAPassIsNotSent) {
  sign_in();
  queue(submission("Eins"));
  const std::int64_t deleted = queue(submission("Geloescht"));
  const std::string ref = offline::put_blob(*state_->store, "text/plain", bytes("Anhang")).value();
  const std::int64_t deleted_with_blob = queue(submission("Mit Anhang", ref));
  queue(submission("Drei"));
  // The first batch keeps the pass busy while the user deletes two rows
  // that the pass has already read.
  server_->script(json{{"method", "POST"}, {"path", "/api/jmap"}, {"default", true}, {"times", 1}, {"delay_ms", 300}});
  auto pass = std::async(std::launch::async, [this] { return outbox::replay_outbox(*state_); });
  while (requests("/api/jmap").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (const std::int64_t id : {deleted, deleted_with_blob}) {
    EXPECT_EQ(flush("/app/outbox/delete", R"({"id":)" + std::to_string(id) + "}"), R"({"ok":true})");
  }
  EXPECT_EQ(pass.get(), 2);

  const auto posted = requests("/api/jmap");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(body_of(posted[0]), submission("Eins"));
  EXPECT_EQ(body_of(posted[1]), submission("Drei"));
  // The row with the attachment was deleted before its turn, so its blob must not have been
  // uploaded either.
  EXPECT_TRUE(requests("/api/upload").empty());
  EXPECT_TRUE(offline::outbox_list(*state_->store).empty());
  EXPECT_FALSE(offline::in_flight(*state_->store));
}

TEST_F(OutboxPeerTest, ABatchWhoseAnswerWasLostWaitsForTheUser) {
  sign_in();
  json dropped = rule("POST", "/api/jmap", 200);
  dropped["drop"] = true;
  // The stand-in reads the batch and closes the connection; a gateway in
  // front of the server answers 502 or 504 after passing the batch on.
  for (const json& lost : {dropped, rule("POST", "/api/jmap", 502), rule("POST", "/api/jmap", 504)}) {
    SCOPED_TRACE(lost.dump());
    // Clears the log and the rules of the case before, so the request counts below belong to this
    // case alone.
    server_->reset();
    shell_->notices.clear();
    const std::int64_t row = queue(submission("Verloren"));
    const std::int64_t next = queue(submission("Danach"));
    server_->script(lost);
    // Nothing counts as sent and the pass ends here: the lost row gets the interrupted text, while
    // the next one keeps waiting without an error and was not tried.
    EXPECT_EQ(outbox::replay_outbox(*state_), 0);
    EXPECT_EQ(row_error(row), std::string(offline::interrupted_text));
    EXPECT_EQ(row_error(next), "");
    EXPECT_FALSE(offline::in_flight(*state_->store));
    ASSERT_EQ(shell_->notices.size(), 1u);
    EXPECT_EQ(shell_->notices[0].id, "outbox-interrupted");
    EXPECT_EQ(shell_->notices[0].title, "Versand unterbrochen");

    // Later passes and the outbox task send the next row, never this one.
    EXPECT_EQ(outbox::replay_outbox(*state_), 1);
    CountingClock clock(1);
    outbox::run_outbox_task(state_, clock);
    const auto posted = requests("/api/jmap");
    // Two posts in total: the lost batch and the next row. A third would mean the lost mail went
    // out twice.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(body_of(posted[0]), submission("Verloren"));
    EXPECT_EQ(body_of(posted[1]), submission("Danach"));
    EXPECT_EQ(row_error(row), std::string(offline::interrupted_text));
    // Removed by hand, because a row with the interrupted text stays until the user decides, and
    // would otherwise carry over into the next case.
    offline::discard_outbox_row(*state_->store, row);
  }
}

TEST_F(OutboxPeerTest, ABatchTheServerCannotHaveTakenIsSentOnceLater) {
  sign_in();
  struct Case {
    const char* name;
    std::function<void()> fail_once;
  };
  const std::vector<Case> cases = {
      {"503 before the request", [&] { server_->script(rule("POST", "/api/jmap", 503)); }},
      {"connection refused", [&] { server_->refuse_for(std::chrono::milliseconds(60000)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    const std::int64_t row = queue(submission("Wartet"));
    c.fail_once();
    // A fresh client: a pooled connection would outlive the refusal.
    state_->gate->client.write([](std::shared_ptr<net::Client>& client) { client = gate::http_client(); });
    EXPECT_EQ(outbox::replay_outbox(*state_), 0);
    EXPECT_EQ(row_error(row), "");
    EXPECT_FALSE(offline::in_flight(*state_->store));
    server_->reset();
    EXPECT_EQ(outbox::replay_outbox(*state_), 1);
    // The extra pass must find nothing, which shows the row was dropped after its one delivery.
    EXPECT_EQ(outbox::replay_outbox(*state_), 0);
    EXPECT_FALSE(row_error(row));
    int delivered = 0;
    // Counts by content. The reset emptied the log, so a 503 answered before it isn't included and
    // one delivery is expected in both cases.
    for (const json& entry : requests("/api/jmap")) delivered += body_of(entry) == submission("Wartet") ? 1 : 0;
    EXPECT_EQ(delivered, 1);
  }
  // These failures can't have delivered anything, so the user has nothing to check and no notice
  // is raised.
  EXPECT_TRUE(shell_->notices.empty());
}

TEST_F(OutboxPeerTest, ASessionSwitchDuringAPassEndsItBeforeTheNextRequest) {
  sign_in();
  const std::string first_account = account_;
  queue(submission("Eins"));
  const std::int64_t second = queue(submission("Zwei"));
  // The first batch is slow; the switch the page asks for meanwhile takes
  // its time at the server too.
  server_->script(
      json::array({json{{"method", "POST"}, {"path", "/api/jmap"}, {"default", true}, {"times", 1}, {"delay_ms", 400}},
                   json{{"method", "POST"},
                        {"path", "/api/session/switch"},
                        {"status", 200},
                        {"body", "{}"},
                        {"delay_ms", 600},
                        {"headers", json::array({json::array({"Content-Type", "application/json"})})}}}));
  auto pass = std::async(std::launch::async, [this] { return outbox::replay_outbox(*state_); });
  while (requests("/api/jmap").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const api::LocalReply switched = api::route_api(*state_, api::ApiCall{"POST",
                                                                        "/api/session/switch",
                                                                        "/api/session/switch",
                                                                        {{"content-type", "application/json"}},
                                                                        bytes(R"({"user":"bob@example.org"})")});
  EXPECT_EQ(switched.status, 200);
  // The first batch was already under way and counts as sent; the second row stays stored under
  // the first account.
  EXPECT_EQ(pass.get(), 1);

  // The server got the switch after the first batch, and no batch of the
  // first account after the switch.
  const json log = server_->log();
  std::vector<std::string> order;
  for (const json& entry : log) order.push_back(entry["path"]);
  EXPECT_EQ(order, (std::vector<std::string>{"/api/jmap", "/api/session/switch"}));
  const auto waiting = offline::outbox_pending_rows(*state_->store, first_account);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].id, second);

  // Under the new account nothing of the first goes out.
  EXPECT_NE(offline::current_account(*state_->store), first_account);
  // The waiting row belongs to the first account, so a pass under the new one passes over it and
  // the count of batches stays at one.
  EXPECT_EQ(outbox::replay_outbox(*state_), 0);
  EXPECT_EQ(requests("/api/jmap").size(), 1u);
}

TEST_F(OutboxPeerTest, ThePagesBatchIsQueuedOnlyWhenItCannotHaveReachedTheServer) {
  sign_in();
  // The page's own call goes through route_api instead of the outbox, and the same call is used
  // for all three failures.
  const api::ApiCall call{
      "POST", "/api/jmap", "/api/jmap", {{"content-type", "application/json"}}, bytes(submission("Von der Seite"))};
  json dropped = rule("POST", "/api/jmap", 200);
  dropped["drop"] = true;
  for (const json& lost : {dropped, rule("POST", "/api/jmap", 502)}) {
    SCOPED_TRACE(lost.dump());
    server_->script(lost);
    const api::LocalReply reply = api::route_api(*state_, call);
    // The page is told of the failure and nothing is queued, because the server may already have
    // taken the batch and a queued copy could deliver the mail twice.
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(
        text_of(reply.body),
        R"({"detail":"Die Verbindung brach ab – die Mail ist vielleicht schon angekommen. Bitte im Ordner Gesendet prüfen.","error":"offline"})");
    EXPECT_TRUE(offline::outbox_list(*state_->store).empty());
  }
  // A 503 is treated as proof that the batch wasn't taken, so it is queued and the page gets a
  // 200. The three logged requests are the two lost ones and this one.
  server_->script(rule("POST", "/api/jmap", 503));
  const api::LocalReply queued = api::route_api(*state_, call);
  EXPECT_EQ(queued.status, 200);
  EXPECT_EQ(offline::outbox_list(*state_->store).size(), 1u);
  EXPECT_EQ(requests("/api/jmap").size(), 3u);
}

TEST_F(OutboxPeerTest, CommandsTakeOnlyIntegerIds) {
  sign_in();
  const std::int64_t row = queue(submission("Eins"));
  offline::set_outbox_error(*state_->store, row, "Status 500");
  // The id arrives as a JSON string, such as "1" in quotes instead of 1. It isn't converted, so no
  // row is retried and the error stays.
  EXPECT_EQ(flush("/app/outbox/retry", R"({"id":")" + std::to_string(row) + R"("})"), R"({"sent":0})");
  EXPECT_EQ(row_error(row), "Status 500");
  // Deleting an unknown row, or sending a body that isn't JSON, still answers ok and leaves the
  // existing row alone.
  EXPECT_EQ(flush("/app/outbox/delete", R"({"id":99999})"), R"({"ok":true})");
  EXPECT_EQ(flush("/app/outbox/delete", "kein json"), R"({"ok":true})");
  EXPECT_EQ(row_error(row), "Status 500");
  EXPECT_EQ(flush("/app/outbox-notice", "\xff{"), R"({"ok":true})");
  // The notice body is stored without being valid JSON, but its invalid UTF-8 byte 0xFF is
  // replaced by U+FFFD, which is the three bytes EF BF BD.
  EXPECT_EQ(offline::get_setting(*state_->store, "outbox_notice"), "\xEF\xBF\xBD{");
  EXPECT_EQ(flush("/app/outbox/retry", R"({"id":)" + std::to_string(row) + "}"), R"({"sent":1})");
}

TEST_F(OutboxPeerTest, OutboxCountsByLoginIgnoreTrailingSlashes) {
  sign_in();
  // The store is asked with two extra slashes on the address, first while no row exists and then
  // with one. The last check shows that a row for one server doesn't count for another.
  EXPECT_FALSE(offline::outbox_counts_by_login(*state_->store, server_->base_url() + "//"));
  queue("{}");
  EXPECT_TRUE(offline::outbox_counts_by_login(*state_->store, server_->base_url() + "//"));
  EXPECT_FALSE(offline::outbox_counts_by_login(*state_->store, "https://other.example.org/"));
}

TEST_F(OutboxPeerTest, TheOutboxTaskReplaysOrProbesEveryFifteenSeconds) {
  // Signed in, three rows, server up: one cycle sends them in order.
  sign_in();
  for (int i = 0; i < 3; ++i) queue(submission("Mail " + std::to_string(i)));
  CountingClock one(1);
  outbox::run_outbox_task(state_, one);
  // The task waits before its first pass. The second 15 is the refused wait that ends it, so the
  // three rows went out in a single cycle.
  EXPECT_EQ(one.waits, (std::vector<long>{15, 15}));
  auto posted = requests("/api/jmap");
  ASSERT_EQ(posted.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(body_of(posted[i]), submission("Mail " + std::to_string(i)));

  // Nothing waiting and online: no request at all.
  server_->reset();
  state_->online = true;
  CountingClock two(2);
  outbox::run_outbox_task(state_, two);
  EXPECT_TRUE(server_->log().empty());

  // Offline: each cycle probes until the server answers, then stops probing.
  state_->online = false;
  CountingClock again(2);
  outbox::run_outbox_task(state_, again);
  // Two cycles but one probe: the first gets an answer and sets the state online, so the second
  // has no reason to ask.
  EXPECT_EQ(requests("/api/app/bootstrap").size(), 1u);
  EXPECT_EQ(server_->log().size(), 1u);
  EXPECT_TRUE(state_->online.load());
}

TEST_F(OutboxPeerTest, TheOutboxTaskProbesWhileNobodyIsSignedIn) {
  account_ = "";
  queue(submission("Eins"));
  offline::rekey_store(*state_->store, "");
  // The server knows no session either: its bootstrap names no user.
  json signed_out = rule("GET", "/api/app/bootstrap", 401, R"({"error":"unauthorized"})");
  // The refusal must last for both cycles. While nobody is signed in, such an answer doesn't end
  // the probing, and the row queued under the empty account is never posted.
  signed_out["times"] = 2;
  server_->script(signed_out);
  CountingClock clock(2);
  outbox::run_outbox_task(state_, clock);
  EXPECT_EQ(requests("/api/app/bootstrap").size(), 2u);
  EXPECT_TRUE(requests("/api/jmap").empty());
}

TEST_F(OutboxPeerTest, TheUpdateTaskChecksAfterAMinuteThenEverySixHours) {
  shell_->update_result = {{"available", true}, {"version", "1.0.18"}, {"notes", "neu"}};
  CountingClock clock(2);
  outbox::run_update_check_task(state_, clock);
  // A first wait of 60 seconds, then six hours (21600 seconds) after each check. Two granted waits
  // give two checks; the third entry is the refused one.
  EXPECT_EQ(clock.waits, (std::vector<long>{60, 21600, 21600}));
  EXPECT_EQ(shell_->channels, (std::vector<std::string>{"stabil", "stabil"}));
  const auto events = api::take_events(*state_);
  ASSERT_EQ(events.size(), 2u);
  // The event carries the version but not the notes from the shell's result.
  EXPECT_EQ(events[0], json({{"kind", "update"}, {"version", "1.0.18"}}));

  // A check that finds no update raises no event, and one that finds an update without a version
  // raises an event whose version is null. Of these two checks just the second leaves a trace.
  shell_->update_result = {{"available", false}};
  outbox::update_check_once(*state_);
  shell_->update_result = {{"available", true}};
  outbox::update_check_once(*state_);
  const auto later = api::take_events(*state_);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0], json({{"kind", "update"}, {"version", nullptr}}));
}

TEST_F(OutboxPeerTest, TheUpdateTaskKeepsStillWhenItMay) {
  policy::Policy disabled;
  disabled.disable_updates = true;
  state_ = make_state(disabled);
  CountingClock never(5);
  outbox::run_update_check_task(state_, never);
  // With updates disabled by policy the task returns before its first wait, although the clock
  // would have granted five.
  EXPECT_TRUE(never.waits.empty());
  EXPECT_TRUE(shell_->channels.empty());

  // Only the built-in server known: no check.
  state_ = make_state(policy::Policy{}, false);
  CountingClock clock(1);
  outbox::run_update_check_task(state_, clock);
  // Unlike the disabled case, the task keeps its usual waits here and leaves out just the check,
  // so the shell is never asked.
  EXPECT_EQ(clock.waits, (std::vector<long>{60, 21600}));
  EXPECT_TRUE(shell_->channels.empty());
}

}  // namespace
