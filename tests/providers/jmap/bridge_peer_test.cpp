// The bridge against Dovecot started by the test, with a mailbox the test
// seeds: 5,000 mails in the INBOX written straight into the maildir, and
// folders made over IMAP (umlaut and nested names, a \Sent folder named
// Outbox, junk and trash, a folder that is re-created). Dovecot's rawlog
// shows what the bridge sent.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include "providers/account/account.hpp"
#include "providers/account/bridge.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/query.hpp"
#include "providers/jmap/router.hpp"
#include "providers/imap/session.hpp"
#include "offline/accounts.hpp"
#include "offline/store.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/peer_account.hpp"
#include "tests/support/relay.hpp"
#include "tests/support/replies.hpp"
#include "tests/support/scripted_peer.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/tls_server.hpp"
#include "util/json.hpp"

namespace {

using nlohmann::json;

constexpr const char* user = "anna@example.org";
constexpr const char* password = "geheim";
// Many expected numbers below are derived from this one, some of them written out (715, 238,
// 1000). Changing it means working those out again, and the total must stay above sort_cap for the
// test of sorting across folders.
constexpr int inbox_mails = 5000;

// Every tenth mail has an encoded-word subject, in which "_" stands for a blank, so mail 4240
// reads "Grüße Nr. 4240". The others are called "Rechnung" plus their number, except 4242, whose
// quotes test the escaping of search text.
std::string inbox_mail(int i) {
  std::string subject =
      i % 10 == 0 ? "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_Nr._" + std::to_string(i) + "?=" : "Rechnung " + std::to_string(i);
  if (i == 4242) subject = "Das \"Angebot\" ist da";
  // Seven senders, a0 to a6, in turn. As 5000 is 7 * 714 + 2, the senders a1 and a2 have 715 mails
  // each and the other five 714. The Date header is the same in every mail, so an order by arrival
  // cannot come from it.
  return "From: Absender " + std::to_string(i % 7) + " <a" + std::to_string(i % 7) +
         "@example.org>\r\n"
         "To: anna@example.org\r\n"
         "Subject: " +
         subject +
         "\r\n"
         "Date: Tue, 05 Mar 2024 09:15:00 +0100\r\n"
         "Message-ID: <inbox-" +
         std::to_string(i) +
         "@example.org>\r\n"
         "\r\n"
         "Text der Mail " +
         std::to_string(i) + ".\r\n";
}

std::string mail(const std::string& from, const std::string& subject, const std::string& body,
                 const std::string& extra_headers = "") {
  // extra_headers goes in directly before the blank line that ends the header, so each header
  // passed in must bring its own CR LF.
  return "From: " + from + "\r\nTo: anna@example.org\r\nSubject: " + subject +
         "\r\nDate: Wed, 06 Mar 2024 10:00:00 +0000\r\n" + extra_headers + "\r\n" + body;
}

// A mail whose attachment begins past the first 64 KiB.
std::string big_mail() {
  // Writes a line end over every 77th and 78th byte, which gives lines of 76 characters and leaves
  // the length at 70,000. The text part alone is thus longer than the 65,536 bytes that a list
  // view fetches.
  std::string filler(70'000, 'x');
  for (std::size_t i = 76; i < filler.size(); i += 78) filler.replace(i, 2, "\r\n");
  return "From: gross@example.org\r\nTo: anna@example.org\r\nSubject: Gross\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"grenze\"\r\n\r\n"
         "--grenze\r\nContent-Type: text/plain\r\n\r\n" +
         filler +
         "\r\n"
         "--grenze\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
         "filename*=UTF-8''R%C3%BCck%20meldung.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
         "--grenze--\r\n";
}

// Registered before main() runs and owned by GoogleTest; the signer is asked for in suite set-up
// and test bodies, after the environment has been set up.
test_support::TestCa* const ca = static_cast<test_support::TestCa*>(
    ::testing::AddGlobalTestEnvironment(new test_support::TestCa("quelmar-bridge-ca")));

// Signs in past the bridge, straight to Dovecot, for seeding folders and for changing them behind
// the bridge's back.
providers::imap::ImapLogin login_of(int port) {
  providers::imap::ImapLogin login;
  login.host = "127.0.0.1";
  login.port = static_cast<std::uint16_t>(port);
  login.security = providers::net::Security::tls;
  login.login = user;
  login.password = password;
  login.limits.io = std::chrono::seconds(20);
  return login;
}

void append(providers::imap::ImapSession& imap, const std::string& folder, const std::string& message,
            const std::string& flags = "") {
  // The "+" after the size marks a non-synchronising literal: the message follows at once, without
  // waiting for the server to ask for it. The size has to be the exact byte count, or the server
  // would read the rest of the message as commands. Empty flags give "()", a valid empty list.
  auto done =
      imap.run("APPEND \"" + folder + "\" (" + flags + ") {" + std::to_string(message.size()) + "+}\r\n" + message);
  // A fatal assertion leaves only this helper, not its caller, so seeding goes on after a failed
  // APPEND while the failure is still recorded.
  ASSERT_TRUE(done) << done.failure();
}

// The server and its mailbox are shared by the suite, while the store, the bridge and the account
// "ext:1" are new for each test. What a test changes in the mailbox stays for those after it: the
// one that re-creates "Neu" leaves a mail there that is newer than the seeded ones, so tests that
// count on the newest mails are defined before it.
class BridgePeer : public test_support::StoreTest {
 protected:
  // The order matters: files go into the maildir first, the first SELECT numbers them, and the
  // appended mails follow with higher UIDs. seeded_ is set at the very end, so an early return
  // makes SetUp() stop each test.
  static void SetUpTestSuite() {
    test_support::DovecotOptions options;
    options.users = {{user, password}};
    options.signer = ca->signer();
    options.separator = "/";
    // Gives a folder with an unrelated name the \Sent attribute, so a role taken from the name
    // alone would be wrong.
    options.special_use = {{"Outbox", "\\Sent"}};
    // sent() reads this log; without it the checks on what went over the wire would have nothing
    // to look at.
    options.rawlog = true;
    dovecot_ = new test_support::Dovecot(std::move(options));
    if (!dovecot_->running()) return;
    // The INBOX straight into the maildir: Dovecot numbers the files on the
    // first SELECT.
    const auto cur = dovecot_->maildir(user) / "cur";
    for (int i = 1; i <= inbox_mails; ++i) {
      // Named by arrival, so that Dovecot numbers them in that order; arrived
      // a year ago, one second apart: older than every mail appended below.
      const std::filesystem::path path = cur / (std::to_string(1700000000 + i) + ".seed:2," + (i % 3 == 0 ? "S" : ""));
      {
        // The inner block closes the file before its time is set below; a flush on closing would
        // otherwise move the time back to now.
        std::ofstream file(path, std::ios::binary);
        file << inbox_mail(i);
      }
      std::error_code ignored;
      // Dovecot takes the arrival time of a maildir file from its modification time. Mail i lies i
      // seconds after the moment a year ago, so arrival order equals number order.
      std::filesystem::last_write_time(
          path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365) + std::chrono::seconds(i),
          ignored);
    }
    dovecot_->own_mail();
    providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(login_of(dovecot_->tls_port()));
    if (!signed_in.session) {
      std::cerr << signed_in.text << "\n";
      return;
    }
    providers::imap::ImapSession& imap = *signed_in.session;
    // Names as they go over the wire: "Entw&APw-rfe" is "Entwürfe" in modified UTF-7. The parent
    // "Archiv" is made before its child. "Neu" stays empty for the tests that rename or re-create
    // it.
    for (const char* folder :
         {"Outbox", "Entw&APw-rfe", "Archiv", "Archiv/2023", "Spam", "Trash", "Sortierung", "Neu"}) {
      auto created = imap.run(std::string("CREATE \"") + folder + "\"");
      if (!created) std::cerr << folder << ": " << created.failure() << "\n";
    }
    // The seeded files get their UIDs first, as mails that arrived before.
    if (auto selected = imap.run("SELECT INBOX"); !selected) std::cerr << selected.failure() << "\n";
    // Mail 5,001 of the INBOX and unread, which is why the counts below say inbox_mails + 1.
    append(imap, "INBOX", big_mail());
    // The subjects of this mail and the next also occur in the INBOX. A search over all folders
    // that failed to leave out junk and trash would count too many.
    append(imap, "Spam", mail("spam@example.org", "Rechnung 1", "Werbung"));
    append(imap, "Trash", mail("alt@example.org", "Rechnung 2", "weg"));
    append(imap, "Archiv/2023", mail("archiv@example.org", "Alt", "alt"));
    append(imap, "Outbox", mail("anna@example.org", "Gesendet", "raus"), "\\Seen");
    // 999 and 1,000 bytes; subjects and senders in another order than sizes.
    const std::string small = mail("\"Zoe\" <z@example.org>", "beta", "");
    // The subject and sender of each mail disagree with its size on purpose, so a sort by the
    // wrong field gives a different order.
    const std::string large = mail("\"adam\" <a@example.org>", "Alpha", "");
    // Padded to exactly 999 bytes, the next mail to 1,000. Compared as text, "1000" would come
    // before "999"; compared as numbers it comes after.
    append(imap, "Sortierung", small + std::string(999 - small.size(), 'k'));
    append(imap, "Sortierung", large + std::string(1000 - large.size(), 'k'), "\\Flagged");
    append(imap, "Sortierung", mail("m@example.org", "=?UTF-8?Q?=C3=84pfel?=", "x"));
    imap.logout();
    // Reached only when the sign-in worked. A failed CREATE or SELECT just prints its reason and
    // does not prevent it.
    seeded_ = true;
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }

  void SetUp() override {
    // The base fixture has to run first, as the lines below use the store_ it provides.
    StoreTest::SetUp();
    ASSERT_TRUE(dovecot_->running()) << dovecot_->log();
    ASSERT_TRUE(seeded_);
    offline::rekey_store(*store_, "geraet");
    bridge_ = std::make_unique<providers::account::Bridge>(store_);
    providers::account::store_ext_account(*store_, account("ext:1", dovecot_->tls_port()));
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << dovecot_->log();
    // The bridge was built on store_, so it goes before the base fixture takes the store down.
    bridge_.reset();
    StoreTest::TearDown();
  }

  static providers::account::Account account(const std::string& id, int port) {
    return test_support::peer_account(id, user, password, port, 1);
  }

  // Sends one HTTP-like request through the router. There are two kinds of trouble: an outcome
  // without a value means there is no reply at all, while a reply with status 404 is still a
  // value.
  providers::jmap::ExtOutcome request(const std::string& method, const std::string& uri, const std::string& body = "",
                                      const std::string& id = "ext:1") {
    const std::vector<std::uint8_t> bytes(body.begin(), body.end());
    return providers::jmap::route_ext_api(*bridge_, id, method, uri, {}, bytes);
  }

  // The method responses of a batch.
  json batch(const json& calls, const std::string& id = "ext:1") {
    // Wraps the calls in the object the API expects and returns the array of [name, arguments,
    // call id] entries. A failure is recorded without stopping the test, and the caller gets null.
    auto reply = request("POST", "/api/jmap", util::write_json({{"calls", calls}}), id);
    EXPECT_TRUE(reply) << (reply ? "" : reply.failure());
    if (!reply) return nullptr;
    EXPECT_EQ(reply.value().status, 200);
    return json::parse(reply.value().body)["methodResponses"];
  }
  json result(const json& calls) {
    const json responses = batch(calls);
    // Takes the arguments of the last response. For a query followed by a get that is the result
    // of the get, which the subject helpers below rely on.
    return responses.is_array() && !responses.empty() ? responses.back()[1] : json(nullptr);
  }

  // The log covers the whole suite, not just the running test. A check that counts commands
  // therefore compares before and after, or looks for one that no earlier test causes.
  std::string sent() const { return dovecot_->sent_by_clients(user); }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // The id comes from the folder's full name on the wire, not from the decoded one, so tests can
  // work it out without asking the bridge.
  static std::string box(const std::string& folder) { return providers::jmap::hash_id('b', folder); }

  static test_support::Dovecot* dovecot_;
  static bool seeded_;
  std::unique_ptr<providers::account::Bridge> bridge_;
};
test_support::Dovecot* BridgePeer::dovecot_ = nullptr;
bool BridgePeer::seeded_ = false;

TEST_F(BridgePeer, MailboxesWithDecodedNamesRolesAndCounts) {
  const json got = result(json::array({json::array({"Mailbox/get", json::object(), "m"})}));
  // Keyed by the last part of the name, which is what the bridge reports: "Archiv/2023" is found
  // as "2023".
  std::map<std::string, json> by_name;
  for (const json& mailbox : got["list"]) by_name[mailbox["name"]] = mailbox;
  struct Expect {
    const char* name;
    // JSON instead of a string, so that a missing role compares as null.
    json role;
    std::string parent;
    int total;
  };
  // "Archiv" has no mail of its own; the one in "Archiv/2023" must not be added to its parent.
  // "Neu" is left out, as other tests change it.
  const Expect expected[] = {
      {"INBOX", "inbox", "", inbox_mails + 1},
      {"Outbox", "sent", "", 1},
      {"Entw\xC3\xBC"
       "rfe",
       "drafts", "", 0},
      {"Archiv", "archive", "", 0},
      {"2023", nullptr, box("Archiv"), 1},
      {"Spam", "junk", "", 1},
      {"Trash", "trash", "", 1},
      {"Sortierung", nullptr, "", 3},
  };
  for (const Expect& e : expected) {
    ASSERT_TRUE(by_name.contains(e.name)) << e.name << " in " << got.dump();
    const json& mailbox = by_name[e.name];
    EXPECT_EQ(mailbox["role"], e.role) << e.name;
    EXPECT_EQ(mailbox["parentId"], e.parent.empty() ? json(nullptr) : json(e.parent)) << e.name;
    EXPECT_EQ(mailbox["totalEmails"], e.total) << e.name;
    // Folders with a role must not be renamed; here that leaves "2023" and "Sortierung".
    EXPECT_EQ(mailbox["myRights"]["mayRename"], e.role.is_null()) << e.name;
  }
  // Every third seeded mail is read: 5000 / 3 gives 1666, and 5001 - 1666 leaves 3335 unread.
  EXPECT_EQ(by_name["INBOX"]["unreadEmails"], inbox_mails + 1 - inbox_mails / 3);
  EXPECT_EQ(by_name["Entw\xC3\xBC"
                    "rfe"]["id"],
            box("Entw&APw-rfe"));

  const json drafts = result(json::array({json::array({"Mailbox/query", {{"filter", {{"role", "drafts"}}}}, "q"})}));
  EXPECT_EQ(drafts["ids"], json::array({box("Entw&APw-rfe")}));

  // A name with an umlaut goes out in modified UTF-7; a line break never.
  json set_args = json::object();
  // The split in the literal is needed: in one piece, the "c" after \xBC would be read as a
  // further hex digit of the escape.
  set_args["create"]["k1"] = {{"name",
                               "K\xC3\xBC"
                               "che"},
                              {"parentId", box("Archiv")}};
  set_args["create"]["k2"] = {{"name", "a\r\nb"}};
  // If this name reached the server as it stands, the part after the line break would be a command
  // of its own. It must be turned down before anything is sent.
  set_args["update"][box("Neu")] = {{"name", "x\r\nA9 DELETE INBOX"}};
  const json set = result(json::array({json::array({"Mailbox/set", set_args, "s"})}));
  // The new id is the hash of parent, separator and encoded name, so the client can address the
  // folder straight away.
  EXPECT_EQ(set["created"]["k1"]["id"], box("Archiv/K&APw-che"));
  EXPECT_EQ(set["notCreated"]["k2"]["type"], "invalidProperties");
  EXPECT_EQ(set["notUpdated"][box("Neu")]["type"], "invalidProperties");
  EXPECT_NE(sent().find("CREATE \"Archiv/K&APw-che\""), std::string::npos);
  // The error in the reply alone would not show that nothing went out, so the rawlog is checked as
  // well.
  EXPECT_EQ(sent().find("A9 DELETE"), std::string::npos);
  // Also removes the folder made above, which keeps the mailbox as seeded for the tests that
  // follow. An unknown id fails by itself without stopping the valid one beside it.
  const json destroyed = result(json::array(
      {json::array({"Mailbox/set", {{"destroy", json::array({box("Archiv/K&APw-che"), "bunknown"})}}, "d"})}));
  EXPECT_EQ(destroyed["destroyed"], json::array({box("Archiv/K&APw-che")}));
  EXPECT_EQ(destroyed["notDestroyed"]["bunknown"]["type"], "notFound");
}

TEST_F(BridgePeer, QueryFiltersFindTheExpectedMembers) {
  const std::string inbox = box("INBOX");
  // The limit of 10,000 lies above the 5,001 mails of the INBOX, so the list of ids is complete
  // and can be compared with total.
  const auto ids_of = [&](const json& filter, const json& extra = json::object()) {
    json args = extra;
    args["filter"] = filter;
    args["limit"] = 10000;
    return result(json::array({json::array({"Email/query", args, "q"})}));
  };
  struct Case {
    const char* name;
    json filter;
    std::size_t total;
  };
  // Worked out from the seeding. Seen: 5000 / 3 = 1666. AND needs i % 7 == 1 and i % 3 == 0, which
  // holds for 15, 36, 57 and so on in steps of 21, 238 numbers up to 5000. "Rechnung 1" matches as
  // a part of the subject: numbers beginning with 1, without the multiples of ten, are 1 + 9 + 90
  // + 900 = 1000. An empty keyword or an unreadable date drops out as a condition and leaves the
  // whole INBOX.
  const Case cases[] = {
      {"everything in the inbox", {{"inMailbox", inbox}}, inbox_mails + 1},
      {"quote in the text", {{"inMailbox", inbox}, {"text", "\"Angebot\""}}, 1},
      {"encoded-word subject",
       {{"inMailbox", inbox},
        {"subject",
         "Gr\xC3\xBC\xC3\x9F"
         "e Nr. 4240"}},
       1},
      {"seen", {{"inMailbox", inbox}, {"hasKeyword", "$seen"}}, inbox_mails / 3},
      {"NOT seen",
       {{"operator", "NOT"}, {"conditions", json::array({{{"hasKeyword", "$seen"}}})}, {"inMailbox", inbox}},
       inbox_mails + 1 - inbox_mails / 3},
      {"OR of two senders",
       {{"inMailbox", inbox},
        {"operator", "OR"},
        {"conditions", json::array({{{"from", "a1@example.org"}}, {{"from", "a2@example.org"}}})}},
       715 + 715},
      {"AND",
       {{"inMailbox", inbox},
        {"operator", "AND"},
        {"conditions", json::array({{{"from", "a1@example.org"}}, {{"hasKeyword", "$seen"}}})}},
       238},
      {"empty keyword is no key", {{"inMailbox", inbox}, {"hasKeyword", ""}}, inbox_mails + 1},
      {"date with a command in it is no key",
       {{"inMailbox", inbox}, {"after", "2024\r\nA1 DELETE INBOX\r\n-03-05"}},
       inbox_mails + 1},
      {"after the arrival day", {{"inMailbox", inbox}, {"after", "2999-01-01T00:00:00Z"}}, 0},
      {"unknown mailbox", {{"inMailbox", "bffffffffffffffff"}}, 0},
      {"all folders but junk and trash", {{"subject", "Rechnung 1"}}, 1000},
  };
  for (const Case& c : cases) {
    const json got = ids_of(c.filter);
    EXPECT_EQ(got["total"], c.total) << c.name;
    EXPECT_EQ(got["ids"].size(), c.total) << c.name;
  }
  // The broken date must not merely be without effect on the count; no part of it may reach the
  // server.
  EXPECT_EQ(sent().find("A1 DELETE"), std::string::npos);
  EXPECT_EQ(sent().find("KEYWORD \r\n"), std::string::npos);
  // Dovecot offers ESEARCH: the hits come as ranges.
  EXPECT_NE(sent().find("UID SEARCH RETURN (ALL) ALL SEEN\r\n"), std::string::npos);

  // Paging: 50 without a limit, none for 0, the newest first.
  const json page = result(json::array({json::array({"Email/query", {{"filter", {{"inMailbox", inbox}}}}, "q"})}));
  EXPECT_EQ(page["ids"].size(), 50u);
  EXPECT_EQ(page["total"], inbox_mails + 1);
  const auto newest = providers::jmap::parse_email_id(page["ids"][0].get<std::string>());
  const auto next = providers::jmap::parse_email_id(page["ids"][1].get<std::string>());
  // Within one folder a higher UID means a later mail, so comparing the first two ids shows the
  // order.
  EXPECT_GT(newest->uid, next->uid);
  // A limit of 0 asks just for the count: no ids, but the full total.
  const json none =
      result(json::array({json::array({"Email/query", {{"filter", {{"inMailbox", inbox}}}, {"limit", 0}}, "q"})}));
  EXPECT_EQ(none["ids"], json::array());
  EXPECT_EQ(none["total"], inbox_mails + 1);
  // Positions count from zero, so position 5000 of 5001 hits leaves one. The negative limit must
  // not turn that into an empty page.
  const json tail = result(json::array({json::array(
      {"Email/query", {{"filter", {{"inMailbox", inbox}}}, {"position", inbox_mails}, {"limit", -1}}, "q"})}));
  EXPECT_EQ(tail["ids"].size(), 1u);
  EXPECT_EQ(tail["position"], inbox_mails);
}

TEST_F(BridgePeer, SortsByteWiseOverFetchedFields) {
  const std::string folder = box("Sortierung");
  // Sorts with a query and fetches the subjects in the same batch; "#ids" points the get at the
  // ids the query found. The list comes back in the order of those ids, so the subjects show the
  // sort.
  const auto subjects = [&](const char* property, bool ascending) {
    const json calls = json::array(
        {json::array({"Email/query",
                      {{"filter", {{"inMailbox", folder}}},
                       {"sort", json::array({{{"property", property}, {"isAscending", ascending}}})}},
                      "q"}),
         json::array({"Email/get",
                      {{"#ids", {{"resultOf", "q"}, {"path", "/ids"}}}, {"properties", json::array({"subject"})}},
                      "g"})});
    std::vector<std::string> out;
    const json got = result(calls);
    for (const json& email : got["list"]) out.push_back(email["subject"]);
    return out;
  };
  const std::string apple = "\xC3\x84pfel";
  // The mail about apples has a one-letter body and is the smallest, followed by the 999 and the
  // 1,000 bytes.
  EXPECT_EQ(subjects("size", true), (std::vector<std::string>{apple, "beta", "Alpha"}));
  EXPECT_EQ(subjects("size", false), (std::vector<std::string>{"Alpha", "beta", apple}));
  // Compared by bytes after decoding: "A" is 0x41, "b" is 0x62 and the umlaut begins with 0xC3, so
  // it comes last and not next to "A". Sorting the raw header would have put "=?UTF-8" first.
  EXPECT_EQ(subjects("subject", true), (std::vector<std::string>{"Alpha", "beta", apple}));
  // "adam", "m@example.org", "zoe".
  EXPECT_EQ(subjects("from", true), (std::vector<std::string>{"Alpha", apple, "beta"}));
  // Arrival order is the order in which the suite set-up appended the three mails.
  EXPECT_EQ(subjects("receivedAt", true), (std::vector<std::string>{"beta", "Alpha", apple}));
  // Sorting by sender or subject fetches these two headers and no bodies, and the PEEK keeps the
  // mails unread.
  EXPECT_NE(sent().find("BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)]"), std::string::npos);
}

TEST_F(BridgePeer, SortAcrossFoldersCountsEveryHitAndMergesTheFolders) {
  // Every folder but junk and trash: the true count, whatever the UIDs.
  std::size_t every = 0;
  // Adds up what the server counts per folder, the same folders an unfiltered query covers.
  const json boxes = result(json::array({json::array({"Mailbox/get", json::object(), "m"})}));
  for (const json& mailbox : boxes["list"]) {
    if (mailbox["role"] != "junk" && mailbox["role"] != "trash") every += mailbox["totalEmails"].get<std::size_t>();
  }
  // The test shows something only with more mails than the sort takes in; below the cap a total
  // cut short would go unnoticed.
  ASSERT_GT(every, providers::jmap::sort_cap);
  // The total has to stay the true one although the sort is capped.
  const json by_subject = result(json::array(
      {json::array({"Email/query", {{"sort", json::array({{{"property", "subject"}}})}, {"limit", 5}}, "q"})}));
  EXPECT_EQ(by_subject["total"], every);
  EXPECT_EQ(by_subject["ids"].size(), 5u);

  // By arrival, newest first: the mails appended after the seeded inbox,
  // small folders such as the sent one among them, though their UIDs are
  // far below the inbox's.
  const json newest = result(json::array(
      {json::array({"Email/query",
                    {{"sort", json::array({{{"property", "receivedAt"}, {"isAscending", false}}})}, {"limit", 6}},
                    "q"})}));
  EXPECT_EQ(newest["total"], every);
  // A multiset, because mails appended within the same second have no fixed order between folders,
  // while "Sortierung" has to appear three times.
  std::multiset<std::string> folders;
  for (const json& id : newest["ids"]) {
    const auto parsed = providers::jmap::parse_email_id(id.get<std::string>());
    ASSERT_TRUE(parsed);
    folders.insert(parsed->mailbox_id);
  }
  // The six mails appended outside junk and trash: one each in the INBOX, "Outbox" and
  // "Archiv/2023", and three in "Sortierung".
  EXPECT_EQ(folders, (std::multiset<std::string>{box("INBOX"), box("Outbox"), box("Archiv/2023"), box("Sortierung"),
                                                 box("Sortierung"), box("Sortierung")}));
  // The next page goes on with the newest seeded inbox mails; oldest first
  // begins with the first one.
  const auto subjects = [&](const json& query) {
    // The same pair of calls as in the test above, but with the whole query left to the caller.
    const json calls = json::array(
        {json::array({"Email/query", query, "q"}),
         json::array({"Email/get",
                      {{"#ids", {{"resultOf", "q"}, {"path", "/ids"}}}, {"properties", json::array({"subject"})}},
                      "g"})});
    std::vector<std::string> out;
    const json got = result(calls);
    for (const json& email : got["list"]) out.push_back(email["subject"]);
    return out;
  };
  // Position 6 skips the six appended mails and lands on the newest seeded ones. The query leaves
  // out isAscending, which for receivedAt gives the newest first.
  EXPECT_EQ(subjects({{"sort", json::array({{{"property", "receivedAt"}}})}, {"position", 6}, {"limit", 2}}),
            (std::vector<std::string>{"Gr\xC3\xBC\xC3\x9F"
                                      "e Nr. 5000",
                                      "Rechnung 4999"}));
  // Oldest first has to be asked for explicitly.
  EXPECT_EQ(subjects({{"sort", json::array({{{"property", "receivedAt"}, {"isAscending", true}}})}, {"limit", 2}}),
            (std::vector<std::string>{"Rechnung 1", "Rechnung 2"}));
}

TEST_F(BridgePeer, GetListPropertiesFromThePrefixAndBodiesWhole) {
  const json query = result(json::array(
      {json::array({"Email/query", {{"filter", {{"inMailbox", box("INBOX")}, {"subject", "Gross"}}}}, "q"})}));
  // The subject search must find the big mail alone; the id is used for the rest of the test.
  ASSERT_EQ(query["ids"].size(), 1u);
  const std::string id = query["ids"][0];
  // The id is asked for twice and must be answered twice. "b0.1.1" has the form of an id but names
  // no folder, and "garbage" has not even the form; both end up in notFound, in the order asked.
  const json list_view = result(json::array(
      {json::array({"Email/get",
                    {{"ids", json::array({id, id, "b0.1.1", "garbage"})},
                     {"properties", json::array({"subject", "hasAttachment", "size", "keywords", "threadId"})}},
                    "g"})}));
  ASSERT_EQ(list_view["list"].size(), 2u);
  EXPECT_EQ(list_view["notFound"], json::array({"b0.1.1", "garbage"}));
  EXPECT_EQ(list_view["list"][0]["subject"], "Gross");
  // The attachment lies past the 64 KiB prefix: not seen in the list.
  EXPECT_EQ(list_view["list"][0]["hasAttachment"], false);
  // The size is that of the whole mail, not of the part that was fetched.
  EXPECT_GT(list_view["list"][0]["size"].get<int>(), 70'000);
  EXPECT_NE(sent().find("BODY.PEEK[]<0.65536>"), std::string::npos);

  // Without a list of properties the bodies are wanted too, so the whole message is fetched and
  // the attachment comes into view.
  const json full = result(json::array({json::array({"Email/get", {{"ids", json::array({id})}}, "g"})}));
  ASSERT_EQ(full["list"].size(), 1u);
  const json& email = full["list"][0];
  EXPECT_EQ(email["hasAttachment"], true);
  ASSERT_EQ(email["attachments"].size(), 1u);
  EXPECT_EQ(email["attachments"][0]["name"],
            "R\xC3\xBC"
            "ck meldung.pdf");
  EXPECT_EQ(email["attachments"][0]["type"], "application/pdf");

  // The whole message and a part, the second time without any IMAP command.
  const std::size_t fetches = count(sent(), "(UID BODY.PEEK[])");
  EXPECT_EQ(fetches, 1u);
  const std::string part_blob = email["attachments"][0]["blobId"];
  // The path prefix appears twice here and must be stripped both times before the blob id is read.
  // The part then comes back decoded from its base64.
  auto part = request("GET", "/api/blob//api/blob/" + part_blob + "?inline");
  ASSERT_TRUE(part) << part.failure();
  EXPECT_EQ(std::string(part.value().body.begin(), part.value().body.end()), "%PDF-1.4\n");
  EXPECT_EQ(part.value().headers[0].second, "application/pdf");
  // A PDF may be shown inline when asked for. The umlaut and the blank in the name are
  // percent-encoded.
  EXPECT_EQ(part.value().headers[1].second, "inline; filename*=UTF-8''R%C3%BCck%20meldung.pdf");
  // An id with "~" and no part number gets the general type and is sent as an attachment, even
  // though inline was asked for. An empty name parameter is taken as given.
  auto whole = request("GET", "/api/blob/" + id + "~?inline&name=");
  ASSERT_TRUE(whole) << whole.failure();
  EXPECT_EQ(whole.value().headers[0].second, "application/octet-stream");
  EXPECT_EQ(whole.value().headers[1].second, "attachment; filename*=UTF-8''");
  // "~-1" stands for the whole message. Without a name parameter it gets the default file name.
  auto whole_named = request("GET", "/api/blob/" + id + "~-1");
  ASSERT_TRUE(whole_named);
  EXPECT_EQ(whole_named.value().headers[1].second, "attachment; filename*=UTF-8''Mail.eml");
  EXPECT_GT(whole_named.value().body.size(), 70'000u);
  // Still one: all the blob requests so far were served from the message already fetched.
  EXPECT_EQ(count(sent(), "(UID BODY.PEEK[])"), 1u);
  auto missing = request("GET", "/api/blob/" + id + "~99");
  ASSERT_TRUE(missing);
  // A part that does not exist is a reply with status 404, not a failed request.
  EXPECT_EQ(missing.value().status, 404);
}

TEST_F(BridgePeer, IdsOfARecreatedFolderNameNoOtherMail) {
  // A connection of the test's own, so that the folder changes without the bridge taking part.
  providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(login_of(dovecot_->tls_port()));
  ASSERT_TRUE(signed_in.session) << signed_in.text;
  providers::imap::ImapSession& imap = *signed_in.session;
  append(imap, "Neu", mail("x@example.org", "Erste", "1"));
  const json first =
      result(json::array({json::array({"Email/query", {{"filter", {{"inMailbox", box("Neu")}}}}, "q"})}));
  ASSERT_EQ(first["ids"].size(), 1u);
  const std::string old_id = first["ids"][0];
  // The new folder has the same name and so the same mailbox id, and its first mail starts again
  // at a low UID. What tells the two apart is the folder's UIDVALIDITY, which has to differ after
  // re-creation.
  ASSERT_TRUE(imap.run("DELETE \"Neu\""));
  ASSERT_TRUE(imap.run("CREATE \"Neu\""));
  append(imap, "Neu", mail("y@example.org", "Zweite", "2"));
  imap.logout();
  const json got = result(json::array({json::array({"Email/get", {{"ids", json::array({old_id})}}, "g"})}));
  // An old id must lead to nothing at all. Returning "Zweite" here would show, or let the user
  // delete, a mail that was not meant.
  EXPECT_EQ(got["list"], json::array());
  EXPECT_EQ(got["notFound"], json::array({old_id}));
  auto blob = request("GET", "/api/blob/" + old_id);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob.value().status, 404);
}

TEST_F(BridgePeer, RouterDispatchUploadsAndFailures) {
  // Without an id behind it the path names nothing, which gives a 404 reply.
  EXPECT_EQ(request("GET", "/api/upload").value().status, 404);
  EXPECT_EQ(request("GET", "/api/blob").value().status, 404);
  // The router takes the calls from the body even for GET and ignores the query string. Unknown
  // methods get a neutral answer: one ending in "/get" lists its ids as not found, any other
  // returns just the account id.
  auto jmap_get = request("GET", "/api/jmap?x=1", R"({"calls":[["Foo/get",{"ids":["x"]},"c1"],["Foo",{},"c2"]]})");
  ASSERT_TRUE(jmap_get);
  // Parsing and writing again brings the body into one fixed form, so the comparison does not
  // depend on spacing or key order.
  EXPECT_EQ(util::write_json(json::parse(jmap_get.value().body)),
            R"({"methodResponses":[["Foo/get",{"accountId":"ext:1","list":[],"notFound":["x"],"state":"0"},"c1"],)"
            R"(["Foo",{"accountId":"ext:1"},"c2"]]})");
  // A body that is not JSON counts as a batch without calls.
  auto not_json = request("POST", "/api/jmap", "not json");
  EXPECT_EQ(std::string(not_json.value().body.begin(), not_json.value().body.end()), R"({"methodResponses":[]})");
  // Four bytes without a content type, hence the general type in the reply. The blob id returned
  // can be used at once, as the request for it below shows.
  auto upload = request("POST", "/api/upload", "bild");
  ASSERT_TRUE(upload);
  const json uploaded = json::parse(upload.value().body);
  EXPECT_EQ(uploaded["size"], 4);
  EXPECT_EQ(uploaded["type"], "application/octet-stream");
  auto local = request("GET", "/api/blob/" + uploaded["blobId"].get<std::string>() + "?name=a%20b.png");
  EXPECT_EQ(local.value().headers[1].second, "attachment; filename*=UTF-8''a%20b.png");
  // No account has this id, so there is no reply at all, in contrast to the 404s above.
  auto gone = request("GET", "/api/jmap", "{}", "ext:9");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.failure(), "Konto nicht mehr vorhanden");

  // Identity/set trims, cuts and stores; blank means the address.
  const json set =
      result(json::array({json::array({"Identity/set", {{"update", {{"ext", {{"name", "  Anna B.  "}}}}}}, "i"})}));
  EXPECT_EQ(set["updated"], json({{"ext", nullptr}}));
  // Read from the store instead of the reply, to see that the trimmed name was kept.
  EXPECT_EQ(providers::account::find_ext_account(*store_, "ext:1")->name, "Anna B.");
  result(json::array({json::array({"Identity/set", {{"update", {{"ext", {{"name", " \t "}}}}}}, "i"})}));
  EXPECT_EQ(providers::account::find_ext_account(*store_, "ext:1")->name, user);

  // A refused sign-in is a JMAP error naming the first call's id.
  providers::account::Account wrong = account("ext:2", dovecot_->tls_port());
  // Stored under an id of its own, so "ext:1" keeps its working password.
  wrong.password = "falsch";
  providers::account::store_ext_account(*store_, wrong);
  const json refused = batch(json::array({json::array({"Mailbox/get", json::object(), "first"})}), "ext:2");
  // The whole batch is answered by a single error entry; the sign-in failed before any call could
  // run.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0][0], "error");
  EXPECT_EQ(refused[0][1]["type"], "serverFail");
  EXPECT_TRUE(
      refused[0][1]["description"].get<std::string>().starts_with("Anmeldung bei anna@example.org abgelehnt: "));
  EXPECT_EQ(refused[0][2], "first");
}

// Only a batch that reached Dovecot proves the server is there: one the
// bridge answered from its own tables without a connection is marked.
TEST_F(BridgePeer, AnAnswerThatReachedNoServerIsMarked) {
  // Thread/get is answered without the server and Mailbox/get needs it, so the two bodies tell
  // apart what the mark depends on.
  const std::string threads =
      util::write_json({{"calls", json::array({json::array({"Thread/get", {{"ids", json::array({"t1"})}}, "t"})})}});
  const std::string boxes =
      util::write_json({{"calls", json::array({json::array({"Mailbox/get", json::object(), "m"})})}});
  // Has three results: no value when the request failed, true when the reply carries the mark,
  // false when it does not.
  const auto marked = [&](const std::string& body) -> std::optional<bool> {
    auto reply = request("POST", "/api/jmap", body);
    if (!reply) return std::nullopt;
    const auto& headers = reply.value().headers;
    return std::any_of(headers.begin(), headers.end(), [](const auto& header) {
      return header.first == providers::jmap::no_server_header && header.second == "1";
    });
  };
  // The sequence matters: the same request is marked before a connection exists and no longer
  // marked once one is kept, because the bridge then checks that connection first.
  EXPECT_EQ(marked(threads), true) << "no connection opened yet";
  EXPECT_EQ(marked(boxes), false);
  EXPECT_EQ(marked(threads), false) << "the kept connection answered NOOP";

  // The kept connection's own process outlives the master a while; once a
  // batch that needs the server fails, the bridge has given it up.
  dovecot_->stop();
  // The server's end is seen with a delay, so the loop asks every half second until the request
  // fails, for 90 seconds at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (marked(boxes) != std::nullopt && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(marked(threads), true) << "the kept connection is gone";
  // The suite shares this server, so it has to run again before the next test.
  ASSERT_TRUE(dovecot_->start()) << dovecot_->log();
  EXPECT_EQ(marked(boxes), false);
}

// A kept connection through a network that went away without a word never
// answers. The next batch gives it up within seconds, not after the read
// limit (a minute), and asks the server over a new connection.
TEST_F(BridgePeer, AKeptConnectionThatFellSilentIsGivenUpWithinSeconds) {
  // The relay stands between the bridge and Dovecot, so the connection can fall silent without
  // being closed. An account of its own sends just this test's traffic through it.
  test_support::FreezingRelay relay(dovecot_->tls_port());
  providers::account::store_ext_account(*store_, account("ext:4", relay.port()));
  const std::string newest = util::write_json(
      {{"calls",
        json::array({json::array({"Email/query", {{"filter", {{"inMailbox", box("INBOX")}}}, {"limit", 1}}, "q"})})}});
  // Each reply is also checked for the mark: both have to come from the server, not from the
  // bridge's own tables.
  const auto ask = [&] {
    auto reply = request("POST", "/api/jmap", newest, "ext:4");
    EXPECT_TRUE(reply) << (reply ? "" : reply.failure());
    if (!reply) return json(nullptr);
    for (const auto& header : reply.value().headers) EXPECT_NE(header.first, providers::jmap::no_server_header);
    return json::parse(reply.value().body)["methodResponses"][0][1];
  };
  const json before = ask();
  ASSERT_EQ(before["ids"].size(), 1u) << before.dump();
  // Makes sure that there is one kept connection for the freeze to hit.
  ASSERT_EQ(relay.connections(), 1);

  relay.freeze();
  const auto start = std::chrono::steady_clock::now();
  const json after = ask();
  // 15 seconds leave room for giving up the old connection and signing in again, yet stay well
  // below the read limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(after["ids"], before["ids"]) << after.dump();
  // Exactly one new connection: the second request did not wait out the old one, and it did not
  // need several attempts.
  EXPECT_EQ(relay.connections(), 2);
}

TEST_F(BridgePeer, OneAccountInArrivalOrderWhileAStalledOneWaits) {
  // Account 3's server accepts and never greets.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The wait ends after 30 seconds even without a release, so a test that stops early does not
  // hang when the peer is destroyed. The shared future is copied into the script, which runs on
  // another thread.
  test_support::ScriptedPeer silent([released](int) { released.wait_for(std::chrono::seconds(30)); });
  providers::account::store_ext_account(*store_, account("ext:3", silent.port()));
  test_support::Replies<providers::jmap::ExtOutcome> stalled;
  providers::jmap::ExtRequest body_request{"POST", "/api/jmap", {}, {}};
  // Built by a lambda called on the spot; the same request then serves all three calls.
  body_request.body = [] {
    const std::string text =
        util::write_json({{"calls", json::array({json::array({"Mailbox/get", json::object(), "a"})})}});
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }();
  // Started first, so an account that held up the others would delay the two requests below.
  providers::jmap::route_ext_api_async(*bridge_, "ext:3", body_request, stalled.slot("stalled"));
  // The log and the session count cover the whole suite, hence the differences taken below. The
  // stalled account never reaches Dovecot and adds nothing to either.
  const std::size_t sessions_before = dovecot_->sessions(user);
  const std::size_t noops_before = count(sent(), "NOOP");
  test_support::Replies<providers::jmap::ExtOutcome> replies;
  for (const char* label : {"0", "1"})
    providers::jmap::route_ext_api_async(*bridge_, "ext:1", body_request, replies.slot(label));
  ASSERT_TRUE(replies.wait_for(2));
  // Requests for one account must be answered in the order in which they came in.
  EXPECT_EQ(replies.order(), (std::vector<std::string>{"0", "1"}));
  EXPECT_TRUE(replies.get("0"));
  EXPECT_TRUE(replies.get("1"));
  // Both on one connection: one sign-in, the second request after a NOOP.
  EXPECT_EQ(dovecot_->sessions(user) - sessions_before, 1u);
  EXPECT_EQ(count(sent(), "NOOP") - noops_before, 1u);
  // Lets the script return, which closes the connection and ends the stalled request. Its reply is
  // awaited before the objects it reports to are destroyed.
  release.set_value();
  EXPECT_TRUE(stalled.wait_for(1));
}

}  // namespace

namespace {

// A server whose folders all live under "INBOX." (delimiter "."): the roles
// come from the names after the last ".", the parents from the delimiter.
TEST(BridgeDotNamespace, FoldersUnderInboxGetNamesParentsAndRoles) {
  // A server of its own, since separator and prefix hold for the whole server and the suite's one
  // uses "/" without a prefix.
  test_support::DovecotOptions options;
  options.users = {{user, password}};
  options.signer = ca->signer();
  options.separator = ".";
  options.prefix = "INBOX.";
  test_support::Dovecot dovecot(std::move(options));
  ASSERT_TRUE(dovecot.running()) << dovecot.log();
  {
    providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(login_of(dovecot.tls_port()));
    ASSERT_TRUE(signed_in.session) << signed_in.text;
    // "INBOX.Projekte" comes before its child, so that the parent is a real folder. No special-use
    // attributes are set, which leaves the names as the source of the roles.
    for (const char* folder : {"INBOX.Gesendet", "INBOX.Entw&APw-rfe", "INBOX.Projekte", "INBOX.Projekte.2024"}) {
      ASSERT_TRUE(signed_in.session->run(std::string("CREATE \"") + folder + "\"")) << folder;
    }
    signed_in.session->logout();
  }
  const std::filesystem::path dir = test_support::make_temp_dir("quelmar-bridge-dot");
  {
    // The block closes the bridge and the store before the directory with the database file is
    // removed.
    auto store = offline::open_store((dir / "offline.db").string(), std::nullopt);
    ASSERT_TRUE(store.ok());
    offline::rekey_store(*store.value(), "geraet");
    providers::account::store_ext_account(*store.value(),
                                          test_support::peer_account("ext:1", user, password, dovecot.tls_port(), 1));
    providers::account::Bridge bridge(store.value());
    const std::string body =
        util::write_json({{"calls", json::array({json::array({"Mailbox/get", json::object(), "m"})})}});
    // Calls the router directly, as the helpers of the BridgePeer fixture are tied to that suite's
    // server.
    auto reply = providers::jmap::route_ext_api(bridge, "ext:1", "POST", "/api/jmap", {},
                                                std::vector<std::uint8_t>(body.begin(), body.end()));
    ASSERT_TRUE(reply) << reply.failure();
    const json list = json::parse(reply.value().body)["methodResponses"][0][1]["list"];
    std::map<std::string, json> by_name;
    for (const json& mailbox : list) by_name[mailbox["name"]] = mailbox;
    const std::string inbox = providers::jmap::hash_id('b', "INBOX");
    struct Expect {
      const char* name;
      json role;
      json parent;
    };
    // The prefix is gone from the names, but the ids are hashes of the full ones: the parent of
    // "2024" is the hash of "INBOX.Projekte", not of "Projekte". INBOX itself has no parent.
    const Expect expected[] = {
        {"INBOX", "inbox", nullptr},
        {"Gesendet", "sent", inbox},
        {"Entw\xC3\xBC"
         "rfe",
         "drafts", inbox},
        {"Projekte", nullptr, inbox},
        {"2024", nullptr, providers::jmap::hash_id('b', "INBOX.Projekte")},
    };
    // The count has to match as well, so a folder reported twice under another name or an extra
    // entry for the prefix would show.
    EXPECT_EQ(by_name.size(), std::size(expected)) << list.dump();
    for (const Expect& e : expected) {
      ASSERT_TRUE(by_name.contains(e.name)) << e.name << " in " << list.dump();
      EXPECT_EQ(by_name[e.name]["role"], e.role) << e.name;
      EXPECT_EQ(by_name[e.name]["parentId"], e.parent) << e.name;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
