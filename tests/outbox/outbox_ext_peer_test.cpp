// The outbox for mailboxes of other providers: a batch the page sent while
// the account's IMAP server (Dovecot) was away waits in the outbox and, once
// Dovecot is back, leaves once through the bridge and the SMTP peer
// (aiosmtpd) with its attachment read on this device; nothing of it reaches
// the user's server (the stand-in's log). The same in device-only mode.
// Failures of such rows are recorded on them and later rows go on. A mail
// whose SMTP reply never came is never sent again on its own; a refused
// token refresh (the stand-in as OAuth provider, which Dovecot also asks)
// reaches the page as a refused sign-in on the read and the send path.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <thread>

#include "api/router.hpp"
#include "commands/dispatch.hpp"
#include "providers/account/account.hpp"
#include "messagefile/mime_view.hpp"
#include "offline/accounts.hpp"
#include "offline/blobs.hpp"
#include "providers/oauth/oauth.hpp"
#include "offline/outbox.hpp"
#include "session/accounts.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/peer_account.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/state_fixture.hpp"
#include "tests/support/test_ca.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace {

using nlohmann::json;

constexpr const char* user = "anna@example.org";
constexpr const char* password = "geheim";
constexpr const char* refused_recipient = "weg@example.org";
// The SMTP peer takes a mail for this address and never answers its end.
constexpr const char* unanswered_recipient = "stumm@example.org";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Every byte value, twice, so that any change of encoding shows.
std::string attachment_bytes(char salt) {
  std::string content;
  for (int round = 0; round < 2; ++round) {
    for (int value = 0; value < 256; ++value) content.push_back(static_cast<char>(value ^ salt));
  }
  return content;
}

// A batch that writes and sends one mail; its attachment when `blob` is given,
// its account when `account` is.
std::string sending_batch(const std::string& subject, const std::string& blob, const std::string& account,
                          const std::string& to = "bob@example.org") {
  json email = {{"from", json::array({{{"email", user}}})},
                {"to", json::array({{{"email", to}}})},
                {"subject", subject},
                {"bodyValues", {{"t", {{"value", "Hallo"}}}}},
                {"textBody", json::array({{{"partId", "t"}, {"type", "text/plain"}}})}};
  if (!blob.empty()) {
    email["attachments"] =
        json::array({{{"blobId", blob}, {"type", "application/octet-stream"}, {"name", "daten.bin"}}});
  }
  json body = {
      {"calls",
       json::array({json::array({"Email/set", {{"create", {{"k1", email}}}}, "0"}),
                    json::array({"EmailSubmission/set", {{"create", {{"s1", {{"emailId", "#k1"}}}}}}, "1"})})}};
  if (!account.empty()) body["accountId"] = account;
  return body.dump();
}

// The attachments of a delivered mail, decoded.
std::vector<std::string> attachments_of(const std::string& content) {
  std::vector<std::string> found;
  const std::optional<messagefile::MimeView> view = messagefile::MimeView::parse(content);
  if (!view) return found;
  for (const std::size_t index : view->attachments()) found.push_back(messagefile::part_content(view->parts()[index]));
  return found;
}

class OutboxExtPeerTest : public test_support::StandInTest {
 protected:
  // The peers' certificates from a CA of the suite, trusted beside the
  // stand-in's before the first TLS connection reads the trust store.
  static void SetUpTestSuite() {
    StandInTest::SetUpTestSuite();
    ca_dir_ = test_support::make_temp_dir("quelmar-outbox-ext-ca");
    signer_ = test_support::trust_another_ca(ca_dir_);
    ASSERT_TRUE(signer_);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(ca_dir_);
    StandInTest::TearDownTestSuite();
  }
  static test_support::Signer signer() { return *signer_; }

  void SetUp() override {
    StandInTest::SetUp();
    if (HasFatalFailure()) return;
    test_support::DovecotOptions options;
    options.users = {{user, password}};
    options.signer = signer();
    options.oauth2_introspection_url = server_->url("/oauth/introspect");
    options.oauth2_ca_file = server_->ca_file();
    dovecot_ = std::make_unique<test_support::Dovecot>(std::move(options));
    ASSERT_TRUE(dovecot_->running()) << dovecot_->log();
    ASSERT_TRUE(test_support::make_certificate(dir_ / "smtp", "IP:127.0.0.1,DNS:localhost", signer()));
    test_support::SmtpPeerOptions smtp_options;
    smtp_options.refuse = refused_recipient;
    smtp_options.lose_answer = unanswered_recipient;
    smtp_ =
        std::make_unique<test_support::SmtpPeer>(dir_ / "smtp", std::map<std::string, std::string>{{user, password}},
                                                 std::map<std::string, std::string>{}, smtp_options);
    ASSERT_TRUE(smtp_->running());
    state_ = test_support::make_state(dir_, server_url());
    ASSERT_TRUE(state_);
    api::install_shell(*state_, std::make_shared<test_support::RecordingShell>());
  }
  void TearDown() override {
    if (HasFailure() && dovecot_) std::cerr << dovecot_->log();
    providers::oauth::replace_oauth_providers({});
    state_.reset();
    smtp_.reset();
    dovecot_.reset();
    StandInTest::TearDown();
  }

  // Signed in at the stand-in as the product keys it.
  void sign_in() {
    account_ = offline::remember_account(*state_->store, server_->base_url(), user);
    session::rekey_local_data(*state_, account_, state_->gate->session_epoch.load());
  }
  void enter_device_only() {
    ASSERT_TRUE(session::enter_local_mode(*state_, {}));
    account_ = offline::current_account(*state_->store);
  }
  // The mailbox `id` at Dovecot and the SMTP peer, owned by the current account.
  void store_account(const std::string& id, const std::string& secret = password) {
    providers::account::store_ext_account(
        *state_->store, test_support::peer_account(id, user, secret, dovecot_->tls_port(), smtp_->starttls_port()));
  }

  api::LocalReply page_post(const std::string& path, const std::string& type, std::string_view body) {
    const std::string bare = path.substr(0, path.find('?'));
    return api::route_api(*state_, api::ApiCall{"POST", bare, path, {{"content-type", type}}, bytes(body)});
  }
  std::string flush() { return text_of(commands::dispatch(*state_, "POST", "/app/outbox/flush", {}).body); }
  std::optional<std::string> row_error(std::int64_t id) {
    for (const auto& entry : offline::outbox_list(*state_->store)) {
      if (entry.id == id) return entry.error.value_or("");
    }
    return std::nullopt;  // gone
  }
  std::int64_t queue(const std::string& body) {
    auto row = offline::queue_outbox_request(*state_->store, account_, bytes(body));
    EXPECT_TRUE(row.ok());
    return row.ok() ? row.value() : -1;
  }
  std::vector<std::string> logged_paths() {
    std::vector<std::string> paths;
    for (const json& entry : server_->log()) paths.push_back(entry["path"]);
    return paths;
  }

  // The page uploads an attachment and sends a mail with it while Dovecot is
  // away; with Dovecot back, the flush sends it once.
  void send_while_away(bool device_only) {
    store_account("ext:1");
    dovecot_->stop();
    const std::string content = attachment_bytes('\x5a');
    const api::LocalReply uploaded =
        page_post(device_only ? "/api/upload" : "/api/upload?account=ext%3A1", "application/octet-stream", content);
    ASSERT_EQ(uploaded.status, 200) << text_of(uploaded.body);
    const std::string blob = json::parse(text_of(uploaded.body))["blobId"];
    ASSERT_TRUE(blob.starts_with("offline-blob-")) << blob;
    const api::LocalReply queued =
        page_post("/api/jmap", "application/json", sending_batch("Unterwegs", blob, device_only ? "" : "ext:1"));
    ASSERT_EQ(queued.status, 200) << text_of(queued.body);
    const std::string queued_id = json::parse(text_of(queued.body))["methodResponses"][0][1]["created"]["k1"]["id"];
    EXPECT_TRUE(queued_id.starts_with("offline-")) << queued_id;
    const std::vector<offline::PendingRow> waiting = offline::pending_outbox(*state_->store);
    ASSERT_EQ(waiting.size(), 1u);

    // Still away: the row waits, untouched.
    EXPECT_EQ(flush(), R"({"sent":0})");
    EXPECT_EQ(row_error(waiting[0].id), "");
    EXPECT_TRUE(smtp_->deliveries().empty());

    ASSERT_TRUE(dovecot_->start()) << dovecot_->log();
    EXPECT_EQ(flush(), R"({"sent":1})");
    const auto deliveries = smtp_->deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_NE(deliveries[0].content.find("Subject: Unterwegs"), std::string::npos);
    EXPECT_EQ(attachments_of(deliveries[0].content), std::vector<std::string>{content});
    EXPECT_TRUE(offline::outbox_list(*state_->store).empty());
    EXPECT_FALSE(offline::get_blob(*state_->store, blob));

    // Sent once: another flush finds nothing.
    EXPECT_EQ(flush(), R"({"sent":0})");
    EXPECT_EQ(smtp_->deliveries().size(), 1u);
  }

  static inline std::filesystem::path ca_dir_;
  static inline std::optional<test_support::Signer> signer_;
  std::unique_ptr<test_support::Dovecot> dovecot_;
  std::unique_ptr<test_support::SmtpPeer> smtp_;
  std::shared_ptr<api::State> state_;
  std::string account_;
};

TEST_F(OutboxExtPeerTest, AMailWrittenWhileTheMailboxWasAwayLeavesOnceWithItsAttachment) {
  sign_in();
  send_while_away(false);
  // The user's server saw nothing of it.
  EXPECT_EQ(logged_paths(), std::vector<std::string>{});
}

TEST_F(OutboxExtPeerTest, InDeviceOnlyModeEveryRowGoesToTheMailbox) {
  enter_device_only();
  ASSERT_FALSE(HasFatalFailure());
  send_while_away(true);
  EXPECT_EQ(logged_paths(), std::vector<std::string>{});
}

TEST_F(OutboxExtPeerTest, OnlyTheServersRowsUploadToTheServer) {
  sign_in();
  store_account("ext:1");
  const std::string for_server = attachment_bytes('\x01');
  const std::string for_mailbox = attachment_bytes('\x02');
  auto server_blob = offline::put_blob(*state_->store, "application/octet-stream", bytes(for_server));
  auto mailbox_blob = offline::put_blob(*state_->store, "application/octet-stream", bytes(for_mailbox));
  ASSERT_TRUE(server_blob && mailbox_blob);
  queue(sending_batch("An den Server", server_blob.value(), ""));
  queue(sending_batch("Ans Postfach", mailbox_blob.value(), "ext:1"));
  server_->script(json::array({{{"method", "POST"}, {"path", "/api/upload"}, {"default", true}},
                               {{"method", "POST"}, {"path", "/api/jmap"}, {"default", true}}}));
  EXPECT_EQ(flush(), R"({"sent":2})");

  const json log = server_->log();
  ASSERT_EQ(logged_paths(), (std::vector<std::string>{"/api/upload", "/api/jmap"}));
  EXPECT_EQ(test_support::base64_decode(log[0]["body_b64"].get<std::string>()), for_server);
  EXPECT_NE(test_support::base64_decode(log[1]["body_b64"].get<std::string>()).find("An den Server"),
            std::string::npos);
  const auto deliveries = smtp_->deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_NE(deliveries[0].content.find("Subject: Ans Postfach"), std::string::npos);
  EXPECT_EQ(attachments_of(deliveries[0].content), std::vector<std::string>{for_mailbox});
  EXPECT_FALSE(offline::get_blob(*state_->store, server_blob.value()));
  EXPECT_FALSE(offline::get_blob(*state_->store, mailbox_blob.value()));
}

TEST_F(OutboxExtPeerTest, FailuresStayOnTheirRowAndLaterRowsGoOn) {
  sign_in();
  store_account("ext:1");
  store_account("ext:2", "falsch");
  struct Case {
    const char* name;
    std::string batch;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"refused sign-in", sending_batch("Abgelehnt", "", "ext:2"),
       std::string("Anmeldung bei ") + user + " abgelehnt: "},
      {"removed mailbox", sending_batch("Entfernt", "", "ext:9"), "Konto nicht mehr vorhanden"},
      {"missing attachment", sending_batch("Ohne Anhang", "offline-blob-4242", "ext:1"), "Anhang fehlt"},
      {"refused recipient", sending_batch("Verweigert", "", "ext:1", refused_recipient), "550 "},
  };
  std::size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t failing = queue(c.batch);
    const std::int64_t next = queue(sending_batch(std::string("Nach: ") + c.name, "", "ext:1"));
    EXPECT_EQ(flush(), R"({"sent":1})");
    const std::optional<std::string> error = row_error(failing);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with(c.error_start)) << *error;
    EXPECT_EQ(row_error(next), std::nullopt);
    const auto deliveries = smtp_->deliveries();
    ASSERT_EQ(deliveries.size(), ++delivered);
    EXPECT_NE(deliveries.back().content.find(std::string("Subject: Nach: ") + c.name), std::string::npos);
    // A failed row waits for the user: the next flush leaves it alone.
    EXPECT_EQ(flush(), R"({"sent":0})");
    offline::discard_outbox_row(*state_->store, failing);
  }
  EXPECT_EQ(logged_paths(), std::vector<std::string>{});
}

TEST_F(OutboxExtPeerTest, AMailWhoseReplyNeverCameIsNotSentAgainOnItsOwn) {
  sign_in();
  store_account("ext:1");
  const auto shell = std::make_shared<test_support::RecordingShell>();
  api::install_shell(*state_, shell);

  // Sent by the page: not queued, the page learns that it may have arrived.
  const api::LocalReply direct =
      page_post("/api/jmap", "application/json", sending_batch("Direkt", "", "ext:1", unanswered_recipient));
  EXPECT_EQ(direct.status, 503) << text_of(direct.body);
  const json refusal = json::parse(text_of(direct.body), nullptr, false);
  EXPECT_EQ(refusal.value("error", ""), "offline");
  EXPECT_NE(refusal.value("detail", "").find("vielleicht schon angekommen"), std::string::npos) << refusal.dump();
  EXPECT_TRUE(offline::outbox_list(*state_->store).empty());
  ASSERT_EQ(smtp_->deliveries().size(), 1u);

  // From the outbox: the row reads as interrupted, the user is told, and
  // later flushes leave it alone.
  const std::int64_t row = queue(sending_batch("Aus dem Postausgang", "", "ext:1", unanswered_recipient));
  EXPECT_EQ(flush(), R"({"sent":0})");
  EXPECT_EQ(row_error(row), std::string(offline::interrupted_text));
  ASSERT_EQ(shell->notices.size(), 1u);
  EXPECT_EQ(shell->notices[0].id, "outbox-interrupted");
  EXPECT_EQ(flush(), R"({"sent":0})");
  EXPECT_EQ(flush(), R"({"sent":0})");
  EXPECT_EQ(smtp_->deliveries().size(), 2u);
}

// A token the stand-in gave for the user, by the authorization code flow
// without a browser.
std::string access_token_of(const test_support::StandIn& provider) {
  const std::string verifier(43, 'v');
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  const std::string redirect = "http://127.0.0.1:9/";
  test_support::HttpRequest authorize;
  authorize.url = provider.url("/oauth/authorize?client_id=test-client&response_type=code&redirect_uri=" +
                               std::string("http%3A%2F%2F127.0.0.1%3A9%2F") + "&scope=mail&state=s&code_challenge=" +
                               util::encode_base64url(digest) + "&code_challenge_method=S256&login_hint=" + user);
  authorize.ca_file = provider.ca_file();
  const test_support::HttpResponse redirected = test_support::HttpClient().request(authorize);
  const std::string location = redirected.header("location").value_or("");
  const std::size_t at = location.find("code=");
  if (at == std::string::npos) return {};
  const std::string code = location.substr(at + 5, location.find('&', at) - at - 5);
  test_support::HttpRequest exchange;
  exchange.method = "POST";
  exchange.url = provider.url("/oauth/token");
  exchange.ca_file = provider.ca_file();
  exchange.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  exchange.body = "grant_type=authorization_code&code=" + code +
                  "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2F&client_id=test-client&code_verifier=" + verifier;
  const json tokens = json::parse(test_support::HttpClient().request(exchange).body, nullptr, false);
  return tokens.is_object() ? tokens.value("access_token", "") : "";
}

TEST_F(OutboxExtPeerTest, ARefusedTokenRefreshIsARefusedSignInWhenReadingAndSending) {
  sign_in();
  providers::oauth::replace_oauth_providers(
      {{"microsoft", server_->url("/oauth/authorize"), server_->url("/oauth/token"), "offline_access", "127.0.0.1",
        "test-client", std::nullopt}});
  const std::string token = access_token_of(*server_);
  ASSERT_FALSE(token.empty());
  // Good for two more seconds; the provider refuses its refresh token.
  providers::account::Account account =
      test_support::peer_account("ext:3", user, "", dovecot_->tls_port(), smtp_->starttls_port());
  account.kind = "microsoft";
  account.oauth = providers::account::Tokens{token, "widerrufen", util::unix_now() + 2};
  providers::account::store_ext_account(*state_->store, account);
  const auto post = [&](const json& calls) {
    const api::LocalReply reply =
        page_post("/api/jmap", "application/json", json({{"accountId", "ext:3"}, {"calls", calls}}).dump());
    EXPECT_EQ(reply.status, 200) << text_of(reply.body);
    return json::parse(text_of(reply.body), nullptr, false);
  };
  const json refused = {{"description", std::string("Anmeldung bei ") + user + " abgelehnt: invalid_grant"},
                        {"type", "serverFail"}};

  // While the token holds, a draft is stored over the connection it opened.
  json draft = {{"from", json::array({{{"email", user}}})},
                {"to", json::array({{{"email", "bob@example.org"}}})},
                {"subject", "Entwurf"}};
  const json stored = post(json::array({json::array({"Email/set", {{"create", {{"k", draft}}}}, "1"})}));
  const std::string id = stored["methodResponses"][0][1]["created"]["k"].value("id", "");
  ASSERT_FALSE(id.empty()) << stored.dump();

  // The token falls due while that connection stays open: the send needs a
  // new one for SMTP, and the refusal reaches the page; nothing is queued.
  while (util::unix_now() < account.oauth->expires) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const json sent =
      post(json::array({json::array({"EmailSubmission/set", {{"create", {{"s", {{"emailId", id}}}}}}, "2"})}));
  EXPECT_EQ(sent["methodResponses"], json::array({json::array({"error", refused, "2"})})) << sent.dump();
  EXPECT_TRUE(offline::outbox_list(*state_->store).empty());
  EXPECT_TRUE(smtp_->deliveries().empty());

  // Reading opens a new connection, which needs a new token as well.
  const json read = post(json::array({json::array({"Mailbox/get", json::object(), "3"})}));
  EXPECT_EQ(read["methodResponses"], json::array({json::array({"error", refused, "3"})})) << read.dump();
}

}  // namespace
