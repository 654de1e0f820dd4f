// The mail body prefetch against the HTTPS stand-in's request log: which
// page requests become the template, which listed ids are fetched (at most
// 50, cached ones skipped, one run at a time, stopped by an account switch),
// the stored keys being exactly those of the page's own requests, and a
// prefetched mail read while the server is away.
#include "outbox/prefetch.hpp"

#include "api/router.hpp"
#include "offline/accounts.hpp"
#include "offline/cache.hpp"
#include "session/accounts.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/state_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

// The page's request for one message, as the page writes it.
std::string open_request(const json& id, const char* flag = "fetchHTMLBodyValues") {
  return R"({"using":["urn:ietf:params:jmap:mail"],"calls":[["Email/get",{"accountId":"a1","ids":[)" + id.dump() +
         R"(],"properties":["id","subject","bodyValues"],")" + flag + R"(":true},"0"]]})";
}

std::string list_answer(const json& ids) {
  return json({{"methodResponses",
                json::array({json::array({"Email/query", {{"accountId", "a1"}, {"ids", ids}}, "0"})})}})
      .dump();
}

json numbered(const char* prefix, int count) {
  json ids = json::array();
  for (int i = 0; i < count; ++i) ids.push_back(prefix + std::to_string(i));
  return ids;
}

class PrefetchPeerTest : public test_support::StandInTest {
 protected:
  void TearDown() override {
    if (state_) finished();
    state_.reset();
    StandInTest::TearDown();
  }

  // A fresh State in its own folder, signed in as the product keys an account.
  void fresh_state(const std::string& name) {
    if (state_) finished();
    const auto dir = dir_ / name;
    std::filesystem::create_directories(dir);
    state_ = test_support::make_state(dir, server_url());
    ASSERT_TRUE(state_);
    api::install_shell(*state_, std::make_shared<test_support::RecordingShell>());
    account_ = offline::remember_account(*state_->store, server_->base_url(), "anna@example.org");
    session::rekey_local_data(*state_, account_, state_->gate->session_epoch.load());
    server_->reset();
  }

  // An answer 200 to a page request, as the router hands it to the hook.
  void answered(const std::string& request, const std::string& answer, std::optional<std::uint64_t> epoch = {}) {
    const api::Call call("POST", "/api/jmap", "/api/jmap", {{"content-type", "application/json"}}, bytes(request));
    api::Exchange exchange;
    exchange.start_epoch = epoch.value_or(state_->gate->session_epoch.load());
    exchange.account = offline::current_account(*state_->store);
    exchange.reply = api::json_response(200, answer);
    outbox::prefetch_hook(*state_, call, exchange);
  }

  // Waits until no fetch runs.
  void finished() {
    for (int i = 0; i < 1000 && state_->prefetch_running.load(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(state_->prefetch_running.load());
  }

  // The message ids of the single-message requests the server saw, in order.
  std::vector<std::string> fetched() {
    std::vector<std::string> ids;
    for (const json& entry : server_->log()) {
      if (entry["method"] != "POST" || entry["path"] != "/api/jmap") continue;
      const json body = json::parse(test_support::base64_decode(entry["body_b64"].get<std::string>()), nullptr, false);
      EXPECT_TRUE(body.is_object()) << entry.dump();
      if (!body.is_object() || body["calls"][0][0] != "Email/get") continue;
      const json& asked = body["calls"][0][1]["ids"];
      EXPECT_EQ(asked.size(), 1u);
      ids.push_back(asked[0].get<std::string>());
    }
    return ids;
  }

  // The cached answer to the page's own request for that message.
  bool cached(const json& id, const char* flag = "fetchHTMLBodyValues") {
    return offline::cache_has(*state_->store, offline::current_account(*state_->store),
                              api::request_key("POST", "/api/jmap", bytes(open_request(id, flag))));
  }

  std::shared_ptr<api::State> state_;
  std::string account_;
};

TEST_F(PrefetchPeerTest, TemplatesAndListsByTable) {
  json eighty = numbered("m", 80);
  eighty[3] = 3;
  eighty[7] = nullptr;
  std::vector<std::string> first_texts;
  for (int i = 0; i < 50; ++i) {
    if (eighty[i].is_string()) first_texts.push_back(eighty[i]);
  }
  const std::string ids_missing =
      R"({"calls":[["Email/get",{"fetchHTMLBodyValues":true},"0"],["Email/get",{"ids":["t"],"fetchHTMLBodyValues":true},"1"]]})";
  const std::string number_id =
      R"({"calls":[["Email/get",{"ids":[5],"fetchAllBodyValues":true},"0"],["Email/get",{"ids":["t"],"fetchHTMLBodyValues":true},"1"]]})";
  const std::string no_arguments =
      R"({"calls":[["Email/get"],["Email/get",{"ids":["t"],"fetchHTMLBodyValues":true},"1"]]})";
  const std::string two_ids = R"({"calls":[["Email/get",{"ids":["x","y"],"fetchHTMLBodyValues":true},"0"]]})";
  const std::string flag_false =
      R"({"calls":[["Email/get",{"ids":["u"],"fetchHTMLBodyValues":false},"0"],["Mailbox/get",{"ids":["v"]},"1"]]})";
  const std::string external =
      R"({"accountId":"ext:1","calls":[["Email/get",{"ids":["t"],"fetchHTMLBodyValues":true},"0"]]})";

  struct Case {
    const char* name;
    std::vector<std::string> page_requests;  // answered before the list
    std::vector<std::string> cached_before;  // ids whose answer is stored already
    json listed;
    std::vector<std::string> fetched;
    bool device_only = false;
    bool epoch_moved = false;                  // the session moved after the list request began
    const char* flag = "fetchHTMLBodyValues";  // of the page's request for one message
  };
  const std::vector<Case> cases = {
      {"the first 50 of 80, texts only", {open_request("t")}, {}, eighty, first_texts},
      {"cached ids cost no request", {open_request("t")}, {"a1", "a3"}, numbered("a", 5), {"a0", "a2", "a4"}},
      {"no template", {}, {}, numbered("a", 3), {}},
      {"two ids keep the earlier template", {open_request("t"), two_ids}, {}, numbered("a", 2), {"a0", "a1"}},
      {"ids missing ends the search", {ids_missing}, {}, numbered("a", 2), {}},
      {"a single id that is no text ends the search", {number_id}, {}, numbered("a", 2), {}},
      {"a call without arguments ends the search", {no_arguments}, {}, numbered("a", 2), {}},
      {"flags not true are passed over", {open_request("t"), flag_false}, {}, numbered("a", 1), {"a0"}},
      {"all body values serve too",
       {open_request("t", "fetchAllBodyValues")},
       {},
       numbered("a", 1),
       {"a0"},
       false,
       false,
       "fetchAllBodyValues"},
      {"an account of another provider is not a template", {external}, {}, numbered("a", 2), {}},
      {"device-only mode", {open_request("t")}, {}, numbered("a", 2), {}, true},
      {"the session moved", {open_request("t")}, {}, numbered("a", 2), {}, false, true},
      {"quotes and backslashes in ids",
       {open_request("t")},
       {},
       json::array({"q\"1", "b\\2", "plain"}),
       {"q\"1", "b\\2", "plain"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_state("case" + std::to_string(number++));
    if (HasFatalFailure()) return;
    for (const std::string& request : c.page_requests) answered(request, R"({"methodResponses":[]})");
    for (const std::string& id : c.cached_before) {
      offline::cache_put(*state_->store, account_, api::request_key("POST", "/api/jmap", bytes(open_request(id))),
                         offline::CachedAnswer{200, {}, bytes("{}")});
    }
    if (c.device_only) offline::rekey_store(*state_->store, "geraet");
    const std::uint64_t epoch = state_->gate->session_epoch.load();
    if (c.epoch_moved) gate::next_session_epoch(*state_->gate);
    answered(R"({"calls":[["Email/query",{},"0"]]})", list_answer(c.listed), epoch);
    finished();
    EXPECT_EQ(fetched(), c.fetched);
    // Stored under the very key of the page's own request for each.
    for (const std::string& id : c.fetched) EXPECT_TRUE(cached(id, c.flag)) << id;
  }
}

TEST_F(PrefetchPeerTest, ASecondListWhileOneRunsStartsNothing) {
  fresh_state("second");
  answered(open_request("t"), "{}");
  answered("{}", list_answer(numbered("a", 8)));
  answered("{}", list_answer(numbered("b", 3)));
  EXPECT_TRUE(state_->prefetch_running.load());
  finished();
  EXPECT_EQ(fetched(), numbered("a", 8).get<std::vector<std::string>>());
}

TEST_F(PrefetchPeerTest, AnAccountSwitchStopsTheRunAndTheTemplateServesTheNextAccount) {
  fresh_state("switch");
  answered(open_request("t"), "{}");
  answered("{}", list_answer(numbered("a", 40)));
  for (int i = 0; i < 500 && fetched().empty(); ++i) std::this_thread::sleep_for(10ms);
  offline::rekey_store(*state_->store, "other");
  finished();
  const std::size_t before_switch = fetched().size();
  EXPECT_GE(before_switch, 1u);
  EXPECT_LT(before_switch, 40u);

  answered("{}", list_answer(json::array({"b0"})));
  finished();
  EXPECT_EQ(fetched().back(), "b0");
  EXPECT_EQ(fetched().size(), before_switch + 1);
  EXPECT_TRUE(cached("b0"));
}

TEST_F(PrefetchPeerTest, APrefetchedMailIsReadFromTheCacheWhileTheServerIsAway) {
  fresh_state("offline");
  const auto page = [&](const std::string& body) {
    return api::route_api(*state_, api::ApiCall{"POST",
                                                "/api/jmap",
                                                "/api/jmap",
                                                {{"content-type", "application/json"}, {"x-quelmar-app", "1"}},
                                                bytes(body)});
  };
  // The page opens one mail, then lists its mailbox; both go through the router.
  ASSERT_EQ(page(open_request("m1")).status, 200);
  server_->script({{"method", "POST"},
                   {"path", "/api/jmap"},
                   {"times", 1},
                   {"headers", json::array({json::array({"Content-Type", "application/json"})})},
                   {"body", list_answer(json::array({"m2", "m3"}))}});
  ASSERT_EQ(page(R"({"calls":[["Email/query",{"filter":{"inMailbox":"inbox"}},"0"]]})").status, 200);
  finished();
  // The page's own request for m1, then the fetches of m2 and m3.
  EXPECT_EQ(fetched(), (std::vector<std::string>{"m1", "m2", "m3"}));

  // The server goes away (the kept-alive connection closes unanswered, new
  // ones are refused); the page asks for m3 and reads it from the cache.
  server_->refuse_for(30s);
  server_->script({{"path", "/api/jmap"}, {"drop", true}});
  const api::LocalReply reply = page(open_request("m3"));
  EXPECT_EQ(reply.status, 200);
  bool offline_mark = false;
  for (const auto& [name, value] : reply.headers)
    offline_mark = offline_mark || (name == "x-quelmar-offline" && value == "1");
  EXPECT_TRUE(offline_mark);
  const json answer = json::parse(text_of(reply.body), nullptr, false);
  EXPECT_EQ(answer["methodResponses"][0][0], "Email/get");
  server_->reset();
}

}  // namespace
