// /app/import/microsoft against the stand-in's OAuth provider and Graph (a
// bearer check on every request), with a test shell whose browser follows
// the authorize address to the loopback listener; /app/import/scan on a HOME
// written by the test; graph_get's refusals.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "importers/microsoft.hpp"
#include "providers/oauth/graph.hpp"
#include "providers/oauth/oauth.hpp"
#include "tests/commands/command_fixture.hpp"
#include "tests/importers/files.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/store_fixture.hpp"

namespace commands_test {
namespace {

using nlohmann::json;

// A browser: asks the provider, then hands its redirect to the listener.
class BrowserShell final : public api::NoShell {
 public:
  explicit BrowserShell(const test_support::StandIn& provider) : provider_(provider) {}
  // Destroying a std::thread that can still be joined ends the process, so leftover browsers are
  // waited for first.
  ~BrowserShell() override { join(); }
  // Returns at once and leaves the sign-in to a thread of its own. Fetching here would hold the
  // calling command until the redirect had been answered, although that command is the one waiting
  // for it.
  void open_url(std::string_view url) override {
    const std::lock_guard<std::mutex> guard(lock_);
    opened.emplace_back(url);
    // The address is copied into the thread, because the view need not outlive this call.
    browsers_.emplace_back([this, target = std::string(url)] {
      test_support::HttpRequest ask;
      ask.url = target;
      ask.ca_file = provider_.ca_file();
      const auto answer = test_support::HttpClient().request(ask);
      test_support::HttpRequest redirect;
      // The redirect is taken from the Location header and requested as a separate step, which
      // delivers the provider's answer to the loopback listener. What the listener replies does
      // not matter here.
      redirect.url = answer.header("location").value_or("");
      (void)test_support::HttpClient().request(redirect);
    });
  }
  // The threads are moved out under the lock and joined without it, so a concurrent open_url need
  // not wait for a whole sign-in. A second call finds an empty list, which lets tests, TearDown
  // and the destructor all call it.
  void join() {
    std::vector<std::thread> browsers;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      browsers.swap(browsers_);
    }
    for (std::thread& browser : browsers) browser.join();
  }
  std::vector<std::string> opened;

 private:
  const test_support::StandIn& provider_;
  std::mutex lock_;
  std::vector<std::thread> browsers_;
};

class ImportsPeerTest : public CommandTest {
 protected:
  static void SetUpTestSuite() { stand_in_ = new test_support::TrustedStandIn(); }
  static void TearDownTestSuite() { delete stand_in_; }
  // The base SetUp must come first, as it creates the state. The browser then replaces the
  // recording shell it installed, so shell_ stays silent in these tests.
  void SetUp() override {
    CommandTest::SetUp();
    stand_in_->reset();
    providers::oauth::replace_oauth_providers(
        {{"microsoft", stand_in_->url("/oauth/authorize"), stand_in_->url("/oauth/token"),
          "offline_access openid email IMAP", "localhost", "test-client", std::nullopt, stand_in_->url("/graph"),
          "https://graph.test/"}});
    browser_ = std::make_shared<BrowserShell>(*stand_in_);
    api::install_shell(*state_, browser_);
  }
  // Browsers are joined before anything they may still be talking to goes away. The provider list
  // is not part of the state, so it is emptied here to keep it from reaching other tests.
  void TearDown() override {
    browser_->join();
    providers::oauth::replace_oauth_providers({});
    CommandTest::TearDown();
  }

  static void seed_graph(const json& config) {
    test_support::HttpRequest seed;
    seed.method = "POST";
    seed.url = "/__stand_in/graph";
    seed.body = config.dump();
    ASSERT_EQ(stand_in_->request(seed).status, 200);
  }

  // The Graph requests the stand-in received: path and bearer token.
  static std::vector<std::pair<std::string, std::string>> graph_requests() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const json& entry : stand_in_->log()) {
      const std::string path = entry["path"];
      // Requests outside Graph, such as those of the sign-in, must not count towards the numbers
      // the tests expect.
      if (!path.starts_with("/graph/")) continue;
      std::string authorization;
      for (const json& header : entry["headers"]) {
        // A request without this header is kept with an empty text, so a missing token shows up in
        // the comparison.
        if (header[0] == "Authorization") authorization = header[1];
      }
      out.emplace_back(path, authorization);
    }
    return out;
  }

  static test_support::TrustedStandIn* stand_in_;
  std::shared_ptr<BrowserShell> browser_;
};
test_support::TrustedStandIn* ImportsPeerTest::stand_in_ = nullptr;

// A mailbox built around what the import can't carry over. Its first rule mixes conditions and
// actions that have a counterpart with hasAttachments and markImportance, which have none. The
// other two point at a folder past the first page, and one category lacks a name, another a color.
json mailbox() {
  json folders = json::array();
  // One folder more than the 250 the import asks for: f-249 is the last one it can name, and f-250
  // stays unknown.
  for (int i = 0; i < 251; ++i) {
    folders.push_back(
        {{"id", "f-" + std::to_string(i)}, {"displayName", "Ordner " + std::to_string(i)}, {"childFolderCount", 0}});
  }
  return {{"folders", folders},
          {"rules", json::parse(R"([
             {"id":"1","displayName":"Alles","sequence":1,"isEnabled":true,
              "conditions":{"fromAddresses":[{"emailAddress":{"name":"Chef","address":"chef@example.org"}}],
                            "senderContains":["boss"],"recipientContains":["team@example.org"],
                            "subjectContains":["Rechnung"],"bodyContains":["IBAN"],"hasAttachments":true},
              "actions":{"markAsRead":true,"moveToFolder":"f-3","forwardTo":[
                            {"emailAddress":{"address":"a@example.org"}},{"emailAddress":{"address":"b@example.org"}}],
                         "delete":true,"stopProcessingRules":true,"markImportance":"high"}},
             {"id":"2","displayName":"Weit weg","isEnabled":false,"conditions":{"subjectContains":["alt"]},
              "actions":{"moveToFolder":"f-250","markAsRead":true}},
             {"id":"3","displayName":"Nur Ordner 251","conditions":{"subjectContains":["x"]},
              "actions":{"moveToFolder":"f-250"}}])")},
          {"categories", json::parse(R"([{"id":"c1","displayName":"Rot","color":"preset0"},
             {"id":"c2","color":"preset1"},{"id":"c3","displayName":"Ohne Farbe"}])")}};
}

// Follows one import from sign-in to reply. Whatever can't be translated marks its rule as
// partial: the second loses its move to f-250 but keeps markRead, while the third had only such a
// move and is left out. The nameless category is dropped, and the one without a color gets an
// empty text.
TEST_F(ImportsPeerTest, MicrosoftRulesFoldersAndCategories) {
  seed_graph(mailbox());
  const Reply reply = post("import/microsoft");
  ASSERT_EQ(reply.status, 200);
  // Compared as parsed JSON, so key order plays no part here. Sender address and senderContains
  // both become a "from" condition, and the two forward recipients become two actions.
  EXPECT_EQ(json::parse(reply.body), json::parse(R"({"source":{"app":"microsoft",
    "categories":[{"color":"preset0","name":"Rot"},{"color":"","name":"Ohne Farbe"}],
    "rules":[
      {"actions":[{"type":"markRead"},{"folderName":"Ordner 3","type":"move"},{"to":"a@example.org","type":"forward"},
                  {"to":"b@example.org","type":"forward"},{"type":"delete"},{"type":"stop"}],
       "conditions":[{"field":"from","value":"chef@example.org"},{"field":"from","value":"boss"},
                     {"field":"to","value":"team@example.org"},{"field":"subject","value":"Rechnung"},
                     {"field":"body","value":"IBAN"}],
       "enabled":true,"match":"all","name":"Alles","partial":true},
      {"actions":[{"type":"markRead"}],"conditions":[{"field":"subject","value":"alt"}],"enabled":false,
       "match":"all","name":"Weit weg","partial":true}],
    "signatures":[]}})"));
  // The keys go out in ascending order.
  EXPECT_EQ(reply.body.rfind(R"({"source":{"app":"microsoft","categories":)", 0), 0u);

  ASSERT_EQ(browser_->opened.size(), 1u);
  EXPECT_NE(browser_->opened[0].find("&scope=offline_access+openid+email+https%3A%2F%2Fgraph.test%2F"
                                     "MailboxSettings.Read+https%3A%2F%2Fgraph.test%2FMail.Read&"),
            std::string::npos)
      << browser_->opened[0];
  const auto requests = graph_requests();
  // Rules, folders and categories are fetched in this order, one request each; the folder list is
  // not paged further.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].first, "/graph/v1.0/me/mailFolders/inbox/messageRules");
  EXPECT_EQ(requests[1].first, "/graph/v1.0/me/mailFolders?$top=250&$select=id,displayName");
  EXPECT_EQ(requests[2].first, "/graph/v1.0/me/outlook/masterCategories");
  for (const auto& request : requests) EXPECT_EQ(request.second.rfind("Bearer zugang-", 0), 0u);
}

// A refusal at any of the tested points gives the same sign_in answer, without the parts already
// read. The request count shows where the import stopped: a 401 on the rules ends it after one, a
// 403 on the categories comes with the third.
TEST_F(ImportsPeerTest, RefusalsAndFailedSignInAnswerSignIn) {
  struct Case {
    const char* name;
    json refuse;
    std::size_t graph_requests;
  };
  const Case cases[] = {
      {"expired token on the rules", {{"mailFolders/inbox/messageRules", 401}}, 1},
      {"missing permission on the categories", {{"outlook/masterCategories", 403}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also empties the request log; otherwise the second case would count 1 + 3 = 4 requests
    // instead of 3.
    stand_in_->reset();
    json config = mailbox();
    config["refuse"] = c.refuse;
    seed_graph(config);
    EXPECT_EQ(post("import/microsoft").body, R"({"error":"sign_in"})");
    EXPECT_EQ(graph_requests().size(), c.graph_requests);
    browser_->join();
  }
  // A sign-in that cannot start never reaches Graph.
  stand_in_->reset();
  // The same entry without a client id, which the sign-in needs before it can open the browser.
  providers::oauth::replace_oauth_providers(
      {{"microsoft", stand_in_->url("/oauth/authorize"), stand_in_->url("/oauth/token"), "x", "localhost", std::nullopt,
        std::nullopt, stand_in_->url("/graph"), "https://graph.test/"}});
  EXPECT_EQ(post("import/microsoft").body, R"({"error":"sign_in"})");
  EXPECT_TRUE(graph_requests().empty());
  // One address from each of the two cases above; the last attempt opened none.
  EXPECT_EQ(browser_->opened.size(), 2u);
}

// Calls graph_get directly, with no sign-in before it. It puts /v1.0/me/ between base and name, so
// "a" meets the scripted path /graph/v1.0/me/a. Status 200 with HTML fails on the body, whereas
// 203 with JSON passes, so success is not tied to 200 alone.
TEST_F(ImportsPeerTest, GraphGetTakesOnlyJsonOfTwoHundreds) {
  const std::string graph = stand_in_->url("/graph");
  // Without a token the bearer check refuses; its JSON error is no answer.
  util::Result<json> refused = providers::oauth::graph_get(graph, "outlook/masterCategories", "falsch");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure(), "Graph verweigert (401)");
  stand_in_->script(json::parse(R"([{"path":"/graph/v1.0/me/a","status":200,"body":"<html>"},
                                    {"path":"/graph/v1.0/me/b","status":203,"body":"{\"value\":[]}"}])"));
  util::Result<json> not_json = providers::oauth::graph_get(graph, "a", "t");
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.failure(), "Graph-Antwort ist kein JSON");
  util::Result<json> accepted = providers::oauth::graph_get(graph, "b", "t");
  ASSERT_TRUE(accepted.ok()) << accepted.failure();
  EXPECT_EQ(accepted.value(), json::parse(R"({"value":[]})"));
}

// Thunderbird is found through HOME and the Outlook signatures through APPDATA. Removing one
// variable after the other takes away one source at a time, down to an empty list that is still a
// proper answer.
TEST_F(ImportsPeerTest, ScanAnswersSourcesFromHome) {
  const fs::path home = test_support::make_temp_dir("quelmar-import-home");
  const auto write = importers_test::write_file;
  write(home / ".thunderbird" / "a.default" / "prefs.js", "user_pref(\"mailnews.tags.t.tag\", \"Rot\");\n");
  write(home / "AppData" / "Microsoft" / "Signatures" / "Gruss.htm", "<body>Gruss</body>");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const char* saved = ::getenv("HOME");
  const std::string saved_home = saved != nullptr ? saved : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("APPDATA", (home / "AppData").c_str(), 1);
  // The request body is not JSON and changes nothing: the scan depends on the environment alone.
  const Reply reply = post("import/scan", "nicht json");
  ::unsetenv("APPDATA");
  const Reply without = post("import/scan");
  ::unsetenv("HOME");
  const Reply none = post("import/scan");
  // HOME is restored and the directory removed before the checks, so an exception from json::parse
  // below can't leave them behind. If HOME was unset at the start, it stays unset.
  if (saved != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
  fs::remove_all(home);
  EXPECT_EQ(
      reply.body,
      R"({"sources":[{"app":"outlook","categories":[],"rules":[],"signatures":[{"html":"Gruss","name":"Gruss"}]},)"
      R"({"app":"thunderbird","categories":[{"color":"","name":"Rot"}],"rules":[],"signatures":[]}]})");
  EXPECT_EQ(json::parse(without.body)["sources"].size(), 1u);
  EXPECT_EQ(none.body, R"({"sources":[]})");
}

// Hostile property lists in the Apple Mail folder (one nested 200,000 deep,
// one whose 20 levels each refer twice to the level below) are skipped at
// once; the scan answers the other sources.
TEST_F(ImportsPeerTest, ScanSkipsPropertyListsPastTheBounds) {
  struct Case {
    const char* name;
    std::string rules;
    std::string signatures;
  };
  // Each kind of list appears once as rules and once as signatures, so both readers meet both.
  // Expanding 20 levels that each refer twice to the next would mean 2^20 = 1,048,576 visits at
  // the bottom, from a small file.
  const Case cases[] = {
      {"deep rules, shared signatures", importers_test::nested_xml_plist(200'000),
       importers_test::shared_binary_plist(20)},
      {"shared rules, deep signatures", importers_test::shared_binary_plist(20),
       importers_test::nested_xml_plist(200'000)},
  };
  const char* saved = ::getenv("HOME");
  const std::string saved_home = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = test_support::make_temp_dir("quelmar-import-hostile");
    importers_test::write_file(home / ".thunderbird" / "a.default" / "prefs.js",
                               "user_pref(\"mailnews.tags.t.tag\", \"Rot\");\n");
    const fs::path mail_data = home / "Library" / "Mail" / "V10" / "MailData";
    importers_test::write_file(mail_data / "SyncedRules.plist", c.rules);
    importers_test::write_file(mail_data / "Signatures" / "AllSignatures.plist", c.signatures);
    ::setenv("HOME", home.c_str(), 1);
    // Only the request is timed, not the writing of the large files, and steady_clock is not moved
    // by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    const Reply reply = post("import/scan");
    const auto took = std::chrono::steady_clock::now() - started;
    if (saved != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
    fs::remove_all(home);
    // Apple Mail does not appear even as an empty source, and the Thunderbird entry is complete.
    EXPECT_EQ(
        reply.body,
        R"({"sources":[{"app":"thunderbird","categories":[{"color":"","name":"Rot"}],"rules":[],"signatures":[]}]})");
    // A generous bound: it is there to catch a scan that expands the lists, not to measure speed.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace commands_test
