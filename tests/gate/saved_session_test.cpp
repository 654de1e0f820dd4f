// The saved session file and the resting-session tables.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "gate/saved_session.hpp"

namespace {

namespace fs = std::filesystem;
using gate::CookieMap;
using gate::SavedSession;

// Tests the saved session from its JSON text through the sealed file to the tables used at run
// time, where one jar is active and the others rest under their server's address. The file tests
// write and read back in a temporary folder of their own, with failures and leftovers staged
// around the write. The remaining tests work on values in memory: moving jars between active and
// resting, listing signed-in servers, and rules for requests and cookie names. The two addresses
// here are in serialized form with the trailing slash, which matters because resting jars are
// looked up by that exact text.
const char* const a_text = "https://a.example/";
const char* const b_text = "https://b.example:8443/";

// Repeats one byte through the whole key, so different fill values give different keys and the
// same value gives the key back for reading.
vault::Key test_key(std::uint8_t fill) {
  vault::Key key{};
  key.fill(fill);
  return key;
}

// The parse result is dereferenced without a check, so pass only texts that parse.
server::Url url(const char* text) { return *server::parse_url(text); }

// The names are given out of order on purpose: the text must list them by byte value, Z (0x5A)
// before s (0x73) before ä (0xC3). A resting server with an empty jar is still written out and
// survives the round trip.
TEST(SavedSessionJson, FieldOrderAndByteOrder) {
  const SavedSession session{a_text,
                             {{"sid", "1"}, {"Z", "2"}, {"\xc3\xa4", "3"}},
                             {{b_text, {{"b", "x"}, {"a", "y"}}}, {"https://0.example/", {}}}};
  EXPECT_EQ(gate::saved_session_json(session),
            R"({"server":"https://a.example/","cookies":{"Z":"2","sid":"1","ä":"3"},)"
            R"("resting":{"https://0.example/":{},"https://b.example:8443/":{"a":"y","b":"x"}}})");
  EXPECT_EQ(gate::parse_saved_session(gate::saved_session_json(session)), session);
}

// Server and cookies are required, resting may be missing, and unknown fields are skipped. A
// repeated server or one value of the wrong type rejects the whole text rather than just that
// entry.
TEST(SavedSessionJson, ReaderRules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"server":"s","cookies":{}})", true},
      {R"({"cookies":{"a":"1"},"extra":[1],"server":"s","resting":{}})", true},
      {R"({"server":"s"})", false},
      {R"({"cookies":{}})", false},
      {R"({"server":"s","server":"t","cookies":{}})", false},
      {R"({"server":1,"cookies":{}})", false},
      {R"({"server":"s","cookies":{"a":1}})", false},
      {R"({"server":"s","cookies":{},"resting":{"x":{"a":null}}})", false},
      {R"({"server":"s","cookies":{},"resting":[]})", false},
      {R"([])", false},
      {"", false},
  };
  for (const auto& [text, usable] : cases) EXPECT_EQ(gate::parse_saved_session(text).has_value(), usable) << text;
}

// Gives each test a new folder, so that entries() counts nothing but what the test and the code
// under test left there.
class SessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quelmar-session-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "sitzung.bin"; }
  // The iterator also yields names beginning with a dot, so a leftover temporary file raises the
  // count.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(SessionFileTest, SealedPrivateAndReplacedWhole) {
  const SavedSession first{a_text, {{"sid", "geheim-1"}}, {}};
  // The secret word sits in the resting part here, so the search for it in the file's bytes below
  // tests something real.
  const SavedSession second{b_text, {}, {{a_text, {{"sid", "geheim-1"}}}}};
  ASSERT_TRUE(gate::write_session_file(file(), first, test_key(1)));
  ASSERT_TRUE(gate::write_session_file(file(), second, test_key(1)));
  EXPECT_EQ(gate::read_session_file(file(), test_key(1)), second);
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file(), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // Sealing adds a fixed number of bytes, so the exact size also shows that nothing of the first
  // session trails behind the second.
  EXPECT_EQ(bytes.size(), gate::saved_session_json(second).size() + vault::sealed_overhead);
  EXPECT_EQ(bytes.find("geheim"), std::string::npos);

  // Another key, a missing file and a damaged file give no session.
  EXPECT_EQ(gate::read_session_file(file(), test_key(2)), std::nullopt);
  EXPECT_EQ(gate::read_session_file(dir_ / "fehlt.bin", test_key(1)), std::nullopt);
  // The unnamed stream closes at the end of this statement, so the extra byte is in the file
  // before the next read.
  std::ofstream(file(), std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(gate::read_session_file(file(), test_key(1)), std::nullopt);
}

TEST_F(SessionFileTest, FailedWriteKeepsTheOldSession) {
  const SavedSession old{a_text, {{"sid", "alt"}}, {}};
  ASSERT_TRUE(gate::write_session_file(file(), old, test_key(1)));
  // A full disk, as the file size limit makes it (also for root): the
  // write fails half-way and the old session must survive it.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; once ignored, the write past the limit returns an error
  // that the code under test can handle.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Sixteen bytes is less than the sealed session needs. Only the soft limit is lowered, so the
  // process may raise it again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after limit and signal handler are restored, so that the
  // small limit does not hit the test's own output or the reads below.
  const bool written = gate::write_session_file(file(), SavedSession{b_text, {{"sid", "neu"}}, {}}, test_key(1));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(gate::read_session_file(file(), test_key(1)), old);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(SessionFileTest, CrashBeforeRenameLeavesTheOldSession) {
  // The state a crash mid-write leaves: the old file untouched beside a torn
  // temporary file; the reader still finds the old session.
  const SavedSession old{a_text, {{"sid", "alt"}}, {}};
  ASSERT_TRUE(gate::write_session_file(file(), old, test_key(1)));
  // The leftover has the form of a temporary name: a dot, the file's name, a dot and six
  // characters. The later write must succeed beside it.
  std::ofstream(dir_ / ".sitzung.bin.AbC123", std::ios::binary) << "\x01\x02";
  EXPECT_EQ(gate::read_session_file(file(), test_key(1)), old);
  ASSERT_TRUE(gate::write_session_file(file(), SavedSession{b_text, {}, {}}, test_key(1)));
  EXPECT_EQ(gate::read_session_file(file(), test_key(1))->server, b_text);
}

TEST_F(SessionFileTest, StaleTemporaryFilesGoAtStart) {
  const SavedSession old{a_text, {{"sid", "alt"}}, {}};
  ASSERT_TRUE(gate::write_session_file(file(), old, test_key(1)));
  // Only the first two names go. The others miss the pattern in one point each: four or seven
  // characters at the end instead of six, no dot before the ending, no leading dot, or another
  // base name.
  for (const char* name : {".sitzung.bin.AbC123", ".sitzung.bin.zz9_x-", ".sitzung.bin.kurz", ".sitzung.bin.zulang7",
                           ".sitzung.binXAbC123", "sitzung.bin.AbC123", ".andere.bin.AbC123"}) {
    std::ofstream(dir_ / name, std::ios::binary) << "\x01\x02";
  }
  // Both endings have six characters, so the names alone would match; the folder and the link stay
  // because they are not regular files.
  fs::create_directory(dir_ / ".sitzung.bin.ordner");
  fs::create_symlink(dir_ / "sitzung.bin", dir_ / ".sitzung.bin.verwei");

  gate::remove_stale_session_files(file());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"sitzung.bin", ".sitzung.bin.kurz", ".sitzung.bin.zulang7",
                                         ".sitzung.binXAbC123", "sitzung.bin.AbC123", ".andere.bin.AbC123",
                                         ".sitzung.bin.ordner", ".sitzung.bin.verwei"}));
  EXPECT_EQ(gate::read_session_file(file(), test_key(1)), old);
  gate::remove_stale_session_files(dir_ / "fehlt" / "sitzung.bin");  // no folder: nothing happens
}

// For the saved server the tables come back as stored. For another server the saved jar goes to
// rest under its own address and the wanted server's jar becomes active, leaving the resting
// table.
TEST(TakeUpSavedSession, SameOrOtherServer) {
  const SavedSession saved{a_text, {{"sid", "a"}}, {{b_text, {{"sid", "b"}}}, {"https://c.example/", {{"c", "1"}}}}};
  EXPECT_EQ(gate::take_up_saved_session(saved, a_text),
            (gate::SessionTables{{{"sid", "a"}}, {{b_text, {{"sid", "b"}}}, {"https://c.example/", {{"c", "1"}}}}}));
  EXPECT_EQ(gate::take_up_saved_session(saved, b_text),
            (gate::SessionTables{{{"sid", "b"}}, {{a_text, {{"sid", "a"}}}, {"https://c.example/", {{"c", "1"}}}}}));
  // An empty active jar is not put to rest, so it does not overwrite the entry already resting
  // under the same address.
  const SavedSession empty_jar{a_text, {}, {{a_text, {{"old", "1"}}}}};
  EXPECT_EQ(gate::take_up_saved_session(empty_jar, b_text), (gate::SessionTables{{}, {{a_text, {{"old", "1"}}}}}));
  EXPECT_EQ(gate::take_up_saved_session(std::nullopt, b_text), gate::SessionTables{});
}

TEST(ExchangeJars, AwayAndBack) {
  gate::SessionTables tables{{{"sid", "a"}, {"csrf", "t"}}, {}};
  // The jar is parked under the first address, then the second one's resting jar is taken out.
  // Nothing rests for b yet, so the active jar ends up empty.
  gate::exchange_jars(tables, a_text, b_text);
  EXPECT_EQ(tables, (gate::SessionTables{{}, {{a_text, {{"sid", "a"}, {"csrf", "t"}}}}}));
  tables.jar = {{"sid", "b"}};
  gate::exchange_jars(tables, b_text, a_text);
  EXPECT_EQ(tables, (gate::SessionTables{{{"sid", "a"}, {"csrf", "t"}}, {{b_text, {{"sid", "b"}}}}}));
  // An empty jar leaves no entry.
  gate::SessionTables empty{{}, {}};
  gate::exchange_jars(empty, a_text, b_text);
  EXPECT_TRUE(empty.resting.empty());
}

TEST(SignedInServers, ListsAndQueries) {
  // Of these three only b is listed: c has an empty jar and the last key does not parse as an
  // address.
  const gate::RestingSessions resting{{b_text, {{"sid", "b"}}}, {"https://c.example/", {}}, {"kein url", {{"x", "1"}}}};
  const auto listed = gate::signed_in_servers({{"sid", "a"}}, url(a_text), resting);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(server::serialize_url(listed[0]), a_text);
  EXPECT_EQ(server::serialize_url(listed[1]), b_text);
  // With an empty active jar the current server drops out and just b remains.
  EXPECT_EQ(gate::signed_in_servers({}, url(a_text), resting).size(), 1u);
  EXPECT_TRUE(gate::other_server_signed_in(listed, url(a_text)));
  EXPECT_FALSE(gate::other_server_signed_in({url(a_text)}, url(a_text)));
  EXPECT_TRUE(gate::server_list_contains(b_text, listed));
  // The comparison is with the serialized text, so the same address without its trailing slash is
  // not found.
  EXPECT_FALSE(gate::server_list_contains("https://b.example:8443", listed));

  // This function takes and returns addresses without the trailing slash. A current address that
  // is not in the list yields the first entry.
  EXPECT_EQ(gate::next_other_server(listed, "https://a.example"), "https://b.example:8443");
  EXPECT_EQ(gate::next_other_server(listed, "https://x.example"), "https://a.example");
  EXPECT_EQ(gate::next_other_server({url(a_text)}, "https://a.example"), std::nullopt);

  // The argument is parsed before the comparison, so the capital B and the missing slash do not
  // matter. The current server is accepted even with an empty list; an unlisted server, a number
  // or a null argument is refused.
  const nlohmann::json to_b = {{"server", "https://B.example:8443"}};
  ASSERT_TRUE(gate::session_server_arg(to_b, url(a_text), listed));
  EXPECT_FALSE(gate::session_server_arg({{"server", "https://c.example/"}}, url(a_text), listed));
  EXPECT_TRUE(gate::session_server_arg({{"server", a_text}}, url(a_text), {}));
  EXPECT_FALSE(gate::session_server_arg({{"server", 5}}, url(a_text), listed));
  EXPECT_FALSE(gate::session_server_arg(nullptr, url(a_text), listed));
}

// True needs an empty session list, no usable server in the policy and private accounts not
// blocked. The http address counts as no server, so that case gives true again.
TEST(NoServerSession, PolicyAndSessions) {
  policy::Policy open;
  EXPECT_TRUE(gate::no_server_session(open, {}));
  EXPECT_FALSE(gate::no_server_session(open, {url(a_text)}));
  policy::Policy fixed;
  fixed.server_url = "https://mail.firma.example/";
  EXPECT_FALSE(gate::no_server_session(fixed, {}));
  fixed.server_url = "http://mail.firma.example/";
  EXPECT_TRUE(gate::no_server_session(fixed, {}));
  policy::Policy blocked;
  blocked.block_private_accounts = true;
  EXPECT_FALSE(gate::no_server_session(blocked, {}));
}

TEST(RestingRequests, CookieHeaderAndRefusal) {
  // An empty resting jar fails with the same text as a missing entry, so c and a are refused
  // alike.
  gate::RestingSessions resting{{b_text, {{"sid", "b"}, {"a", "1"}}}, {"https://c.example/", {}}};
  EXPECT_EQ(gate::resting_cookie_header(resting, b_text).value(), "a=1; sid=b");
  EXPECT_EQ(gate::resting_cookie_header(resting, "https://c.example/").failure(), "ruht nicht");
  EXPECT_EQ(gate::resting_cookie_header(resting, a_text).failure(), "ruht nicht");
  gate::forget_resting_session(resting, b_text);
  // Forgetting an unknown server changes nothing; the one entry left is c with its empty jar.
  gate::forget_resting_session(resting, "https://nie.example/");
  EXPECT_EQ(resting.size(), 1u);
  EXPECT_EQ(gate::cookie_header({}), "");
}

// The query is cut off before the path is compared as a whole, so "/api/logout?all=1" matches and
// "/api/logouts" does not. Of the statuses tried, 502 and 504 count as unavailable, but 500 does
// not.
TEST(CallApiRules, SessionChangeAndUnavailableStatus) {
  EXPECT_TRUE(gate::is_session_change("POST", "/api/logout?all=1"));
  EXPECT_TRUE(gate::is_session_change("POST", "/api/session/switch"));
  EXPECT_FALSE(gate::is_session_change("GET", "/api/logout"));
  EXPECT_FALSE(gate::is_session_change("POST", "/api/logouts"));
  EXPECT_EQ(gate::unavailable_status_failure(504), "status 504");
  EXPECT_EQ(gate::unavailable_status_failure(502), "status 502");
  EXPECT_EQ(gate::unavailable_status_failure(500), std::nullopt);
}

TEST(SessionCookies, OnlyNamesBeginningWithTheSessionPrefix) {
  // The prefix is "vek_" in lower case, and the bare prefix counts as a name. The result keeps the
  // order of the input.
  const gate::CookieList held = {{"sprache", "de"}, {"vek_more_0", "m"}, {"vek", "1"},         {"vekx", "2"},
                                 {"vek_", "3"},     {"VEK_x", "4"},      {"vek_session", "s"}, {"ve", "5"}};
  EXPECT_EQ(gate::session_cookies(held), (gate::CookieList{{"vek_more_0", "m"}, {"vek_", "3"}, {"vek_session", "s"}}));
  EXPECT_TRUE(gate::session_cookies({}).empty());
}

// The active value is copied, not moved, to the lowest free name from vek_more_0 to vek_more_2.
// With 0 and 2 taken it lands in 1; with all three taken, or no active session, the jar stays
// unchanged and the result is false.
TEST(SessionCookies, ActiveSessionKeptUnderTheFirstFreeSpareName) {
  struct Case {
    const char* name;
    CookieMap jar;
    bool kept;
    CookieMap after;
  };
  const Case cases[] = {
      {"first spare", {{"vek_session", "A"}}, true, {{"vek_more_0", "A"}, {"vek_session", "A"}}},
      {"gap is filled",
       {{"vek_session", "A"}, {"vek_more_0", "x"}, {"vek_more_2", "z"}},
       true,
       {{"vek_session", "A"}, {"vek_more_0", "x"}, {"vek_more_1", "A"}, {"vek_more_2", "z"}}},
      {"all taken",
       {{"vek_session", "A"}, {"vek_more_0", "x"}, {"vek_more_1", "y"}, {"vek_more_2", "z"}},
       false,
       {{"vek_session", "A"}, {"vek_more_0", "x"}, {"vek_more_1", "y"}, {"vek_more_2", "z"}}},
      {"no active session", {{"vek_more_0", "x"}}, false, {{"vek_more_0", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CookieMap jar = c.jar;
    EXPECT_EQ(gate::keep_active_session_as_spare(jar), c.kept);
    EXPECT_EQ(jar, c.after);
  }
}

}  // namespace
