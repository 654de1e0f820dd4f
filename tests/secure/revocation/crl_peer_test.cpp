// Revocation list addresses of certificates and lists that `openssl ca`
// made, downloaded from the stand-in's plain-HTTP listener into a cache
// with an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "secure/revocation/cache.hpp"
#include "secure/revocation/crl.hpp"
#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/stand_in.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
using secure::revocation::Bytes;
using namespace std::chrono_literals;

// Runs address extraction, body decoding and the cached download of revocation lists against real
// HTTP answers. The suite builds one folder of certificates and lists, shared through pki, while
// each test has its own server, client, clock offset and cache state. A test puts a body under a
// name with serve, asks for it through lists and learns from count how many requests the server
// saw, which tells a cached answer from a new download. Moving skew_s forward ages the cache
// without waiting.
fs::path pki;

Bytes read(const std::string& name) { return test_support::read_file_bytes(pki / name); }
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

class CrlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki = test_support::make_temp_dir("quelmar-crl");
    // One run of the script is enough for the suite, since the tests only read the folder.
    const test_support::CommandOutcome made = test_support::run_command(
        std::string(QUELMAR_SOURCE_DIR) + "/tests/secure/revocation/make_crl_pki.sh " + pki.string() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() { fs::remove_all(pki); }

  // Serves the bytes as /crl/NAME, after `delay` seconds when given.
  void serve(const std::string& name, const Bytes& body, int delay = 0) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test asks for it.
    std::ofstream(stand_in.state_dir() / "crl" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    if (delay > 0) std::ofstream(stand_in.state_dir() / "crl" / (name + ".delay")) << delay;
  }
  std::string url(const std::string& name) const { return stand_in.crl_base_url() + "/crl/" + name; }
  // Asks the server how often NAME was requested. stoi throws on an answer that is no number,
  // which fails the test.
  int count(const std::string& name) {
    test_support::HttpRequest request;
    request.url = stand_in.crl_base_url() + "/count/" + name;
    return std::stoi(stand_in.request(request).body);
  }
  // The limit bounds how long the call waits, not how long a download may run.
  std::vector<Bytes> lists(const std::vector<std::string>& urls, std::chrono::milliseconds limit = 2000ms) {
    return secure::revocation::lists_for(state, client, urls, limit);
  }

  test_support::StandIn stand_in;
  // The gateway's client: https only unless a request allows http.
  std::shared_ptr<net::Client> client = std::make_shared<net::Client>(net::Settings{});
  // Held by the clock itself: a download may outlive the test.
  std::shared_ptr<std::atomic<std::int64_t>> skew = std::make_shared<std::atomic<std::int64_t>>(0);
  // Lets a test write skew_s = 599 while the clock keeps its own pointer to the same counter. It
  // must stay below skew, because members are initialised in the order they are declared.
  std::atomic<std::int64_t>& skew_s = *skew;
  std::shared_ptr<secure::revocation::RevocationState> state = std::make_shared<secure::revocation::RevocationState>(
      [skew = skew] { return std::chrono::steady_clock::now() + std::chrono::seconds(skew->load()); });
};

TEST_F(CrlTest, DistributionPointAddresses) {
  struct Case {
    std::string what;
    Bytes der;
    std::vector<std::string> urls;
  };
  Bytes trailing = read("four.der");
  trailing.push_back(0);
  // Input that does not read gives an empty list and no error. An extension that occurs twice is
  // not settled by taking the first one.
  const std::vector<Case> cases = {
      {"repeat, LDAP and upper-case scheme left out",
       read("four.der"),
       {"http://lists.example/a.crl", "https://lists.example/b.crl"}},
      {"the first three of five", read("five.der"), {"http://l/1", "http://l/2", "http://l/3"}},
      {"no extension", read("none.der"), {}},
      {"the extension twice", read("twice.der"), {}},
      {"bytes after the certificate", trailing, {}},
      {"no certificate", bytes_of("hallo"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(secure::revocation::crl_urls(c.der), c.urls) << c.what;
}

TEST_F(CrlTest, ListBodies) {
  const Bytes der = read("list.der");
  std::string pem = std::string(util::as_text(read("list.pem")));
  // Guards the test data: without CRLF in the file the second row would not test what it names.
  ASSERT_NE(pem.find("\r\n"), std::string::npos);
  struct Case {
    std::string what;
    Bytes body;
    std::optional<Bytes> list;
  };
  const std::vector<Case> cases = {
      {"DER", der, der},
      {"PEM with CRLF", bytes_of(pem), der},
      {"PEM with text around it", bytes_of("Liste:\n" + pem + "Ende\n"), der},
      {"PEM without its end", bytes_of(pem.substr(0, pem.find("-----END"))), std::nullopt},
      {"a certificate's PEM", read("ca.pem"), std::nullopt},
      {"not UTF-8", bytes_of("\xff-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n"), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(secure::revocation::decode_crl_body(c.body), c.list) << c.what;
}

TEST_F(CrlTest, DownloadsFillTheCache) {
  serve("der", read("list.der"));
  serve("pem", read("list.pem"));
  // Three addresses give two lists: the failed one is left out and the others keep the order asked
  // for. The PEM answer comes back as DER.
  const std::vector<Bytes> got = lists({url("der"), url("pem"), url("missing")});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], read("list.der"));
  EXPECT_EQ(got[1], read("list.der"));
  // Fresh entries are not asked for again.
  EXPECT_EQ(lists({url("der")}).size(), 1u);
  EXPECT_EQ(count("der"), 1);
  // A list is fresh for six hours.
  skew_s = 21600;
  // Six hours are 6 * 3600 = 21600 seconds. At exactly that age the entry is already stale, so the
  // count goes from 1 to 2.
  EXPECT_EQ(lists({url("der")}).size(), 1u);
  EXPECT_EQ(count("der"), 2);
}

TEST_F(CrlTest, OnlyDirectAnswersOf2xxCount) {
  const Bytes der = read("list.der");
  serve("target", der);
  struct Case {
    std::string name;
    int status;
    std::string location;
    std::size_t lists;
  };
  // Every name is served with a sound list as its body, so a result of 0 comes from the status
  // alone.
  const std::vector<Case> cases = {
      {"moved", 302, url("target"), 0}, {"elsewhere", 301, url("target"), 0},
      {"failed", 500, "", 0},           {"gone", 410, "", 0},
      {"authoritative", 203, "", 1},
  };
  for (const Case& c : cases) {
    serve(c.name, der);
    std::ofstream(stand_in.state_dir() / "crl" / (c.name + ".status")) << c.status;
    if (!c.location.empty()) std::ofstream(stand_in.state_dir() / "crl" / (c.name + ".location")) << c.location;
    EXPECT_EQ(lists({url(c.name)}, 8000ms).size(), c.lists) << c.name;
    EXPECT_EQ(count(c.name), 1) << c.name;
  }
  // No redirect was followed.
  EXPECT_EQ(count("target"), 0);
}

TEST_F(CrlTest, FailedFetchWaitsTenMinutes) {
  EXPECT_TRUE(lists({url("absent")}).empty());
  EXPECT_EQ(count("absent"), 1);
  // The clock also runs on in real time, so this half has just under a second before the ten
  // minutes are over.
  skew_s = 599;
  EXPECT_TRUE(lists({url("absent")}).empty());
  EXPECT_EQ(count("absent"), 1);
  serve("absent", read("list.der"));
  // The list is put in place before the clock moves, so that this second request can succeed.
  skew_s = 600;
  EXPECT_EQ(lists({url("absent")}).size(), 1u);
  EXPECT_EQ(count("absent"), 2);
}

TEST_F(CrlTest, SlowServerIsNotWaitedFor) {
  // The answer takes five seconds and the wait is two. The bound of four leaves room for a slow
  // machine and still lies below the delay.
  serve("slow", read("list.der"), 5);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(lists({url("slow")}).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  // The download goes on; a later look finds the list without a second one.
  std::vector<Bytes> later;
  // Looks up to 100 times, 100 ms apart, which gives the rest of the delay about ten seconds. With
  // a limit of 0 ms no look waits by itself.
  for (int i = 0; i < 100 && later.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    later = lists({url("slow")}, 0ms);
  }
  EXPECT_EQ(later.size(), 1u);
  EXPECT_EQ(count("slow"), 1);
}

TEST_F(CrlTest, TwoAtOnceDownloadOnce) {
  // The delay of one second keeps the first download running while the other thread asks for the
  // same address.
  serve("shared", read("list.der"), 1);
  std::vector<Bytes> first;
  std::vector<Bytes> second;
  std::thread a([&] { first = lists({url("shared")}); });
  std::thread b([&] { second = lists({url("shared")}); });
  a.join();
  b.join();
  EXPECT_EQ(count("shared"), 1);
  // Whoever started the download saw it end within the wait.
  EXPECT_EQ(first.size() + second.size() >= 1, true);
}

TEST_F(CrlTest, OversizedListsAreRefused) {
  // Both bodies start with 0x30, the DER tag of a SEQUENCE, so that size is what separates them.
  // One of exactly max_list_bytes is taken, so the bound is inclusive.
  Bytes big(21 * 1024 * 1024, 0x41);
  big[0] = 0x30;
  serve("big", big);
  Bytes limit(secure::revocation::max_list_bytes, 0x41);
  limit[0] = 0x30;
  serve("limit", limit);
  EXPECT_TRUE(lists({url("big")}, 8000ms).empty());
  EXPECT_EQ(lists({url("limit")}, 8000ms).size(), 1u);
}

TEST_F(CrlTest, NoClientFetchesNothing) {
  EXPECT_TRUE(secure::revocation::lists_for(state, nullptr, {url("der")}).empty());
  EXPECT_EQ(count("der"), 0);
}

}  // namespace
