// Crash test of the outbox: 50 submissions with attachments are queued and
// replayed by a helper process against the HTTPS stand-in, and the helper is
// killed with SIGKILL at random points (fixed seed) in at least 20 rounds.
// Afterwards every submission the page was told about has reached the
// stand-in with its attachment intact, and a submission arrived more than
// once only where a kill fell while its batch was on its way (the server
// had it, the row was not yet deleted). Runs inside keyring_session.sh so
// that all processes share the vault key.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <iostream>
#include <set>
#include <thread>

#include "offline/outbox.hpp"
#include "offline/sqlite.hpp"
#include "offline/store.hpp"
#include "tests/api/outbox_kill.hpp"
#include "tests/support/stand_in.hpp"
#include "util/hex.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int submissions = 50;
constexpr int rounds = 24;
constexpr int per_round = 3;

std::string sha256_hex(std::string_view data) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return util::encode_hex(std::span<const std::uint8_t>(digest, length));
}

// A started helper: its pid and the read end of its standard output.
struct Helper {
  pid_t pid = -1;
  int out = -1;
};

Helper start(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

bool running(const Helper& helper) { return ::waitpid(helper.pid, nullptr, WNOHANG) == 0; }

// Kills (when still running), reaps and gives what it printed.
std::string finish(Helper& helper, bool kill_it, int* status = nullptr) {
  if (kill_it) ::kill(helper.pid, SIGKILL);
  int raw = 0;
  ::waitpid(helper.pid, &raw, 0);
  if (status) *status = raw;
  std::string out;
  char buffer[512];
  ssize_t n = 0;
  while ((n = ::read(helper.out, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(helper.out);
  return out;
}

std::string body_of(const json& entry) { return test_support::base64_decode(entry["body_b64"].get<std::string>()); }

std::vector<json> batches(test_support::StandIn& server) {
  std::vector<json> found;
  for (const auto& entry : server.log()) {
    if (entry["path"] == "/api/jmap") found.push_back(entry);
  }
  return found;
}

// The submission number a logged batch sends.
int number_of(const json& entry) {
  const json body = json::parse(body_of(entry));
  const std::string subject = body["calls"][0][1]["create"]["k1"]["subject"];
  return std::stoi(subject.substr(5));
}

TEST(OutboxKillTest, NothingIsLostOrSentTwiceOutsideTheKillWindow) {
  const char* tool = std::getenv("QUELMAR_OUTBOX_KILL_TOOL");
  ASSERT_NE(tool, nullptr);
  test_support::StandIn server;
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  // Slow answers widen the window between the server taking a batch and the
  // row being deleted, so that kills fall into it too.
  server.script(json::array({
      {{"method", "POST"}, {"path", "/api/upload"}, {"default", true}, {"delay_ms", 5}},
      {{"method", "POST"}, {"path", "/api/jmap"}, {"default", true}, {"delay_ms", 30}},
  }));
  char pattern[] = "/tmp/quelmar-outbox-kill-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string db = (dir / "offline.db").string();
  const std::string url = server.base_url() + "/";

  Helper setup = start({tool, "setup", db, url});
  int status = 0;
  finish(setup, false, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::mt19937 random(20261213);
  std::set<int> acknowledged;        // the page got its queued answer
  std::map<int, int> in_flight_kills;  // kills while that batch was the last one the server got
  int queue_kills = 0;
  int next = 0;

  for (int round = 0; round < rounds; ++round) {
    // Queue the next few, killed half of the time somewhere along the way.
    if (next < submissions) {
      const int to = std::min(submissions, next + per_round);
      Helper queue = start({tool, "queue", db, url, std::to_string(next), std::to_string(to)});
      std::string printed;
      bool killed = false;
      if (random() % 2 == 0) {
        // Killed after a random number of answers, a little into the next.
        const long wanted = static_cast<long>(random() % per_round);
        char c = 0;
        while (std::count(printed.begin(), printed.end(), '\n') < wanted && ::read(queue.out, &c, 1) == 1) {
          printed.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        killed = running(queue);
        queue_kills += killed ? 1 : 0;
      }
      printed += finish(queue, killed);
      for (std::size_t start_at = 0; start_at < printed.size();) {
        const std::size_t end = printed.find('\n', start_at);
        if (end == std::string::npos) break;
        acknowledged.insert(std::stoi(printed.substr(start_at, end - start_at)));
        start_at = end + 1;
      }
      next = to;
    }

    // Replay: killed right after the server got a batch, at a random time,
    // or left to finish.
    const std::size_t before = batches(server).size();
    Helper replay = start({tool, "replay", db, url});
    const unsigned mode = random() % 3;
    bool killed = false;
    if (mode == 0) {
      while (running(replay) && batches(server).size() == before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      killed = running(replay);
    } else if (mode == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
      killed = running(replay);
    }
    if (mode != 2) {
      finish(replay, killed);
      // Read once the helper is gone: the last batch the server got may have
      // been the one on its way when the kill came.
      const std::vector<json> seen = batches(server);
      if (killed && seen.size() > before) ++in_flight_kills[number_of(seen.back())];
    } else {
      finish(replay, false, &status);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

  // A last pass, not killed, sends whatever still waits.
  Helper last = start({tool, "replay", db, url});
  finish(last, false, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::map<int, int> arrivals;
  std::set<std::string> uploaded;
  for (const auto& entry : server.log()) {
    if (entry["path"] == "/api/upload") uploaded.insert("B" + sha256_hex(body_of(entry)));
  }
  for (const json& entry : batches(server)) {
    const int i = number_of(entry);
    ++arrivals[i];
    // The attachment the batch names is the one made for it, byte for byte.
    const json body = json::parse(body_of(entry));
    const std::string blob = body["calls"][0][1]["create"]["k1"]["attachments"][0]["blobId"];
    EXPECT_EQ(blob, "B" + sha256_hex(outbox_kill::attachment(i))) << "submission " << i;
    EXPECT_TRUE(uploaded.count(blob)) << "submission " << i;
  }

  EXPECT_GE(acknowledged.size(), 25u);
  int duplicates = 0;
  for (int i = 0; i < submissions; ++i) {
    const int count = arrivals.count(i) ? arrivals[i] : 0;
    if (acknowledged.count(i)) {
      EXPECT_GE(count, 1) << "submission " << i << " was lost";
    }
    if (count > 1) {
      duplicates += count - 1;
      EXPECT_LE(count - 1, in_flight_kills[i]) << "submission " << i << " was sent twice outside a kill window";
    }
  }

  // Nothing waits or failed; only the blobs of uploads killed before their
  // batch was queued can be left over.
  auto store = offline::open_store(db, std::nullopt);
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE(offline::outbox_list(*store.value()).empty());
  const std::int64_t blobs = store.value()->connection.with([](offline::Connection& c) {
    auto q = offline::Statement::prepare(c, "select count(*) from blobs");
    return q && q->step() == 100 ? q->column_int64(0) : -1;
  });
  EXPECT_LE(blobs, queue_kills);
  std::cout << "acknowledged " << acknowledged.size() << ", sent twice " << duplicates << ", kills in flight "
            << in_flight_kills.size() << ", blobs left " << blobs << "\n";
  fs::remove_all(dir);
}

}  // namespace
