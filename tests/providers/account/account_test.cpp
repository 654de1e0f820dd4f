/*
 * Checks an external mail account on its whole way: from a settings form to an account, from the
 * account to its JSON record and back, and from there into the offline store. The form and record
 * tests are tables that need no store, while the storage tests share a fixture with a fresh store.
 * Those must choose an owner with rekey_store before they store anything, since records belong to
 * the owner current at that time. The last tests cover account numbers drawn by many threads and
 * the dropping of sessions whose account is no longer stored.
 */
#include "providers/account/account.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>
#include <string>

#include "providers/account/bridge.hpp"
#include "offline/accounts.hpp"
#include "offline/store.hpp"
#include "tests/support/store_fixture.hpp"

namespace {

using nlohmann::json;

// Every field is filled, with values that are easy to damage: the password has outer spaces and a
// quote that JSON must escape, and the token expiry is negative.
providers::account::Account sample() {
  providers::account::Account account;
  account.id = "ext:7";
  account.kind = "gmx";
  account.email = "anna@gmx.example";
  account.name = "Anna";
  account.login = "anna";
  account.password = " ge\"heim ";
  account.oauth = providers::account::Tokens{"acc", "ref", -5};
  account.imap_host = "imap.gmx.example";
  account.imap_port = 993;
  account.imap_security = providers::account::Security::tls;
  account.smtp_host = "mail.gmx.example";
  account.smtp_port = 587;
  account.smtp_security = providers::account::Security::starttls;
  return account;
}

TEST(AccountRecord, WrittenCompactInFieldOrderAndReadBack) {
  // The whole text is compared, so the order of the members, the absence of spaces and the escaped
  // quote are all fixed by this test. Reading it back must then give an equal account, outer
  // spaces of the password included.
  const std::string text = providers::account::write_account(sample());
  EXPECT_EQ(text, R"({"id":"ext:7","kind":"gmx","email":"anna@gmx.example","name":"Anna","login":"anna",)"
                  R"("password":" ge\"heim ","oauth":{"access":"acc","refresh":"ref","expires":-5},)"
                  R"("imap_host":"imap.gmx.example","imap_port":993,"imap_security":"tls",)"
                  R"("smtp_host":"mail.gmx.example","smtp_port":587,"smtp_security":"starttls"})");
  auto read = providers::account::parse_account(text);
  ASSERT_TRUE(read.ok()) << read.failure();
  EXPECT_EQ(read.value(), sample());
}

// What a record without password and oauth must read as: both are optional, and their absence
// gives an empty password and no tokens.
providers::account::Account plain() {
  providers::account::Account account = sample();
  account.password.clear();
  account.oauth.reset();
  return account;
}

// The expected account defaults to plain(), so a row for another spelling of the same record needs
// three values, and an unreadable row never has its expected account compared.
struct ParseCase {
  const char* name;
  std::string text;
  bool readable;
  providers::account::Account expected = plain();
};

// The record is split after "login", where password and oauth belong, so that rows can put members
// between the halves or swap them. Being a plain pointer, this half has to become a std::string
// before replace can be called on it.
constexpr const char* rest = R"("imap_host":"imap.gmx.example","imap_port":993,"imap_security":"tls",)"
                             R"("smtp_host":"mail.gmx.example","smtp_port":587,"smtp_security":"starttls")";
const std::string head = R"("id":"ext:7","kind":"gmx","email":"anna@gmx.example","name":"Anna","login":"anna")";

TEST(AccountRecord, ReadingByTable) {
  // The replace calls count the quotes: "tls" is 5 characters long and "starttls" is 10. Searching
  // for "tls" with its opening quote cannot hit the end of "starttls", and 993 occurs once, as the
  // IMAP port. The array form gives the 13 fields by position, with an empty password and null for
  // oauth; leaving out the last one makes it unreadable.
  const ParseCase cases[] = {
      {"without password and oauth", "{" + head + "," + rest + "}", true},
      {"oauth null", "{" + head + R"(,"oauth":null,)" + rest + "}", true},
      {"members in another order with an extra one", "{" + std::string(rest) + R"(,"extra":[1,{"a":2}],)" + head + "}",
       true},
      {"security as an object",
       "{" + head + "," + std::string(rest).replace(std::string(rest).find(R"("tls")"), 5, R"({"tls":null})") + "}",
       true},
      {"array form",
       R"(["ext:7","gmx","anna@gmx.example","Anna","anna","",null,"imap.gmx.example",993,"tls","mail.gmx.example",587,"starttls"])",
       true},
      {"array one short",
       R"(["ext:7","gmx","anna@gmx.example","Anna","anna","",null,"imap.gmx.example",993,"tls","mail.gmx.example",587])",
       false},
      {"upper-case security",
       "{" + head + "," + std::string(rest).replace(std::string(rest).find(R"("tls")"), 5, R"("TLS")") + "}", false},
      {"STARTTLS",
       "{" + head + "," + std::string(rest).replace(std::string(rest).find("\"starttls\""), 10, "\"STARTTLS\"") + "}",
       false},
      {"port 70000", "{" + head + "," + std::string(rest).replace(std::string(rest).find("993"), 3, "70000") + "}",
       false},
      {"negative port", "{" + head + "," + std::string(rest).replace(std::string(rest).find("993"), 3, "-1") + "}",
       false},
      {"fractional port", "{" + head + "," + std::string(rest).replace(std::string(rest).find("993"), 3, "993.0") + "}",
       false},
      {"repeated member", "{" + head + R"(,"id":"ext:8",)" + rest + "}", false},
      {"missing login", "{" + std::string(rest) + R"(,"id":"ext:7","kind":"gmx","email":"a@b","name":"A"})", false},
      {"trailing data", "{" + head + "," + rest + "} {}", false},
      {"oauth without expires", "{" + head + R"(,"oauth":{"access":"a","refresh":"r"},)" + rest + "}", false},
      {"oauth expires too large",
       "{" + head + R"(,"oauth":{"access":"a","refresh":"r","expires":9223372036854775808},)" + rest + "}", false},
      {"not an object", "\"ext:7\"", false},
  };
  for (const ParseCase& c : cases) {
    auto read = providers::account::parse_account(c.text);
    EXPECT_EQ(read.ok(), c.readable) << c.name;
    // The value is read only after a success that was expected. A wrong outcome has been reported
    // by then, and the loop goes on to the other rows.
    if (read.ok() && c.readable) {
      EXPECT_EQ(read.value(), c.expected) << c.name;
    }
  }
}

// For a form that must be refused, failure holds the name of the form field at fault, and the
// hosts, ports and security values are not compared.
struct BuildCase {
  const char* name;
  json form;
  std::string failure;  // empty: built
  std::string imap_host, smtp_host;
  std::uint16_t imap_port = 0, smtp_port = 0;
  providers::account::Security imap_security = providers::account::Security::tls,
                               smtp_security = providers::account::Security::tls;
};

TEST(AccountForm, BuiltByTable) {
  using S = providers::account::Security;
  // Without a preset, missing ports become 993 and 587. In these rows 993 and 465 go with tls, 143
  // and 587 with starttls. A port keeps its lowest 16 bits: 65536 + 993 is 66529 and comes out as
  // 993, while -1 counts as not given. The email is checked before the host, so a blank email is
  // reported as "email".
  const BuildCase cases[] = {
      {"gmx with address and password only",
       {{"kind", "gmx"}, {"email", "anna@gmx.net"}, {"password", "pw"}},
       "",
       "imap.gmx.net",
       "mail.gmx.net",
       993,
       465,
       S::tls,
       S::tls},
      {"other: smtp host follows imap host",
       {{"email", " a@b.example "}, {"imapHost", " imap.b.example "}},
       "",
       "imap.b.example",
       "smtp.b.example",
       993,
       587,
       S::tls,
       S::starttls},
      {"every imap. replaced",
       {{"email", "a@b"}, {"imapHost", "imap.imap.b"}},
       "",
       "imap.imap.b",
       "smtp.smtp.b",
       993,
       587,
       S::tls,
       S::starttls},
      {"host without imap. used unchanged",
       {{"email", "a@b"}, {"imapHost", "mail.b"}},
       "",
       "mail.b",
       "mail.b",
       993,
       587,
       S::tls,
       S::starttls},
      {"imap 143 and smtp 587",
       {{"email", "a@b"}, {"imapHost", "h"}, {"imapPort", 143}, {"smtpPort", 587}},
       "",
       "h",
       "h",
       143,
       587,
       S::starttls,
       S::starttls},
      {"webde with smtp 465",
       {{"kind", "webde"}, {"email", "a@web.de"}, {"smtpPort", 465}},
       "",
       "imap.web.de",
       "smtp.web.de",
       993,
       465,
       S::tls,
       S::tls},
      {"lowest 16 bits of a port",
       {{"email", "a@b"}, {"imapHost", "h"}, {"imapPort", 65536 + 993}},
       "",
       "h",
       "h",
       993,
       587,
       S::tls,
       S::starttls},
      {"negative port: default",
       {{"email", "a@b"}, {"imapHost", "h"}, {"smtpPort", -1}},
       "",
       "h",
       "h",
       993,
       587,
       S::tls,
       S::starttls},
      {"email without at sign", {{"email", "anna"}, {"imapHost", "h"}, {"smtpHost", "s"}}, "email", "", ""},
      {"blank email", {{"email", "  "}, {"imapHost", "h"}}, "email", "", ""},
      {"kind of another case has no preset", {{"kind", "GMX"}, {"email", "a@b"}}, "imapHost", "", ""},
      {"no imap host", {{"email", "a@b"}}, "imapHost", "", ""},
      {"not an object", json::array(), "email", "", ""},
  };
  for (const BuildCase& c : cases) {
    auto built = providers::account::build_ext_account(c.form, "ext:3");
    if (!c.failure.empty()) {
      ASSERT_FALSE(built.ok()) << c.name;
      EXPECT_EQ(built.failure(), c.failure) << c.name;
      // A refused form has no account to compare.
      continue;
    }
    ASSERT_TRUE(built.ok()) << c.name << ": " << built.failure();
    const providers::account::Account& a = built.value();
    EXPECT_EQ(a.id, "ext:3");
    EXPECT_EQ(a.imap_host, c.imap_host) << c.name;
    EXPECT_EQ(a.smtp_host, c.smtp_host) << c.name;
    EXPECT_EQ(a.imap_port, c.imap_port) << c.name;
    EXPECT_EQ(a.smtp_port, c.smtp_port) << c.name;
    EXPECT_EQ(a.imap_security, c.imap_security) << c.name;
    EXPECT_EQ(a.smtp_security, c.smtp_security) << c.name;
    EXPECT_FALSE(a.oauth.has_value());
  }
}

TEST(AccountForm, TextsTrimmedButNeverThePassword) {
  // The kind is trimmed before its preset is looked up: no imapHost is given, so " gmx " could not
  // be built otherwise. The blank name and the missing login both fall back to the trimmed
  // address.
  auto built = providers::account::build_ext_account(
      json{{"kind", " gmx "}, {"email", " anna@gmx.net\t"}, {"name", " "}, {"password", "  pw \n"}}, "ext:1");
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().kind, "gmx");
  EXPECT_EQ(built.value().email, "anna@gmx.net");
  EXPECT_EQ(built.value().name, "anna@gmx.net");
  EXPECT_EQ(built.value().login, "anna@gmx.net");
  EXPECT_EQ(built.value().password, "  pw \n");
}

class AccountRows : public test_support::StoreTest {};

TEST_F(AccountRows, StoredSealedPerOwnerReadInIdOrderUnreadableSkipped) {
  providers::account::Account account = sample();
  providers::account::store_ext_account(*store_, account);  // no current account: nothing stored
  EXPECT_TRUE(providers::account::load_ext_accounts(*store_).empty());

  // From here on there is an owner, so the same call that stored nothing above now keeps its
  // record.
  offline::rekey_store(*store_, "owner-a");
  account.id = "ext:2";
  providers::account::store_ext_account(*store_, account);
  account.id = "ext:10";
  account.email = "zweite@example.org";
  providers::account::store_ext_account(*store_, account);
  // Valid JSON, but every required member except the id is missing. It goes in through the store's
  // own function, because store_ext_account writes complete records. Loading must pass over it and
  // still return the other two.
  const std::string broken = R"({"id":"ext:5"})";
  offline::put_external_account(*store_, "ext:5",
                                std::span(reinterpret_cast<const std::uint8_t*>(broken.data()), broken.size()));

  const auto loaded = providers::account::load_ext_accounts(*store_);
  ASSERT_EQ(loaded.size(), 2u);
  // Ids compare as text: "ext:10" and "ext:2" first differ at the fifth character, where "1" sorts
  // before "2".
  EXPECT_EQ(loaded[0].id, "ext:10");  // text order
  EXPECT_EQ(loaded[1].id, "ext:2");
  // The list is compared as a whole, so a password, login or server name that slipped into an
  // entry would fail here.
  EXPECT_EQ(providers::account::list_ext_accounts(*store_),
            json::parse(R"([{"email":"zweite@example.org","id":"ext:10","kind":"gmx","name":"Anna"},)"
                        R"({"email":"anna@gmx.example","id":"ext:2","kind":"gmx","name":"Anna"}])"));

  // The password never lies in the database in the clear.
  store_.reset();
  std::ifstream file(dir_ / "offline.db", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The search is for the password as the record spells it, with a backslash before the quote. The
  // address is looked for as well, which shows that more than the password is sealed.
  EXPECT_EQ(bytes.find("ge\\\"heim"), std::string::npos);
  EXPECT_EQ(bytes.find("anna@gmx.example"), std::string::npos);
}

TEST_F(AccountRows, AnotherOwnerSeesNoneAndDeletingNeedsTheOwner) {
  offline::rekey_store(*store_, "owner-a");
  providers::account::store_ext_account(*store_, sample());
  offline::rekey_store(*store_, "owner-b");
  EXPECT_TRUE(providers::account::load_ext_accounts(*store_).empty());
  // The current owner is owner-b, so this must leave the record of owner-a alone. Switching back
  // below finds it again, and the same call then removes it.
  offline::delete_external_account(*store_, "ext:7");
  offline::rekey_store(*store_, "owner-a");
  EXPECT_TRUE(providers::account::find_ext_account(*store_, "ext:7").has_value());
  offline::delete_external_account(*store_, "ext:7");
  EXPECT_FALSE(providers::account::find_ext_account(*store_, "ext:7").has_value());
}

TEST_F(AccountRows, AccountNumbersAreNeverHandedOutTwice) {
  // The vector has its full size before a thread starts and each thread writes its own element, so
  // the results need no lock. The index is captured by value because the loop goes on changing it.
  std::vector<std::int64_t> numbers(64);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    threads.emplace_back([&, i] { numbers[i] = offline::next_account_number(*store_); });
  }
  for (auto& thread : threads) thread.join();
  std::sort(numbers.begin(), numbers.end());
  // In sorted order equal numbers would be neighbours. 64 different whole numbers from 1 to 64
  // also leave no gap.
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  EXPECT_EQ(numbers.front(), 1);
  EXPECT_EQ(numbers.back(), 64);
}

struct ExtSessionStub {};

TEST_F(AccountRows, PruningDropsSessionsOfAccountsThatAreGone) {
  offline::rekey_store(*store_, "owner-a");
  providers::account::Account kept = sample();
  providers::account::store_ext_account(*store_, kept);
  providers::account::Bridge bridge(store_);
  // Sessions are opaque here: any shared object stands in for one.
  auto stand_in = [] {
    // The cast shares the count and the deleter of the int, so the int is what gets destroyed in
    // the end. The pointer may be held and counted but never used as a session.
    return std::reinterpret_pointer_cast<providers::account::ExtSession>(std::make_shared<int>(0));
  };
  bridge.sessions["ext:7"] = stand_in();
  bridge.sessions["ext:9"] = stand_in();
  // This copy raises the count to two, the map's and this one. Pruning removes the map's because
  // "ext:9" has no stored account, which leaves one.
  const auto held = bridge.sessions["ext:9"];
  providers::account::prune_ext_sessions(bridge);
  ASSERT_EQ(bridge.sessions.size(), 1u);
  EXPECT_TRUE(bridge.sessions.contains("ext:7"));
  EXPECT_EQ(held.use_count(), 1);  // a holder keeps a dropped session alive
}

}  // namespace
