// Mailboxes of real size against Dovecot started by the test: a folder of
// 50,000 mails, listed and searched with ESEARCH (Dovecot's default) and
// without it (a capability list that leaves it out, so the answer is one
// SEARCH line of 300 KB); a mail of 68 MiB; and the server's refusals, which
// are answers and no lost connection: a full quota (APPEND answered NO
// [OVERQUOTA]) and a folder another client deleted (SELECT answered NO).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "providers/account/account.hpp"
#include "providers/account/bridge.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/router.hpp"
#include "providers/imap/session.hpp"
#include "offline/accounts.hpp"
#include "offline/store.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/peer_account.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/test_ca.hpp"
#include "util/json.hpp"

namespace {

using nlohmann::json;

constexpr const char* user = "anna@example.org";
constexpr const char* password = "geheim";
constexpr int large_folder = 50'000;
constexpr std::size_t big_mail_bytes = 68u * 1024 * 1024;

test_support::TestCa* const ca = static_cast<test_support::TestCa*>(
    ::testing::AddGlobalTestEnvironment(new test_support::TestCa("quelmar-large-ca")));

std::string small_mail(int i) {
  return "From: Absender " + std::to_string(i % 11) + " <a" + std::to_string(i % 11) +
         "@example.org>\r\n"
         "To: anna@example.org\r\nSubject: Nummer " +
         std::to_string(i) +
         "\r\n"
         "Date: Tue, 05 Mar 2024 09:15:00 +0100\r\nMessage-ID: <gross-" +
         std::to_string(i) +
         "@example.org>\r\n"
         "\r\nText " +
         std::to_string(i) + "\r\n";
}

// Mails straight into a maildir folder; Dovecot numbers them on the first
// SELECT in the order of their names.
void seed_folder(const std::filesystem::path& dir, int count) {
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(dir / sub);
  for (int i = 1; i <= count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "1700000000.%06d.seed:2,%s", i, i % 10 == 0 ? "S" : "");
    std::ofstream(dir / "cur" / name, std::ios::binary) << small_mail(i);
  }
}

// A mail of 68 MiB: a short text and a base64 attachment.
void write_big_mail(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "From: gross@example.org\r\nTo: anna@example.org\r\nSubject: Riesig\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"grenze\"\r\n\r\n"
         "--grenze\r\nContent-Type: text/plain\r\n\r\nSiehe Anhang.\r\n"
         "--grenze\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string line = std::string(76, 'Q') + "\r\n";
  std::size_t written = 0;
  while (written < big_mail_bytes) {
    out << line;
    written += line.size();
  }
  out << "--grenze--\r\n";
}

test_support::DovecotOptions options(std::string extra = "") {
  test_support::DovecotOptions o;
  o.users = {{user, password}};
  o.signer = ca->signer();
  o.separator = "/";
  o.rawlog = true;
  o.extra_config = std::move(extra);
  return o;
}

class ExtPeer : public test_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    offline::rekey_store(*store_, "geraet");
    bridge_ = std::make_unique<providers::account::Bridge>(store_);
  }
  void TearDown() override {
    bridge_.reset();
    StoreTest::TearDown();
  }

  void use(const test_support::Dovecot& dovecot) {
    bridge_ = std::make_unique<providers::account::Bridge>(store_);
    providers::account::store_ext_account(*store_,
                                          test_support::peer_account("ext:1", user, password, dovecot.tls_port(), 1));
  }

  providers::jmap::ExtOutcome request(const std::string& method, const std::string& uri, const std::string& body = "") {
    const std::vector<std::uint8_t> bytes(body.begin(), body.end());
    return providers::jmap::route_ext_api(*bridge_, "ext:1", method, uri, {}, bytes);
  }
  // The method responses of a batch, which must be answered (not failed).
  json batch(const json& calls) {
    auto reply = request("POST", "/api/jmap", util::write_json({{"calls", calls}}));
    EXPECT_TRUE(reply) << (reply ? "" : reply.failure());
    if (!reply) return nullptr;
    EXPECT_EQ(reply.value().status, 200);
    return json::parse(reply.value().body)["methodResponses"];
  }

  static std::uint32_t uid_of(const json& id) {
    const auto parsed = providers::jmap::parse_email_id(id.get<std::string>());
    return parsed ? parsed->uid : 0;
  }

  std::unique_ptr<providers::account::Bridge> bridge_;
};

// --- a folder of 50,000 mails ----------------------------------------------

class LargeFolder : public ExtPeer {
 protected:
  static void SetUpTestSuite() {
    // Dovecot's own capabilities (ESEARCH among them), and a list without
    // ESEARCH, as servers give that do not know it.
    esearch_ = new test_support::Dovecot(options());
    plain_ = new test_support::Dovecot(
        options("imap_capability = IMAP4rev1 LITERAL+ SASL-IR ID ENABLE IDLE UIDPLUS MOVE SPECIAL-USE\n"));
    if (!esearch_->running() || !plain_->running()) return;
    const std::filesystem::path maildir = esearch_->maildir(user);
    seed_folder(maildir / ".Gross", large_folder);
    std::ofstream(maildir / "subscriptions") << "Gross\n";
    for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir / sub);
    std::ofstream(maildir / "cur" / "1700000000.000001.seed:2,", std::ios::binary) << small_mail(1);
    write_big_mail(maildir / "cur" / "1700000000.000002.seed:2,");
    esearch_->own_mail();
    // Both servers serve the same maildir (maildir is made for several
    // readers; they share its index too), so it is written and indexed once.
    std::filesystem::remove_all(plain_->maildir(user));
    std::filesystem::create_directories(plain_->maildir(user).parent_path());
    std::filesystem::create_directory_symlink(maildir, plain_->maildir(user));
    plain_->own_mail();
  }
  static void TearDownTestSuite() {
    delete esearch_;
    delete plain_;
    esearch_ = plain_ = nullptr;
  }
  void SetUp() override {
    ExtPeer::SetUp();
    ASSERT_TRUE(esearch_->running()) << esearch_->log();
    ASSERT_TRUE(plain_->running()) << plain_->log();
  }

  static test_support::Dovecot* esearch_;
  static test_support::Dovecot* plain_;
};
test_support::Dovecot* LargeFolder::esearch_ = nullptr;
test_support::Dovecot* LargeFolder::plain_ = nullptr;

TEST_F(LargeFolder, FiftyThousandMailsListAndSearchWithAndWithoutEsearch) {
  struct Case {
    const char* name;
    test_support::Dovecot* dovecot;
    bool ranges;  // the bridge asks for ESEARCH ranges
  };
  for (const Case& c : {Case{"esearch", esearch_, true}, Case{"plain search", plain_, false}}) {
    SCOPED_TRACE(c.name);
    use(*c.dovecot);
    const std::string gross = providers::jmap::hash_id('b', "Gross");
    const auto started = std::chrono::steady_clock::now();
    const json listed = batch(json::parse(
        R"([["Email/query",{"filter":{"inMailbox":")" + gross +
        R"("},"limit":50},"q"],)"
        R"(["Email/get",{"#ids":{"resultOf":"q","path":"/ids"},"properties":["id","subject","keywords"]},"g"]])"));
    ASSERT_TRUE(listed.is_array() && listed.size() == 2) << listed.dump().substr(0, 400);
    EXPECT_EQ(listed[0][1]["total"], large_folder);
    ASSERT_EQ(listed[0][1]["ids"].size(), 50u);
    EXPECT_EQ(uid_of(listed[0][1]["ids"][0]), 50'000u);
    EXPECT_EQ(uid_of(listed[0][1]["ids"][49]), 49'951u);
    ASSERT_EQ(listed[1][1]["list"].size(), 50u);
    EXPECT_EQ(listed[1][1]["list"][0]["subject"], "Nummer 50000");
    EXPECT_EQ(listed[1][1]["list"][0]["keywords"], json({{"$seen", true}}));
    std::cerr << c.name << ": first 50 of 50,000 in "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count()
              << " ms (Dovecot's index built on the way)\n";

    // Across folders: every folder searched, every hit counted (the large
    // folder and the two mails of the others; each tenth mail is seen).
    const json across = batch(json::parse(R"([["Email/query",{"limit":10},"q"],)"
                                          R"(["Email/query",{"filter":{"hasKeyword":"$seen"},"limit":10},"s"]])"));
    ASSERT_TRUE(across.is_array() && across.size() == 2) << across.dump().substr(0, 400);
    EXPECT_EQ(across[0][1]["total"], large_folder + 2);
    EXPECT_EQ(across[0][1]["ids"].size(), 10u);
    EXPECT_EQ(across[1][1]["total"], large_folder / 10);
    const json seen = batch(json::parse(R"([["Email/query",{"filter":{"inMailbox":")" + gross +
                                        R"(","hasKeyword":"$seen"},"limit":1},"q"]])"));
    EXPECT_EQ(seen[0][1]["total"], large_folder / 10);

    const std::string sent = c.dovecot->sent_by_clients(user);
    EXPECT_EQ(sent.find("UID SEARCH RETURN (ALL)") != std::string::npos, c.ranges);
  }
}

// A mail larger than one response may hold: the list shows it, opening or
// downloading it says it is too large, and the connection goes on.
TEST_F(LargeFolder, MailOf68MiBIsReportedTooLargeAndTheConnectionStays) {
  use(*plain_);
  const std::string inbox = providers::jmap::hash_id('b', "INBOX");
  const json listed = batch(json::parse(
      R"([["Email/query",{"filter":{"inMailbox":")" + inbox +
      R"("}},"q"],)"
      R"(["Email/get",{"#ids":{"resultOf":"q","path":"/ids"},"properties":["id","subject","size"]},"g"]])"));
  ASSERT_TRUE(listed.is_array() && listed.size() == 2) << listed.dump().substr(0, 400);
  ASSERT_EQ(listed[1][1]["list"].size(), 2u);
  const json& big = listed[1][1]["list"][0];
  EXPECT_EQ(big["subject"], "Riesig");
  EXPECT_GT(big["size"].get<std::uint64_t>(), big_mail_bytes);
  const std::string id = big["id"];
  const std::size_t sessions = plain_->sessions(user);

  const json opened = batch(json::array({json::array({"Email/get", {{"ids", {id}}}, "o"})}));
  ASSERT_EQ(opened.size(), 1u) << opened.dump();
  EXPECT_EQ(opened[0][0], "error");
  EXPECT_EQ(opened[0][1]["type"], "tooLarge");
  EXPECT_EQ(opened[0][1]["description"], "Die Mail ist mit 69 MB zu gross zum Oeffnen; moeglich sind bis zu 64 MB.");
  EXPECT_EQ(opened[0][2], "o");

  for (const std::string& blob : {id, id + "~2"}) {
    auto download = request("GET", "/api/blob/" + blob);
    ASSERT_TRUE(download) << download.failure();
    EXPECT_EQ(download.value().status, 413);
    EXPECT_EQ(json::parse(download.value().body)["error"], "too_large");
  }

  // The same connection serves the next request.
  const json again = batch(json::array(
      {json::array({"Email/get", {{"ids", {listed[1][1]["list"][1]["id"]}}, {"properties", {"subject"}}}, "g"})}));
  EXPECT_EQ(again[0][1]["list"][0]["subject"], "Nummer 1");
  EXPECT_EQ(plain_->sessions(user), sessions);
}

// --- refusals of the server ---------------------------------------------------

class Refusals : public ExtPeer {
 protected:
  static void SetUpTestSuite() {
    dovecot_ =
        new test_support::Dovecot(options("mail_plugins = $mail_plugins quota\n"
                                          "plugin {\n  quota = maildir:User quota\n  quota_rule = *:storage=64K\n}\n"));
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
  void SetUp() override {
    ExtPeer::SetUp();
    ASSERT_TRUE(dovecot_->running()) << dovecot_->log();
    use(*dovecot_);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << dovecot_->log();
    ExtPeer::TearDown();
  }

  // A session of "another client".
  static providers::imap::ImapSession other_client() {
    providers::imap::ImapLogin login;
    login.host = "127.0.0.1";
    login.port = static_cast<std::uint16_t>(dovecot_->tls_port());
    login.login = user;
    login.password = password;
    providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(login);
    EXPECT_TRUE(signed_in.session) << signed_in.text;
    return std::move(*signed_in.session);
  }

  static test_support::Dovecot* dovecot_;
};
test_support::Dovecot* Refusals::dovecot_ = nullptr;

// Saving a draft and sending into a full mailbox: the call gets overQuota
// with the server's words, nothing further runs, and the answer is a reply
// (the page's offline path never sees it), on the same connection.
TEST_F(Refusals, FullQuotaIsTheCallsErrorNotALostConnection) {
  ASSERT_TRUE(batch(json::array({json::array({"Mailbox/get", json::object(), "m"})})).is_array());
  const std::size_t sessions = dovecot_->sessions(user);
  const json draft = {{"from", {{{"email", user}}}},
                      {"to", {{{"email", "b@example.org"}}}},
                      {"subject", "Entwurf"},
                      {"textBody", {{{"partId", "1"}, {"type", "text/plain"}}}},
                      {"bodyValues", {{"1", {{"value", std::string(100'000, 'x')}}}}},
                      {"keywords", {{"$draft", true}}}};
  for (const bool send : {false, true}) {
    SCOPED_TRACE(send ? "send" : "draft");
    json calls = json::array({json::array({"Email/set", {{"create", {{"d", draft}}}}, "c"})});
    if (send) calls.push_back(json::array({"EmailSubmission/set", {{"create", {{"s", {{"emailId", "#d"}}}}}}, "x"}));
    const json responses = batch(calls);
    ASSERT_EQ(responses.size(), 1u) << responses.dump();
    EXPECT_EQ(responses[0][0], "error");
    EXPECT_EQ(responses[0][1]["type"], "overQuota");
    // Dovecot's words, with its timing added.
    EXPECT_TRUE(responses[0][1]["description"].get<std::string>().starts_with(
        "[OVERQUOTA] Quota exceeded (mailbox for user is full)"))
        << responses[0][1]["description"];
    EXPECT_EQ(responses[0][2], "c");
  }
  EXPECT_EQ(dovecot_->sessions(user), sessions);
}

TEST_F(Refusals, FlagChangeInAFolderAnotherClientDeletedIsNotFound) {
  providers::imap::ImapSession other = other_client();
  ASSERT_TRUE(other.run("CREATE \"Projekt\""));
  const std::string message = small_mail(7);
  ASSERT_TRUE(other.run("APPEND \"Projekt\" () {" + std::to_string(message.size()) + "+}\r\n" + message));
  const std::string projekt = providers::jmap::hash_id('b', "Projekt");
  const json found = batch(
      json::parse(R"([["Mailbox/get",{},"m"],["Email/query",{"filter":{"inMailbox":")" + projekt + R"("}},"q"]])"));
  ASSERT_EQ(found[1][1]["ids"].size(), 1u) << found.dump();
  const std::string id = found[1][1]["ids"][0];
  ASSERT_TRUE(other.run("DELETE \"Projekt\""));

  const json changed =
      batch(json::array({json::array({"Email/set", {{"update", {{id, {{"keywords/$seen", true}}}}}}, "s"}),
                         json::array({"Email/get", {{"ids", {id}}}, "g"})}));
  ASSERT_EQ(changed.size(), 1u) << changed.dump();
  EXPECT_EQ(changed[0][0], "error");
  EXPECT_EQ(changed[0][1]["type"], "notFound");
  EXPECT_TRUE(changed[0][1]["description"].get<std::string>().starts_with("Mailbox doesn't exist: Projekt"))
      << changed[0][1]["description"];
  EXPECT_EQ(changed[0][2], "s");
  other.logout();
}

}  // namespace
