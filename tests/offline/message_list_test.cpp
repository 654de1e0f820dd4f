// The offline message list over answers written through the response cache:
// the search, its order and uniqueness, its bounds and the batch answers byte
// for byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "offline/accounts.hpp"
#include "offline/cache.hpp"
#include "offline/connection.hpp"
#include "offline/message_list.hpp"
#include "offline/store.hpp"
#include "tests/support/store_fixture.hpp"
#include "util/json.hpp"
#include "vault/vault.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Owner part of the cache keys: rows are stored as "owner|key", and the same string is handed to
// rekey_store to make this the current account.
constexpr const char* account = "0123456789abcdef";

// Email objects as the server sends them, compact with their keys in order,
// so that the answers below quote them unchanged.
const std::string m1_old =
    R"({"from":[{"email":"anna@example.org","name":"Anna Müller"}],"id":"m1","preview":"alt","receivedAt":"2024-05-02T08:00:00Z","subject":"Angebot"})";
// Differs from m1_old in the preview alone. With equal id and receivedAt, the preview in the
// answer tells which row's copy was kept.
const std::string m1_new =
    R"({"from":[{"email":"anna@example.org","name":"Anna Müller"}],"id":"m1","preview":"neu","receivedAt":"2024-05-02T08:00:00Z","subject":"Angebot"})";
// Has neither a sender nor a receivedAt, so it can match by subject or preview only, and it has to
// sort behind every dated mail.
const std::string m2 = R"({"id":"m2","preview":"ohne Datum","subject":"Angebot ohne Absender"})";
// Anna appears here only as a recipient, so a search for her name finds this mail only if "to" is
// searched as well as "from".
const std::string m3 =
    R"({"from":[{"email":"bernd@example.org","name":"Bernd"}],"id":"m3","preview":"x","receivedAt":"2024-05-03T08:00:00Z","subject":"Re: Angebot","to":[{"email":"anna@example.org","name":"Anna Müller"}]})";
// Matches "angebot" through its preview but has no id that the query entry could list.
const std::string m4_without_id = R"({"preview":"Angebot","subject":"ohne id"})";
// Lies in the older cache row but carries the later receivedAt (05-04 against 05-01 in m5_new), so
// age of row and age of mail point in opposite directions.
const std::string m5_old = R"({"id":"m5","receivedAt":"2024-05-04T00:00:00Z","subject":"Termin"})";
const std::string m5_new = R"({"id":"m5","receivedAt":"2024-05-01T00:00:00Z","subject":"Termin"})";

// The Email/get names its ids by a reference to call "0". The expected answers give it the list of
// hits directly, and Mailbox/get, which is neither of the two, gets an entry holding just the
// accountId.
const std::string batch =
    R"([["Email/query",{"filter":{"text":"x"}},"0"],["Email/get",{"#ids":{"name":"Email/query","path":"/ids","resultOf":"0"}},"1"],["Mailbox/get",{},"2"]])";

// The text must be a valid JSON array: the result of read_json is dereferenced without a check,
// and the conversion throws for anything but an array.
std::vector<json> calls_of(const std::string& text) { return util::read_json(text)->get<std::vector<json>>(); }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Both ids and id are raw JSON and go in unquoted, so callers write the quotes themselves. That
// lets a call id be null or an object as well as a string.
std::string query_entry(const std::string& ids, int total, const std::string& id = R"("0")") {
  return R"(["Email/query",{"accountId":"offline","canCalculateChanges":false,"ids":[)" + ids +
         R"(],"position":0,"queryState":"offline","total":)" + std::to_string(total) + "}," + id + "]";
}

// The list is raw JSON too: whole email objects joined by commas, or an empty string for no hits.
std::string get_entry(const std::string& list, const std::string& id = R"("1")") {
  return R"(["Email/get",{"accountId":"offline","list":[)" + list + R"(],"notFound":[],"state":"offline"},)" + id + "]";
}

class MessageListTest : public test_support::StoreTest {
 protected:
  // The bus address is changed before the base set-up runs, so that whatever touches the vault
  // from there on already finds no session bus.
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelmar-no-bus", 1);
    StoreTest::SetUp();
  }

  // Stores the body through the cache, `age` seconds older than now.
  void cache(const std::string& owner, const std::string& key, const std::string& body, std::int64_t age = 0) {
    // Going through cache_put gives the row the framing and sealing of a real one; writing the
    // body by SQL would leave a row that the search cannot open.
    offline::cache_put(
        *store_, owner, key,
        offline::CachedAnswer{
            200, {{"content-type", "application/json"}}, std::vector<std::uint8_t>(body.begin(), body.end())});
    // Rows written within one test would otherwise share nearly the same time. Moving "at" back
    // fixes their order: age 60 ends up behind age 30 however fast the test runs.
    offline::locked_connection(*store_).with([&](offline::Connection& connection) {
      offline::execute(connection, "update cache set at=at-?1 where key=?2", {age, owner + "|" + key});
    });
  }

  // The answer for a search text, as the offline answerer gives it.
  offline::CachedAnswer answer(const std::string& text, const std::string& calls = batch) {
    // Two steps, as in use: the search yields hits and ids in final order, then the answer is
    // built from them without another look at the store.
    const offline::OfflineMessageList list = offline::offline_message_list(*store_, text);
    return offline::offline_list_answer(calls_of(calls), list.hits, list.ids);
  }

  void fill_mailbox() {
    // The search takes no account argument, so the store itself must know the current one before
    // any lookup.
    offline::rekey_store(*store_, account);
    // The mailbox named "Angebot" sits in the same answer as the mails and must not become a hit,
    // since only Email/get lists are searched.
    cache(account, "older",
          R"({"methodResponses":[["Mailbox/get",{"list":[{"id":"mb1","name":"Angebot"}]},"0"],["Email/get",{"list":[)" +
              m1_old + "," + m2 + "," + m5_old + R"(],"notFound":[]},"1"]]})",
          60);
    // Searched first because it is the younger row. It repeats m1 and m5 with other contents,
    // which is what tests the handling of duplicates.
    cache(account, "newer",
          R"({"methodResponses":[["Email/get",{"list":[)" + m3 + "," + m1_new + "," + m4_without_id + "," + m5_new +
              R"(]},"0"]]})",
          30);
    // Answers that are not searched: another account's, a non-JMAP body, an
    // Email/query answer, and a row that does not open.
    cache("fedcba9876543210", "other", R"({"methodResponses":[["Email/get",{"list":[)" + m3 + R"(]},"0"]]})");
    cache(account, "plain", R"([{"id":"p1","subject":"Angebot"}])");
    cache(account, "query", R"({"methodResponses":[["Email/query",{"ids":["Angebot"]},"0"]]})");
    // Any key that differs from the vault's will do; it makes the row below impossible to open.
    vault::Key other{};
    other[0] = 3;
    const std::string foreign = R"({"methodResponses":[["Email/get",{"list":[{"id":"f1","subject":"Angebot"}]},"0"]]})";
    const offline::CachedAnswer unreadable{200, {}, std::vector<std::uint8_t>(foreign.begin(), foreign.end())};
    // Framed like a real answer before sealing, so the key is the one thing wrong with the row.
    // Were it opened, f1 would show up among the "angebot" hits.
    const auto sealed = vault::seal_with(other, offline::frame_answer(unreadable));
    offline::locked_connection(*store_).with([&](offline::Connection& connection) {
      // Inserted by hand because cache_put offers no choice of key. The key still starts with the
      // account, so the row does belong to the searched ones.
      offline::execute(connection, "insert into cache(key, value, size, at) values(?1, ?2, 1, 1)",
                       {std::string(account) + "|foreign", std::span<const std::uint8_t>(sealed)});
    });
  }
};

TEST_F(MessageListTest, SearchesAnswerTheBatchByteForByte) {
  fill_mailbox();
  struct Case {
    const char* text;
    std::string body;
  };
  // For "angebot" the newer row gives m3, m1_new and the mail without id, the older one m1_old and
  // m2. The second m1 has the same date and loses to the first, leaving m3, m1, m2 and a total of
  // 3. "name" finds m3 and m1 because the key itself is part of the searched address text; m2 and
  // m5 have no addresses. No hit at all is still a 200 with empty lists.
  const Case cases[] = {
      // 05-03 before 05-02 before no date; m1 from the newer row; the hit
      // without id is dropped.
      {"angebot", R"({"methodResponses":[)" + query_entry(R"("m3","m1","m2")", 3) + "," +
                      get_entry(m3 + "," + m1_new + "," + m2) + R"(,["Mailbox/get",{"accountId":"offline"},"2"]]})"},
      // The copy with the later receivedAt wins over the newer row.
      {"termin", R"({"methodResponses":[)" + query_entry(R"("m5")", 1) + "," + get_entry(m5_old) +
                     R"(,["Mailbox/get",{"accountId":"offline"},"2"]]})"},
      // Senders and recipients are searched as their JSON text.
      {"müller", R"({"methodResponses":[)" + query_entry(R"("m3","m1")", 2) + "," + get_entry(m3 + "," + m1_new) +
                     R"(,["Mailbox/get",{"accountId":"offline"},"2"]]})"},
      {"name", R"({"methodResponses":[)" + query_entry(R"("m3","m1")", 2) + "," + get_entry(m3 + "," + m1_new) +
                   R"(,["Mailbox/get",{"accountId":"offline"},"2"]]})"},
      {"\"email\":\"bernd@", R"({"methodResponses":[)" + query_entry(R"("m3")", 1) + "," + get_entry(m3) +
                                 R"(,["Mailbox/get",{"accountId":"offline"},"2"]]})"},
      {"nirgends", R"({"methodResponses":[)" + query_entry("", 0) + "," + get_entry("") +
                       R"(,["Mailbox/get",{"accountId":"offline"},"2"]]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const offline::CachedAnswer reply = answer(c.text);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers, (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"},
                                                                               {"cache-control", "no-store"}}));
    EXPECT_EQ(text_of(reply.body), c.body);
  }
}

TEST_F(MessageListTest, EveryCallOfTheBatchGetsAnEntry) {
  fill_mailbox();
  // Six calls, six entries, in order. A missing call id becomes null, 42 and the empty array get
  // an empty name, and the numeric name 7 does too but keeps its id "x". An object serves as an id
  // unchanged. The last call asks for "zz" and still receives the hit, since requested ids play no
  // part.
  const std::string calls =
      R"([["Email/get",{}],42,[7,{},"x"],[],["Email/query",{},{"k":1}],["Email/get",{"ids":["zz"]},"g2"]])";
  EXPECT_EQ(text_of(answer("termin", calls).body),
            R"({"methodResponses":[)" + get_entry(m5_old, "null") +
                R"(,["",{"accountId":"offline"},null],["",{"accountId":"offline"},"x"],)" +
                R"(["",{"accountId":"offline"},null],)" + query_entry(R"("m5")", 1, R"({"k":1})") + "," +
                get_entry(m5_old, R"("g2")") + "]}");
  EXPECT_EQ(text_of(answer("termin", "[]").body), R"({"methodResponses":[]})");
}

TEST_F(MessageListTest, WithoutAnAccountTheListIsEmpty) {
  fill_mailbox();
  // The rows of the filled mailbox stay in the database; just the current account is gone, and
  // that alone has to empty the list.
  offline::rekey_store(*store_, "");
  const offline::CachedAnswer reply = answer("angebot");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(text_of(reply.body), R"({"methodResponses":[)" + query_entry("", 0) + "," + get_entry("") +
                                     R"(,["Mailbox/get",{"accountId":"offline"},"2"]]})");
}

TEST_F(MessageListTest, TheFirstTwoHundredHitsInCacheOrderAreCollectedThenSorted) {
  offline::rekey_store(*store_, account);
  // Builds one cached answer with count matching mails that share a date, so their order within
  // the answer can only come from their position.
  const auto answer_of = [](const std::string& prefix, int count, const std::string& received) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
      list.push_back({{"id", prefix + std::to_string(i)}, {"receivedAt", received}, {"subject", "Treffer"}});
    }
    return util::write_json({{"methodResponses", json::array({json::array({"Email/get", {{"list", list}}, "0"})})}});
  };
  // The younger row holds the older mails. Of 250 matches, the cap takes all 150 of this row and
  // then the first 50 of the other. Sorting before cutting would instead let in o50 to o99 and
  // drop n100 to n149.
  cache(account, "newer", answer_of("n", 150, "2024-01-01T00:00:00Z"), 10);
  cache(account, "older", answer_of("o", 100, "2024-06-01T00:00:00Z"), 20);

  EXPECT_EQ(offline::search_cached_messages(*store_, "treffer").size(), 200u);
  const offline::OfflineMessageList list = offline::offline_message_list(*store_, "treffer");
  std::vector<std::string> expected;
  // After the sort the June mails lead. Equal dates keep their collected order, so o2 stays before
  // o10, which sorting by id would reverse.
  for (int i = 0; i < 50; ++i) expected.push_back("o" + std::to_string(i));
  for (int i = 0; i < 150; ++i) expected.push_back("n" + std::to_string(i));
  EXPECT_EQ(list.ids, expected);
  // Fatal on a mismatch, because front() and back() on an empty list are undefined.
  ASSERT_EQ(list.hits.size(), 200u);
  EXPECT_EQ(list.hits.front()["id"], "o0");
  EXPECT_EQ(list.hits.back()["id"], "n149");
}

}  // namespace
