// The setup step's store, server and state part, in a throw-away home: a
// first start, a start on an older store (built by the sqlite3 CLI), the
// server choice by policy and setting, no data folder at all, the background
// work waiting for the desktop shell, and the tests' own policy file.
#include "api/shell.hpp"
#include "gate/gate.hpp"
#include "gate/persist.hpp"
#include "startup/startup.hpp"
#include "offline/store.hpp"

#include <gtest/gtest.h>

#include "tests/support/command.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Goes through the command line tool and not the store's own code, so the tests see what is really
// in the database file.
std::string sql(const fs::path& db, const std::string& statement) {
  return test_support::sqlite_cli(db.string(), statement);
}

// Each test gets a home of its own, and env_ points the home, the temporary folder and the policy
// file into it. Nothing of the user's own profile is read or changed.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quelmar-startup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    env_.home = home_.string();
    // The same folder serves as the temporary one, which the test without a data folder uses to
    // find where the store went.
    env_.tmpdir = home_.string();
    env_.policy_file = (home_ / "policy.json").string();
    folder_ = home_ / ".local/share/com.quelmar.mail";
  }
  void TearDown() override { fs::remove_all(home_); }

  void write_policy(const std::string& text) { std::ofstream(env_.policy_file) << text; }

  // Returns null after recording the failure, so callers assert the result before using it. The
  // flag is written only on success.
  std::shared_ptr<api::State> start(bool* unchanged = nullptr) {
    auto started = startup::start_state(env_);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.failure());
    if (!started.ok()) return nullptr;
    if (unchanged) *unchanged = started.value().server_unchanged;
    return started.value().state;
  }

  fs::path home_;
  fs::path folder_;
  startup::StartEnvironment env_;
};

TEST_F(StartupTest, FirstStartInAnEmptyHome) {
  bool unchanged = false;
  auto state = start(&unchanged);
  ASSERT_TRUE(state);
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_EQ(state->gate->session_file, folder_ / "sitzung.bin");
  EXPECT_EQ(sql(folder_ / "offline.db", "select group_concat(name) from pragma_table_info('outbox')"),
            "id,path,body,summary,created,error,account");
  EXPECT_TRUE(unchanged);
  // Neither a policy nor a setting names a server. The default address is in use, but it does not
  // count as configured.
  EXPECT_FALSE(state->gate->server_configured.load());
  EXPECT_TRUE(server::is_default_server(gate::server_url(*state->gate)));
  // 512 * 1024 * 1024 bytes, the budget when no policy sets one.
  EXPECT_EQ(state->store->cache_budget, 536'870'912u);
  EXPECT_TRUE(state->background.load());
  EXPECT_TRUE(state->online.load());
  // The default server is used without being stored, so a later start can still tell that nobody
  // chose one.
  EXPECT_EQ(offline::get_setting(*state->store, "server"), std::nullopt);
  EXPECT_EQ(startup::main_window_title(*state), "Quelmar Mail");
  EXPECT_EQ(state->policy, policy::Policy{});
}

TEST_F(StartupTest, TemporarySessionFilesOfACrashAreRemoved) {
  fs::create_directories(folder_);
  // Has the session file's name with a dot in front and six characters behind, as a write broken
  // off halfway leaves it. The unrelated note beside it must survive the clean-up.
  std::ofstream(folder_ / ".sitzung.bin.AbC123", std::ios::binary) << "halb";
  std::ofstream(folder_ / "notiz.txt") << "bleibt";
  ASSERT_TRUE(start());
  EXPECT_FALSE(fs::exists(folder_ / ".sitzung.bin.AbC123"));
  EXPECT_TRUE(fs::exists(folder_ / "notiz.txt"));
}

TEST_F(StartupTest, AnOlderStoreIsMigratedAndItsServerKept) {
  fs::create_directories(folder_);
  const fs::path db = folder_ / "offline.db";
  // The tool prints nothing if the old schema loads cleanly, so any output here means the starting
  // point is wrong.
  ASSERT_EQ(sql(db, ".read '" QUELMAR_SOURCE_DIR "/tests/offline/old_schema.sql'"), "");
  sql(db, "insert into settings values ('background', '0')");
  bool unchanged = false;
  auto state = start(&unchanged);
  ASSERT_TRUE(state);
  EXPECT_EQ(offline::current_account(*state->store), "0123456789abcdef");
  // Only the entry whose key starts with the account is left after the migration.
  EXPECT_EQ(sql(db, "select group_concat(key) from cache"), "0123456789abcdef|req");
  EXPECT_TRUE(unchanged);
  EXPECT_TRUE(state->gate->server_configured.load());
  EXPECT_EQ(server::url_text(gate::server_url(*state->gate)), "https://mail.example.org/");
  EXPECT_FALSE(state->background.load());
  EXPECT_EQ(startup::main_window_title(*state), "Quelmar Mail \xC2\xB7 mail.example.org");
  // Lets go of the first start's state before the tool writes to the database and a second start
  // opens it.
  state.reset();
  // A second start deletes nothing more.
  sql(db, "insert into cache values ('plain', x'01', 1, 1)");
  ASSERT_TRUE(start());
  // The kept entry and the new one. The key \"plain\" has no account in front and still survives,
  // so the clean-up belongs to the migration and not to each start.
  EXPECT_EQ(sql(db, "select count(*) from cache"), "2");
}

TEST_F(StartupTest, ServerChoiceByPolicySettingAndDefault) {
  struct Case {
    const char* name;
    const char* policy;                 // file text
    std::optional<std::string> stored;  // setting "server" before the start
    const char* chosen;
    bool configured;
    // False if the server in use differs from the stored text or nothing was stored before the
    // policy chose one; true if the start left the setting as it was.
    bool unchanged;
    std::optional<std::string> stored_after;
    std::uint64_t budget;
  };
  // The budget is CacheMaxMb * 1024 * 1024: 100 gives 104857600, and 10 is raised to 50, which
  // gives 52428800. An http address in the policy is ignored, but the budget beside it still
  // counts. A usable setting is rewritten in its normal form, while an unusable one stays stored
  // and the default server is used.
  const Case cases[] = {
      {"policy over setting", R"({"ServerUrl":"https://policy.example.org","CacheMaxMb":100})",
       "https://mail.example.org/", "https://policy.example.org/", true, false, "https://policy.example.org/",
       104'857'600},
      {"first start with policy", R"({"ServerUrl":"https://policy.example.org","CacheMaxMb":10})", std::nullopt,
       "https://policy.example.org/", true, false, "https://policy.example.org/", 52'428'800},
      {"http policy ignored", R"({"ServerUrl":"http://policy.example.org","CacheMaxMb":1024})",
       "https://mail.example.org/", "https://mail.example.org/", true, true, "https://mail.example.org/",
       1'073'741'824},
      {"setting in another form", "", "https://Mail.Example.org", "https://mail.example.org/", true, false,
       "https://mail.example.org/", 536'870'912},
      {"unusable setting", "", "http://mail.example.org/", "https://mail.quelmar.de/", false, true,
       "http://mail.example.org/", 536'870'912},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the store of the case before, whose start may have written a server setting.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (c.stored) {
      // This handle lives only in the block, so it is gone before the start below opens the same
      // file.
      auto store = offline::open_store((folder_ / "offline.db").string(), std::nullopt);
      ASSERT_TRUE(store.ok());
      offline::put_setting(*store.value(), "server", *c.stored);
    }
    write_policy(c.policy);
    // Starts out as the opposite of what is expected, so a start that leaves the flag untouched
    // fails the check.
    bool unchanged = !c.unchanged;
    auto state = start(&unchanged);
    ASSERT_TRUE(state);
    EXPECT_EQ(server::url_text(gate::server_url(*state->gate)), c.chosen);
    EXPECT_EQ(state->gate->server_configured.load(), c.configured);
    EXPECT_EQ(unchanged, c.unchanged);
    EXPECT_EQ(offline::get_setting(*state->store, "server"), c.stored_after);
    EXPECT_EQ(state->store->cache_budget, c.budget);
  }
}

TEST_F(StartupTest, WithoutADataFolderTheStoreGoesIntoAPrivateFolderOfItsOwn) {
  env_.home.reset();
  // A relative path does not count as a data folder, and with no home either there is nowhere
  // lasting to put the store.
  env_.xdg_data_home = "relative/path";
  // Something planted under the fixed name in the shared folder is not used.
  std::ofstream(home_ / "offline.db") << "planted";
  auto started = startup::start_state(env_);
  ASSERT_TRUE(started.ok()) << started.failure();
  const fs::path folder = started.value().database.parent_path();
  EXPECT_EQ(folder.parent_path(), home_);
  // The store must lie in a new folder below the temporary one, not directly in it, where the
  // planted file has the same name.
  EXPECT_NE(folder, home_);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // Only the owner may enter, which matters because the folder above can be shared with other
  // users.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Without a lasting folder there is no session file, so the sign-in is not kept on disk.
  EXPECT_EQ(started.value().state->gate->session_file, std::nullopt);
  EXPECT_FALSE(fs::exists(home_ / ".local"));
}

// Of the saved sessions, the chosen server's cookies become the active jar and the others are
// handed back as resting, so that changing servers loses no sign-in.
TEST(RestoreSession, TheChosenServersJarAndTheRestResting) {
  using gate::CookieJar;
  const std::string a = "https://a.example/";
  const std::string b = "https://b.example/";
  EXPECT_EQ(gate::restore_session(std::nullopt, a), (std::pair<CookieJar, gate::RestingSessions>{}));
  // Server a was active when this was saved, and b was resting with cookies of its own.
  const gate::SavedSession saved{a, {{"s", "1"}}, {{b, {{"t", "2"}}}}};
  EXPECT_EQ(gate::restore_session(saved, a),
            (std::pair<CookieJar, gate::RestingSessions>{{{"s", "1"}}, {{b, {{"t", "2"}}}}}));
  // Choosing b swaps the two: its jar becomes active and a's goes to rest.
  EXPECT_EQ(gate::restore_session(saved, b),
            (std::pair<CookieJar, gate::RestingSessions>{{{"t", "2"}}, {{a, {{"s", "1"}}}}}));
  // A jar without cookies is dropped and does not go to rest, so a leaves no empty entry behind.
  const gate::SavedSession empty_jar{a, {}, {}};
  EXPECT_EQ(gate::restore_session(empty_jar, b), (std::pair<CookieJar, gate::RestingSessions>{}));
}

}  // namespace

namespace {

// Behaves like the placeholder but is installed on purpose, so the test can pass the shell check
// without a desktop.
class InstalledShell final : public api::NoShell {};

TEST_F(StartupTest, BackgroundWorkStartsOnceAndOnlyAfterTheDesktopShell) {
  auto state = start();
  ASSERT_TRUE(state);
  // The state comes with the placeholder: nothing may start against it.
  EXPECT_FALSE(startup::start_background_work(state));
  // The refused call above must not use up the one start: after the shell is installed the next
  // call succeeds, and only the one after that is turned down.
  api::install_shell(*state, std::make_shared<InstalledShell>());
  EXPECT_TRUE(startup::start_background_work(state));
  EXPECT_FALSE(startup::start_background_work(state));
}

// The other policy file counts only if the automation variable is \"1\" and the path is not empty.
// Every other combination in the table keeps the built-in path.
TEST(StartEnvironment, OnlyTestAutomationPointsThePolicyElsewhere) {
  struct Case {
    const char* automation;
    const char* file;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, policy::policy_path},
      {nullptr, "/tmp/test-policy.json", policy::policy_path},
      {"0", "/tmp/test-policy.json", policy::policy_path},
      {"1", nullptr, policy::policy_path},
      {"1", "", policy::policy_path},
      {"1", "/tmp/test-policy.json", "/tmp/test-policy.json"},
  };
  for (const Case& c : cases) {
    // Null removes the variable, while an empty string sets it to nothing. The table needs both,
    // and removing also clears what the previous case left.
    const auto set = [](const char* name, const char* value) {
      if (value != nullptr) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    set("QUELMAR_TEST_AUTOMATION", c.automation);
    set("QUELMAR_POLICY_FILE", c.file);
    // The variables are read at the time of the call, so each case has to set them first.
    EXPECT_EQ(startup::environment_now().policy_file, c.expected)
        << (c.automation ? c.automation : "-") << " " << (c.file ? c.file : "-");
  }
  ::unsetenv("QUELMAR_TEST_AUTOMATION");
  ::unsetenv("QUELMAR_POLICY_FILE");
}

}  // namespace
