// Changing, filing and sending mail of an external account against Dovecot
// and Debian's aiosmtpd, both started by the test: Email/set (create with
// and without mailboxIds, keyword patches, moves, destroy, "#" references),
// Email/import, EmailSubmission/set with its follow-up, and a batch whose
// follow-up fails after the mail went out. Flags are read back with
// doveadm, what the bridge sent from Dovecot's rawlog, deliveries from the
// SMTP peer.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "providers/account/account.hpp"
#include "providers/account/bridge.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/router.hpp"
#include "providers/imap/session.hpp"
#include "offline/accounts.hpp"
#include "offline/blobs.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/peer_account.hpp"
#include "tests/support/scripted_peer.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/tls_server.hpp"
#include "util/json.hpp"

namespace {

using nlohmann::json;

// The one mail user of these tests: Dovecot gets it as its user, the SMTP peer accepts it for
// AUTH, and draft() writes it as the sender, so a delivery's mail_from can be compared with it.
constexpr const char* user = "anna@example.org";
constexpr const char* password = "geheim";

// GoogleTest owns the environment and deletes it at the end, so nothing here may. Registering it
// during static initialisation puts its set-up before the first test, where signer() is first
// needed.
test_support::TestCa* const ca = static_cast<test_support::TestCa*>(
    ::testing::AddGlobalTestEnvironment(new test_support::TestCa("quelmar-changes-ca")));

// Mailbox ids are computed from the folder name alone, so a test can name the expected id without
// asking the bridge. For the same reason a folder deleted and created again keeps its id.
std::string box(const std::string& folder) { return providers::jmap::hash_id('b', folder); }

// Each test gets a Dovecot and a Bridge of its own. It first calls store_account(), or
// start_smtp() if mail is to go out, and then sends JMAP calls through batch(), result() or
// email_set(). What happened is checked from outside the bridge: flags_of() and subjects_in() ask
// doveadm, sent() reads the raw log, smtp_ keeps the deliveries. imap() and append() change the
// mailbox past the bridge, as another client would.
class ChangesPeer : public test_support::StoreTest {
 protected:
  // The server must be running before imap() can create the folders. The store is rekeyed before
  // the bridge is built on it.
  void SetUp() override {
    StoreTest::SetUp();
    test_support::DovecotOptions options;
    options.users = {{user, password}};
    options.signer = ca->signer();
    options.separator = "/";
    // Only the sent folder is announced with a special use. No drafts folder exists at the start,
    // which the INBOX fallback in the first test depends on.
    options.special_use = {{"Gesendet", "\\Sent"}};
    // sent() has nothing to read without the raw log.
    options.rawlog = true;
    dovecot_ = std::make_unique<test_support::Dovecot>(std::move(options));
    ASSERT_TRUE(dovecot_->running()) << dovecot_->log();
    // The directory holds cert.pem and key.pem for the SMTP peer; RefusesMove serves with the same
    // pair. Both names of the local host are in the certificate because the peers are reached on
    // this machine.
    ASSERT_TRUE(test_support::make_certificate(dir_ / "smtp", "IP:127.0.0.1,DNS:localhost", ca->signer()));
    for (const char* folder : {"Gesendet", "Archiv", "Neu"}) imap("CREATE \"" + std::string(folder) + "\"");
    offline::rekey_store(*store_, "geraet");
    bridge_ = std::make_unique<providers::account::Bridge>(store_);
  }
  // The bridge goes first, since dropping it ends its IMAP connection while the servers are still
  // up. The log has to be printed before dovecot_ is reset.
  void TearDown() override {
    if (HasFailure() && dovecot_) std::cerr << dovecot_->log();
    bridge_.reset();
    smtp_.reset();
    dovecot_.reset();
    StoreTest::TearDown();
  }

  // The SMTP peer and the account that sends through it (STARTTLS, AUTH
  // PLAIN).
  void start_smtp(const test_support::SmtpPeerOptions& options = {}) {
    smtp_ =
        std::make_unique<test_support::SmtpPeer>(dir_ / "smtp", std::map<std::string, std::string>{{user, password}},
                                                 std::map<std::string, std::string>{}, options);
    // A failed ASSERT leaves only this helper and not the test, so callers check HasFatalFailure()
    // afterwards.
    ASSERT_TRUE(smtp_->running());
    store_account();
  }
  // Stores the account as "ext:1", the id batch() asks for. The SMTP port is read here, so the
  // peer has to exist before this call; without a peer, port 1 fills the field for tests that send
  // nothing.
  void store_account() {
    providers::account::store_ext_account(
        *store_,
        test_support::peer_account("ext:1", user, password, dovecot_->tls_port(), smtp_ ? smtp_->starttls_port() : 1));
  }

  // One command over a connection of the test's own.
  void imap(const std::string& command) {
    providers::imap::ImapLogin login;
    login.host = "127.0.0.1";
    login.port = static_cast<std::uint16_t>(dovecot_->tls_port());
    login.login = user;
    login.password = password;
    providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(login);
    ASSERT_TRUE(signed_in.session) << signed_in.text;
    auto done = signed_in.session->run(command);
    // EXPECT and not ASSERT, so that a refused command still reaches the logout below.
    EXPECT_TRUE(done) << command << ": " << (done ? "" : done.failure());
    signed_in.session->logout();
  }
  void append(const std::string& folder, const std::string& message) {
    // The "+" makes this a non-synchronising literal: the message follows at once, with no wait
    // for the server's go-ahead, so command and message fit into one string. The size counts
    // bytes.
    imap("APPEND \"" + folder + "\" {" + std::to_string(message.size()) + "+}\r\n" + message);
  }

  // Hands the calls to the router in-process, with no HTTP in between, and returns the list of
  // answers, each of the form [name, arguments, tag]. A failed request is recorded as a test
  // failure and gives null.
  json batch(const json& calls) {
    const std::string body = util::write_json({{"calls", calls}});
    auto reply = providers::jmap::route_ext_api(*bridge_, "ext:1", "POST", "/api/jmap", {},
                                                std::vector<std::uint8_t>(body.begin(), body.end()));
    EXPECT_TRUE(reply) << (reply ? "" : reply.failure());
    if (!reply) return nullptr;
    EXPECT_EQ(reply.value().status, 200);
    return json::parse(reply.value().body)["methodResponses"];
  }
  // Takes the arguments of the last answer only. A call that brings a follow-up answer, or a batch
  // whose earlier answers matter, has to go through batch().
  json result(const json& calls) {
    const json responses = batch(calls);
    return responses.is_array() && !responses.empty() ? responses.back()[1] : json(nullptr);
  }
  json email_set(const json& args) { return result(json::array({json::array({"Email/set", args, "s"})})); }

  // The flags of a message as doveadm reads them from the maildir.
  std::string flags_of(const std::string& email_id) {
    // The id holds a hash of the folder, which cannot be turned back into a name. The folders the
    // tests use are therefore hashed and compared one by one; a new test folder must be added to
    // this list. The texts in parentheses stand for failures and match no expected flags.
    const auto id = providers::jmap::parse_email_id(email_id);
    if (!id) return "(bad id)";
    for (const char* folder : {"INBOX", "Gesendet", "Archiv", "Neu", "Drafts"}) {
      if (box(folder) != id->mailbox_id) continue;
      const std::string out = dovecot_->doveadm(std::string("fetch -u ") + user + " flags mailbox " + folder + " uid " +
                                                std::to_string(id->uid));
      const auto at = out.find("flags:");
      // Skips the six characters of "flags:" and trims the rest, so "flags: \Seen" followed by a
      // line end gives "\Seen".
      return at == std::string::npos ? "(none: " + out + ")" : std::string(util_trim(out.substr(at + 6)));
    }
    return "(unknown folder)";
  }
  // The subjects of the mails in a folder, as doveadm finds them.
  std::string subjects_in(const std::string& folder) {
    return dovecot_->doveadm(std::string("fetch -u ") + user + " hdr.subject mailbox " + folder + " all");
  }
  static std::string util_trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
  }

  // The log covers the whole test so far, commands of earlier steps included. A search that finds
  // nothing thus proves that the command was not sent at any point of this test.
  std::string sent() const { return dovecot_->sent_by_clients(user); }

  std::unique_ptr<test_support::Dovecot> dovecot_;
  std::unique_ptr<test_support::SmtpPeer> smtp_;
  std::unique_ptr<providers::account::Bridge> bridge_;
};

// A minimal mail whose text part finds its content through partId "t" in bodyValues. It sets
// neither mailboxIds nor keywords, which leaves the folder to the bridge. json::array is spelled
// out because nested braces of name and value would otherwise become an object.
json draft(const std::string& subject) {
  return {{"from", json::array({{{"email", user}}})},
          {"to", json::array({{{"email", "b@example.org"}}})},
          {"subject", subject},
          {"bodyValues", {{"t", {{"value", "Hallo"}}}}},
          {"textBody", json::array({{{"partId", "t"}, {"type", "text/plain"}}})}};
}

TEST_F(ChangesPeer, CreateFilesByMailboxIdsThenDraftsThenInbox) {
  store_account();
  json args;
  json first = draft("Ohne Ordner");
  // One keyword for each rule: a false one is left out, "a b(c)" loses the characters an IMAP
  // keyword may not hold and becomes "abc", and "()" has nothing left and is dropped. The APPEND
  // below therefore lists exactly \Draft, \Seen and abc.
  first["keywords"] = {{"$draft", true}, {"$seen", true}, {"$flagged", false}, {"a b(c)", true}, {"()", true}};
  args["create"]["a"] = first;
  json second = draft("Ins Archiv");
  second["mailboxIds"] = {{box("Archiv"), true}, {box("Neu"), true}};
  args["create"]["b"] = second;
  json missing = draft("Ohne Anhang");
  // No such blob was stored. Only this mail may fail for it; the two others in the same call are
  // still created.
  missing["attachments"] = json::array({{{"blobId", "offline-blob-999"}, {"type", "image/png"}}});
  args["create"]["c"] = missing;
  const json got = email_set(args);
  // Must come before the lookups below: operator[] on a const json requires the key to exist.
  ASSERT_TRUE(got["created"].contains("a")) << got.dump();
  const std::string a = got["created"]["a"]["id"];
  // The mail's id serves as blob id and thread id as well, so each created mail is a thread of its
  // own.
  EXPECT_EQ(got["created"]["a"]["blobId"], a);
  EXPECT_EQ(got["created"]["a"]["threadId"], a);
  EXPECT_GT(got["created"]["a"]["size"].get<int>(), 0);
  // No drafts folder: INBOX.
  EXPECT_EQ(providers::jmap::parse_email_id(a)->mailbox_id, box("INBOX"));
  const std::string flags = flags_of(a);
  EXPECT_NE(flags.find("\\Draft"), std::string::npos) << flags;
  EXPECT_NE(flags.find("\\Seen"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("\\Flagged"), std::string::npos) << flags;
  EXPECT_NE(flags.find("abc"), std::string::npos) << flags;
  // The first of the sorted mailbox ids that is known.
  const std::string b = got["created"]["b"]["id"];
  // The order is that of the hashes and not of the folder names, so the test computes it instead
  // of naming a folder.
  const std::string expected_box = std::min(box("Archiv"), box("Neu"));
  EXPECT_EQ(providers::jmap::parse_email_id(b)->mailbox_id, expected_box);
  EXPECT_EQ(got["notCreated"]["c"], json({{"description", "Anhang fehlt"}, {"type", "invalidProperties"}}));
  // The message went as a synchronising literal, the UID came from APPENDUID.
  EXPECT_NE(sent().find("APPEND \"INBOX\" (\\Draft \\Seen abc) {"), std::string::npos);
  EXPECT_EQ(sent().find("UID SEARCH UID"), std::string::npos);
  const json read = result(json::array(
      {json::array({"Email/get", {{"ids", json::array({a, b})}, {"properties", json::array({"subject"})}}, "g"})}));
  ASSERT_EQ(read["list"].size(), 2u) << read.dump();
  EXPECT_EQ(read["list"][0]["subject"], "Ohne Ordner");
  EXPECT_EQ(read["list"][1]["subject"], "Ins Archiv");

  // With a drafts folder (the folder list read anew) new drafts go there.
  imap("CREATE \"Drafts\"");
  result(json::array({json::array({"Mailbox/get", json::object(), "m"})}));
  json again;
  again["create"]["d"] = draft("In Entwuerfe");
  const json later = email_set(again);
  EXPECT_EQ(providers::jmap::parse_email_id(later["created"]["d"]["id"].get<std::string>())->mailbox_id, box("Drafts"));
}

TEST_F(ChangesPeer, KeywordPatchesMovesAndReferencesInOneBatch) {
  store_account();
  json create;
  create["create"]["m"] = draft("Flaggen");
  json update;
  // "#m" stands for the mail that the call before creates under the key "m"; the answer uses the
  // real id in its place.
  update["update"]["#m"] = {{"keywords/$flagged", true}};
  const json responses =
      batch(json::array({json::array({"Email/set", create, "c"}), json::array({"Email/set", update, "u"})}));
  ASSERT_EQ(responses.size(), 2u);
  const std::string id = responses[0][1]["created"]["m"]["id"];
  // null means that the update succeeded and the client has nothing new to learn. A move, in
  // contrast, answers with an object holding the new id.
  EXPECT_EQ(responses[1][1]["updated"], json({{id, nullptr}}));
  EXPECT_NE(flags_of(id).find("\\Flagged"), std::string::npos);

  // The cases run in order on the same mail, and each starts from the flags the one before left:
  // \Flagged from the "#m" update, then \Seen added, \Seen removed, everything replaced by \Seen,
  // and mitLeer added. Moving a case changes the expected flags of those after it.
  struct Case {
    const char* name;
    json patch;
    std::string store;  // the STORE expression sent
    std::string flags;  // doveadm's flags afterwards
  };
  const Case cases[] = {
      {"$seen true", {{"keywords/$seen", true}}, "+FLAGS.SILENT (\\Seen)", "\\Flagged \\Seen"},
      {"$seen false", {{"keywords/$seen", false}}, "-FLAGS.SILENT (\\Seen)", "\\Flagged"},
      {"whole keywords", {{"keywords", {{"$seen", true}, {"$flagged", false}}}}, "FLAGS.SILENT (\\Seen)", "\\Seen"},
      {"keyword with a blank", {{"keywords/mit Leer", true}}, "+FLAGS.SILENT (mitLeer)", "\\Seen mitLeer"},
  };
  const auto uid = std::to_string(providers::jmap::parse_email_id(id)->uid);
  for (const Case& c : cases) {
    const json got = email_set({{"update", {{id, c.patch}}}});
    EXPECT_EQ(got["updated"], json({{id, nullptr}})) << c.name << got.dump();
    // The UID in front and the line end behind pin the whole command, so a replacing FLAGS cannot
    // pass for +FLAGS or -FLAGS, nor a longer flag list for a shorter one.
    EXPECT_NE(sent().find("UID STORE " + uid + " " + c.store + "\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(flags_of(id), c.flags) << c.name;
  }

  // A move by a mailboxIds member, then by the whole object.
  // Each answer names the mail's new id (folder and UID changed), which the
  // next move uses; the old id then names nothing and moves nothing.
  const json moved = email_set({{"update", {{id, {{"mailboxIds/" + box("Archiv"), true}}}}}});
  EXPECT_NE(subjects_in("Archiv").find("Flaggen"), std::string::npos);
  EXPECT_EQ(subjects_in("INBOX").find("Flaggen"), std::string::npos);
  const json in_archive =
      result(json::array({json::array({"Email/query", {{"filter", {{"inMailbox", box("Archiv")}}}}, "q"})}));
  ASSERT_EQ(in_archive["ids"].size(), 1u);
  const std::string archived = in_archive["ids"][0];
  EXPECT_EQ(moved["updated"], json({{id, {{"id", archived}}}})) << moved.dump();
  // The object names the folder the mail is already in as well as a new one; the new one has to be
  // the target.
  const json back =
      email_set({{"update", {{archived, {{"mailboxIds", {{box("Archiv"), true}, {box("Neu"), true}}}}}}}});
  EXPECT_NE(subjects_in("Neu").find("Flaggen"), std::string::npos);
  const json in_neu =
      result(json::array({json::array({"Email/query", {{"filter", {{"inMailbox", box("Neu")}}}}, "q"})}));
  ASSERT_EQ(in_neu["ids"].size(), 1u);
  EXPECT_EQ(back["updated"], json({{archived, {{"id", in_neu["ids"][0]}}}})) << back.dump();
  // Dovecot knows MOVE, so the short way is taken here. The way without it is tested with
  // RefusesMove.
  EXPECT_NE(sent().find("UID MOVE "), std::string::npos);
  const json stale = email_set({{"update", {{archived, {{"mailboxIds/" + box("INBOX"), true}}}}}});
  // IMAP ignores a UID that does not exist and reports no error for it, so the server's OK alone
  // does not show that a mail was moved. The answer must still not list the id as updated.
  EXPECT_EQ(stale["updated"], json::object()) << stale.dump();
  EXPECT_EQ(stale["notUpdated"][archived]["type"], "notFound") << stale.dump();
  EXPECT_NE(subjects_in("Neu").find("Flaggen"), std::string::npos);
  EXPECT_EQ(subjects_in("INBOX").find("Flaggen"), std::string::npos);

  // Unknown ids and folders.
  const json unknown = email_set(
      {{"update", {{"kaputt", {{"keywords/$seen", true}}}, {"bffffffffffffffff.1.1", {{"keywords/$seen", true}}}}},
       {"destroy", json::array({"kaputt", "bffffffffffffffff.1.1", 7})}});
  // "kaputt" cannot be parsed as an id, while the other has the right form but a folder hash that
  // matches nothing. The descriptions tell the two apart; the type depends on the operation,
  // serverFail for an update and notFound for a destroy.
  EXPECT_EQ(unknown["notUpdated"]["kaputt"], json({{"description", "unbekannte Kennung"}, {"type", "serverFail"}}));
  EXPECT_EQ(unknown["notUpdated"]["bffffffffffffffff.1.1"],
            json({{"description", "unbekannter Ordner"}, {"type", "serverFail"}}));
  EXPECT_EQ(unknown["notDestroyed"]["kaputt"], json({{"description", "unbekannte Kennung"}, {"type", "notFound"}}));
  EXPECT_EQ(unknown["notDestroyed"]["bffffffffffffffff.1.1"],
            json({{"description", "unbekannter Ordner"}, {"type", "notFound"}}));
  // The 7 in the destroy list is not even a string and must not turn up here either.
  EXPECT_EQ(unknown["destroyed"], json::array());
  const json nowhere = email_set({{"update", {{archived, {{"mailboxIds/bffffffffffffffff", true}}}}}});
  // The unknown folder is now the target. Only the refusal is checked, not its type.
  EXPECT_EQ(nowhere["notUpdated"].size(), 1u);
}

TEST_F(ChangesPeer, DestroyDeletesAndAnIdOfARecreatedFolderChangesNothing) {
  store_account();
  append("Neu", "From: x@example.org\r\nSubject: Alt\r\n\r\n1\r\n");
  const json first =
      result(json::array({json::array({"Email/query", {{"filter", {{"inMailbox", box("Neu")}}}}, "q"})}));
  ASSERT_EQ(first["ids"].size(), 1u);
  const std::string old_id = first["ids"][0];
  // Creating the folder again starts its UIDs at 1, so hash and UID of the old id fit the new mail
  // too. Only UIDVALIDITY keeps the update and the destroy away from a mail the client has never
  // seen.
  imap("DELETE \"Neu\"");
  imap("CREATE \"Neu\"");
  append("Neu", "From: y@example.org\r\nSubject: Fremd\r\n\r\n2\r\n");
  // Same folder name, same UID 1, another UIDVALIDITY.
  const json got = email_set({{"update", {{old_id, {{"keywords/$seen", true}}}}}, {"destroy", json::array({old_id})}});
  EXPECT_EQ(got["notUpdated"][old_id]["type"], "notFound") << got.dump();
  EXPECT_EQ(got["notDestroyed"][old_id]["type"], "notFound");
  EXPECT_NE(subjects_in("Neu").find("Fremd"), std::string::npos);
  // Being told notFound is not enough: no expunge may have been sent at all.
  EXPECT_EQ(sent().find("UID EXPUNGE"), std::string::npos);

  const json now = result(json::array({json::array({"Email/query", {{"filter", {{"inMailbox", box("Neu")}}}}, "q"})}));
  ASSERT_EQ(now["ids"].size(), 1u);
  const std::string id = now["ids"][0];
  const json destroyed = email_set({{"destroy", json::array({id})}});
  EXPECT_EQ(destroyed["destroyed"], json::array({id}));
  EXPECT_EQ(subjects_in("Neu").find("Fremd"), std::string::npos);
  // The expunge names the UID, because a plain EXPUNGE would also remove mails that another client
  // has marked as deleted.
  EXPECT_NE(sent().find("UID EXPUNGE " + std::to_string(providers::jmap::parse_email_id(id)->uid)), std::string::npos);
}

TEST_F(ChangesPeer, ImportFilesUploadsAndDropsTheLocalBlob) {
  store_account();
  const std::string raw = "From: x@example.org\r\nSubject: Importiert\r\n\r\nText\r\n";
  auto uploaded = offline::put_blob(*store_, "message/rfc822", std::vector<std::uint8_t>(raw.begin(), raw.end()));
  ASSERT_TRUE(uploaded);
  json args;
  args["emails"]["z"] = {
      {"blobId", uploaded.value()}, {"mailboxIds", {{box("Archiv"), true}}}, {"keywords", {{"$seen", true}}}};
  // Refused because no such blob exists, next to an import that succeeds.
  args["emails"]["y"] = {{"blobId", "offline-blob-424242"}};
  const json got = result(json::array({json::array({"Email/import", args, "i"})}));
  ASSERT_TRUE(got["created"].contains("z")) << got.dump();
  const std::string id = got["created"]["z"]["id"];
  EXPECT_EQ(providers::jmap::parse_email_id(id)->mailbox_id, box("Archiv"));
  // The size equals that of the upload, as the bytes are filed the way they came.
  EXPECT_EQ(got["created"]["z"]["size"], raw.size());
  EXPECT_EQ(got["notCreated"]["y"], json({{"type", "blobNotFound"}}));
  // Once the server has the mail, the local copy is gone; the upload's blob id cannot be used a
  // second time.
  EXPECT_FALSE(offline::get_blob(*store_, uploaded.value()));
  EXPECT_EQ(flags_of(id), "\\Seen");
}

TEST_F(ChangesPeer, SubmissionSendsOnceWithoutBccAndFilesTheDraft) {
  start_smtp();
  ASSERT_FALSE(HasFatalFailure());
  json mail = draft("Versand");
  mail["to"] = json::array({{{"email", "A@example.org"}}});
  // The first Cc address differs from the To address only in case, so the two must become one
  // recipient.
  mail["cc"] = json::array({{{"email", "a@example.org"}}, {{"email", "c@example.org"}}});
  mail["bcc"] = json::array({{{"email", "geheim@example.org"}}});
  mail["keywords"] = {{"$draft", true}, {"$seen", true}};
  json create;
  create["create"]["c"] = mail;
  json submit;
  // A null envelope counts as none: the recipients are taken from the mail's own To, Cc and Bcc.
  submit["create"]["s"] = {{"emailId", "#c"}, {"envelope", nullptr}};
  // "#s" names the submission and not the mail; the patch is applied to the mail it sent.
  submit["onSuccessUpdateEmail"]["#s"] = {{"mailboxIds/" + box("Gesendet"), true}, {"keywords/$draft", false}};
  // This key names no submission of the call. It must not fail the batch or add an answer.
  submit["onSuccessUpdateEmail"]["#other"] = {{"keywords/$seen", false}};
  const json responses =
      batch(json::array({json::array({"Email/set", create, "1"}), json::array({"EmailSubmission/set", submit, "2"})}));
  // Two calls give three answers, since the follow-up is reported as an Email/set of its own under
  // the tag of the submission.
  ASSERT_EQ(responses.size(), 3u) << responses.dump();
  EXPECT_EQ(responses[1][0], "EmailSubmission/set");
  const json& created = responses[1][1]["created"]["s"];
  EXPECT_EQ(created["id"], "sent-s");
  EXPECT_EQ(created["undoStatus"], "final");
  // A UTC time in whole seconds, such as 2024-03-05T08:15:00Z, has 20 characters.
  EXPECT_EQ(created["sendAt"].get<std::string>().size(), 20u);
  EXPECT_TRUE(created["sendAt"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(responses[2][0], "Email/set");
  EXPECT_EQ(responses[2][2], "2");
  const std::string id = responses[0][1]["created"]["c"]["id"];
  // Filed into Gesendet, the sent mail has the id of its place there.
  const json& filed = responses[2][1]["updated"][id]["id"];
  ASSERT_TRUE(filed.is_string()) << responses.dump();
  EXPECT_EQ(providers::jmap::parse_email_id(filed.get<std::string>())->mailbox_id, box("Gesendet"));

  const auto deliveries = smtp_->deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].mail_from, user);
  EXPECT_EQ(deliveries[0].rcpt_tos, (std::vector<std::string>{"A@example.org", "c@example.org", "geheim@example.org"}));
  // The word occurs in this mail only in the Bcc address, so finding it would mean that the blind
  // recipient was shown to the others.
  EXPECT_EQ(deliveries[0].content.find("geheim"), std::string::npos);
  EXPECT_NE(deliveries[0].content.find("Subject: Versand"), std::string::npos);
  // Built bytes were used: the message was never fetched.
  EXPECT_EQ(sent().find("BODY.PEEK[]"), std::string::npos);
  // Filed in Sent without the draft flag.
  EXPECT_NE(subjects_in("Gesendet").find("Versand"), std::string::npos);
  // The mail is the only one in the folder, so the flags of "all" are its flags.
  const std::string in_sent = dovecot_->doveadm(std::string("fetch -u ") + user + " flags mailbox Gesendet all");
  EXPECT_EQ(in_sent.find("\\Draft"), std::string::npos) << in_sent;
  EXPECT_NE(in_sent.find("\\Seen"), std::string::npos) << in_sent;
}

TEST_F(ChangesPeer, SubmissionsThatDoNotGoOut) {
  test_support::SmtpPeerOptions options;
  options.refuse = "weg@example.org";
  start_smtp(options);
  ASSERT_FALSE(HasFatalFailure());
  // A stored message whose Bcc is folded over two lines, fetched for the send.
  append("INBOX",
         "From: Anna <anna@example.org>\r\nTo: b@example.org\r\nBcc: geheim@example.org,\r\n"
         " zwei@example.org\r\nSubject: Gefaltet\r\n\r\nbcc: bleibt\r\n");
  const json query =
      result(json::array({json::array({"Email/query", {{"filter", {{"inMailbox", box("INBOX")}}}}, "q"})}));
  ASSERT_EQ(query["ids"].size(), 1u);
  const std::string stored = query["ids"][0];
  json submit;
  // The sender carries parameters, if only an empty object, and the expected answer is the one for
  // scheduled sending. Nothing may go out for it.
  submit["create"]["later"] = {{"emailId", stored},
                               {"envelope", {{"mailFrom", {{"email", "x@y"}, {"parameters", json::object()}}}}}};
  // An empty recipient list is taken at its word. Unlike a missing or null envelope, it does not
  // fall back to the headers.
  submit["create"]["none"] = {{"emailId", stored}, {"envelope", {{"rcptTo", json::array()}}}};
  submit["create"]["missing"] = {{"emailId", "#nichts"}};
  submit["create"]["refused"] = {{"emailId", stored},
                                 {"envelope", {{"rcptTo", json::array({{{"email", "weg@example.org"}}})}}}};
  // With no envelope the recipients come from the stored headers, including the address on the
  // second line of the folded Bcc.
  submit["create"]["sent"] = {{"emailId", stored}};
  submit["onSuccessUpdateEmail"]["#refused"] = {{"keywords/$seen", true}};
  const json responses = batch(json::array({json::array({"EmailSubmission/set", submit, "s"})}));
  // The follow-up belongs to the refused submission. A single answer shows that it was not run.
  ASSERT_EQ(responses.size(), 1u) << responses.dump();
  const json& got = responses[0][1];
  EXPECT_EQ(got["notCreated"]["later"],
            json({{"description", "Bei diesem Konto ist geplanter Versand nicht möglich."}, {"type", "forbidden"}}));
  EXPECT_EQ(got["notCreated"]["none"],
            json({{"description", "Die Mail hat keine Empfänger."}, {"type", "noRecipients"}}));
  // An unresolved reference names no message: nothing to read.
  EXPECT_EQ(got["notCreated"]["missing"]["type"], "invalidProperties");
  EXPECT_EQ(got["notCreated"]["refused"],
            json({{"description", "550 550 5.1.1 Empfaenger unbekannt"}, {"type", "serverFail"}}));
  // Four refusals in the same call do not keep the fifth submission from going out.
  EXPECT_EQ(got["created"].size(), 1u);
  const auto deliveries = smtp_->deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].rcpt_tos,
            (std::vector<std::string>{"b@example.org", "geheim@example.org", "zwei@example.org"}));
  EXPECT_EQ(deliveries[0].content.find("geheim"), std::string::npos);
  // Removing only the line that starts with "Bcc:" would leave this continuation line in the mail.
  EXPECT_EQ(deliveries[0].content.find("zwei"), std::string::npos);
  // This line belongs to the body. It looks like a Bcc header but has to survive the removal.
  EXPECT_NE(deliveries[0].content.find("bcc: bleibt"), std::string::npos);
}

TEST_F(ChangesPeer, AFailingFollowUpAfterTheSendIsAnErrorOfItsOwn) {
  // The SMTP peer drops the bridge's IMAP session before it accepts the
  // mail, so the follow-up Email/set fails after the send.
  test_support::SmtpPeerOptions options;
  options.on_data = dovecot_->doveadm_command() + " kick " + user + " >/dev/null 2>&1";
  start_smtp(options);
  ASSERT_FALSE(HasFatalFailure());
  json create;
  create["create"]["c"] = draft("Einmal");
  json submit;
  submit["create"]["s"] = {{"emailId", "#c"}};
  submit["onSuccessUpdateEmail"]["#s"] = {{"mailboxIds/" + box("Gesendet"), true}};
  const json responses =
      batch(json::array({json::array({"Email/set", create, "1"}), json::array({"EmailSubmission/set", submit, "2"}),
                         json::array({"Mailbox/get", json::object(), "3"})}));
  ASSERT_EQ(responses.size(), 3u) << responses.dump();
  // The send keeps its success, although what came after it failed; otherwise a client would send
  // the mail again.
  EXPECT_EQ(responses[1][1]["created"]["s"]["id"], "sent-s");
  EXPECT_EQ(responses[2][0], "error");
  EXPECT_EQ(responses[2][1]["type"], "serverFail");
  // The error carries the submission's tag, and the batch ends with it: the Mailbox/get tagged "3"
  // gets no answer.
  EXPECT_EQ(responses[2][2], "2");
  // Losing the connection must not make the bridge run the batch again, which would deliver the
  // mail twice.
  EXPECT_EQ(smtp_->deliveries().size(), 1u);
}

// An IMAP server over TLS for the one case Dovecot cannot play: it answers
// UID MOVE with BAD and everything else with OK (a LIST of two folders, a
// SELECT with UIDVALIDITY 7), keeping the commands it received.
class RefusesMove {
 public:
  explicit RefusesMove(const std::filesystem::path& cert_dir)
      : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free), peer_([this](int fd) { serve(fd); }) {
    // Chain and key have to be in the context before a client connects; the test learns the port
    // only after the constructor is done.
    SSL_CTX_use_certificate_chain_file(context_.get(), (cert_dir / "cert.pem").c_str());
    SSL_CTX_use_PrivateKey_file(context_.get(), (cert_dir / "key.pem").c_str(), SSL_FILETYPE_PEM);
  }
  int port() const { return peer_.port(); }
  // Returns a copy made under the lock, because serve() adds to the list while the peer runs.
  std::vector<std::string> heard() {
    const std::lock_guard<std::mutex> guard(lock_);
    return heard_;
  }

 private:
  // Handles one connection: TLS handshake, greeting, then one tagged answer for each command line
  // until LOGOUT or the end of the connection.
  void serve(int fd) {
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) return;
    const auto send = [&](const std::string& text) {
      SSL_write(ssl.get(), text.data(), static_cast<int>(text.size()));
    };
    send("* OK bereit\r\n");
    while (true) {
      std::string line;
      char c = 0;
      while (SSL_read(ssl.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
      // Nothing was read before the end of the connection or an error. An empty line from the
      // client would still hold its "\r" here.
      if (line.empty()) return;
      if (line.back() == '\r') line.pop_back();
      // Splits "a1 UID MOVE 5" into the tag "a1" and the command "UID MOVE 5". The tag is the
      // client's choice, so it is repeated in the answer but left out of what is kept for the
      // test.
      const std::string tag = line.substr(0, line.find(' '));
      const std::string command = line.substr(tag.size() + 1);
      {
        const std::lock_guard<std::mutex> guard(lock_);
        heard_.push_back(command);
      }
      // Untagged data has to precede the tagged OK that completes the command.
      if (command.starts_with("LIST")) send("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Archiv\r\n");
      if (command.starts_with("SELECT")) send("* OK [UIDVALIDITY 7] gewaehlt\r\n");
      if (command.starts_with("UID MOVE")) {
        send(tag + " BAD unbekannter Befehl\r\n");
        // Skips the OK below, as a command gets exactly one tagged answer.
        continue;
      }
      send(tag + " OK erledigt\r\n");
      if (command == "LOGOUT") return;
    }
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  std::mutex lock_;
  std::vector<std::string> heard_;
  // Declared last, so it is built after the context, the lock and the list and destroyed before
  // them; serve(), which it calls, uses all three.
  test_support::ScriptedPeer peer_;
};

TEST_F(ChangesPeer, AMoveTheServerRefusesGoesByCopyDeleteAndExpunge) {
  RefusesMove peer(dir_ / "smtp");
  providers::account::store_ext_account(*store_, test_support::peer_account("ext:2", user, password, peer.port(), 1));
  // An email id consists of folder hash, UIDVALIDITY and UID. The 7 must equal what RefusesMove
  // answers to SELECT, or the id would count as outdated; 5 is the UID expected in the commands
  // below.
  const std::string id = box("INBOX") + ".7.5";
  const std::string body = util::write_json(
      {{"calls", json::array({json::array(
                     {"Email/set", {{"update", {{id, {{"mailboxIds/" + box("Archiv"), true}}}}}}, "m"})})}});
  auto reply = providers::jmap::route_ext_api(*bridge_, "ext:2", "POST", "/api/jmap", {},
                                              std::vector<std::uint8_t>(body.begin(), body.end()));
  ASSERT_TRUE(reply) << reply.failure();
  const json responses = json::parse(reply.value().body)["methodResponses"];
  // The move succeeded, but this server's answers do not say which UID the copy received. There is
  // no new id to report, hence null and not the object that a move on Dovecot gives.
  EXPECT_EQ(responses[0][1]["updated"], json({{id, nullptr}})) << responses.dump();
  bridge_.reset();  // ends the session's connection
  const std::vector<std::string> heard = peer.heard();
  // The copy has to come before the deletion, so that a failure in between leaves the mail in its
  // old folder. The last step again names the UID and spares other deleted mails.
  const std::vector<std::string> expected = {"UID MOVE 5 \"Archiv\"", "UID COPY 5 \"Archiv\"",
                                             "UID STORE 5 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 5"};
  auto at = std::find(heard.begin(), heard.end(), expected[0]);
  ASSERT_NE(at, heard.end());
  // Compares the four commands as one run, so an extra command between them fails the test;
  // whatever came before the move, such as sign-in and SELECT, is left out.
  EXPECT_EQ(std::vector<std::string>(at, std::min(heard.end(), at + 4)), expected);
}

}  // namespace
