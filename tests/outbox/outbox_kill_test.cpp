// Crash test of the outbox: 50 submissions with attachments are queued and
// replayed by a helper process against the HTTPS stand-in, every third of
// them for another provider's mailbox (Dovecot and the SMTP peer, through
// the bridge), and the helper is killed with SIGKILL at random points (fixed
// seed) in at least 20 rounds.
// Some kills must land inside the send window (the helper leaves the record
// of a batch on its way), or the test proves nothing.
// Afterwards every submission has reached the stand-in or the SMTP peer
// exactly once, or is still in the outbox (at most once there), failed with
// the text
// of an interrupted send, for the user to decide; nothing the page was told
// about is lost, and every attachment that arrived or still waits is intact.
// The user's retry of those rows then sends each of them once more. Runs
// inside tests/support/private_session.sh so that all processes share the vault key.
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

#include "offline/accounts.hpp"
#include "offline/blobs.hpp"
#include "offline/connection.hpp"
#include "offline/outbox.hpp"
#include "offline/sqlite.hpp"
#include "offline/store.hpp"
#include "messagefile/mime_view.hpp"
#include "tests/outbox/outbox_kill.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/test_ca.hpp"
#include "util/hex.hpp"
#include "vault/vault.hpp"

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

// True when a killed helper left the record of a batch on its way: the kill
// came between the record and the end of the row's send.
bool in_flight_record_left(const std::string& db) {
  auto store = offline::open_store(db, std::nullopt);
  return store.ok() && offline::in_flight(*store.value()).has_value();
}

// The submission number a logged batch sends.
int number_of(const json& entry) {
  const json body = json::parse(body_of(entry));
  const std::string subject = body["calls"][0][1]["create"]["k1"]["subject"];
  return std::stoi(subject.substr(5));
}

// The submission number of a delivered mail and its attachment, decoded.
std::pair<int, std::string> delivered(const test_support::Delivery& delivery) {
  const std::optional<messagefile::MimeView> view = messagefile::MimeView::parse(delivery.content);
  if (!view) return {-1, ""};
  const std::optional<std::string> subject = view->raw_header("Subject");
  if (!subject) return {-1, ""};
  const std::string trimmed(subject->substr(subject->find_first_not_of(' ')));
  const int i = trimmed.starts_with("Mail ") ? std::stoi(trimmed.substr(5)) : -1;
  if (view->attachments().size() != 1) return {i, ""};
  return {i, messagefile::part_content(view->parts()[view->attachments()[0]])};
}

TEST(OutboxKillTest, EverySubmissionArrivesExactlyOnceOrStaysInTheOutbox) {
  const char* tool = std::getenv("QUELMAR_OUTBOX_KILL_TOOL");
  ASSERT_NE(tool, nullptr);
  test_support::StandIn server;
  const test_support::TrustedStandIns trusted({&server});
  // Slow answers widen the window between the server taking a batch and the
  // row being deleted, so that kills fall into it too.
  server.script(json::array({
      {{"method", "POST"}, {"path", "/api/upload"}, {"default", true}, {"delay_ms", 5}},
      {{"method", "POST"}, {"path", "/api/jmap"}, {"default", true}, {"delay_ms", 400}},
  }));
  char pattern[] = "/tmp/quelmar-outbox-kill-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string db = (dir / "offline.db").string();
  const std::string url = server.base_url() + "/";

  // The other provider's peers, their CA trusted beside the stand-in's by
  // every helper; the SMTP peer takes its time too before it accepts a mail.
  const std::optional<test_support::Signer> trusted_ca = test_support::trust_another_ca(dir);
  ASSERT_TRUE(trusted_ca);
  const test_support::Signer signer = *trusted_ca;
  test_support::DovecotOptions dovecot_options;
  dovecot_options.users = {{outbox_kill::user, outbox_kill::password}};
  dovecot_options.signer = signer;
  test_support::Dovecot dovecot(std::move(dovecot_options));
  ASSERT_TRUE(dovecot.running()) << dovecot.log();
  ASSERT_TRUE(test_support::make_certificate(dir / "smtp", "IP:127.0.0.1,DNS:localhost", signer));
  test_support::SmtpPeerOptions smtp_options;
  smtp_options.on_data = "sleep 0.4";
  test_support::SmtpPeer smtp(dir / "smtp", {{outbox_kill::user, outbox_kill::password}}, {}, smtp_options);
  ASSERT_TRUE(smtp.running());

  Helper setup =
      start({tool, "setup", db, url, std::to_string(dovecot.tls_port()), std::to_string(smtp.starttls_port())});
  int status = 0;
  finish(setup, false, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::mt19937 random(20261213);
  std::set<int> acknowledged;          // the page got its queued answer
  std::map<int, int> in_flight_kills;  // kills while that batch was the last one the server got
  int replay_kills = 0;
  int send_window_kills = 0;  // the helper left a batch recorded as on its way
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
      if (killed && in_flight_record_left(db)) ++send_window_kills;
      // Read once the helper is gone: the last batch the server got may have
      // been the one on its way when the kill came.
      const std::vector<json> seen = batches(server);
      if (killed && seen.size() > before) ++in_flight_kills[number_of(seen.back())];
      replay_kills += killed ? 1 : 0;
    } else {
      finish(replay, false, &status);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

  // A last pass, not killed, sends whatever still waits.
  Helper last = start({tool, "replay", db, url});
  finish(last, false, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // What arrived: batches per submission at the stand-in, each naming the
  // attachment made for it, byte for byte as uploaded; mails of the other
  // provider's submissions at the SMTP peer with that attachment, none of
  // which went near the stand-in.
  auto arrivals = [&] {
    std::set<std::string> uploaded;
    for (const auto& entry : server.log()) {
      if (entry["path"] == "/api/upload") uploaded.insert("B" + sha256_hex(body_of(entry)));
    }
    std::map<int, int> counted;
    for (const json& entry : batches(server)) {
      const int i = number_of(entry);
      ++counted[i];
      EXPECT_FALSE(outbox_kill::external(i)) << "submission " << i << " reached the user's server";
      const json body = json::parse(body_of(entry));
      const std::string blob = body["calls"][0][1]["create"]["k1"]["attachments"][0]["blobId"];
      EXPECT_EQ(blob, "B" + sha256_hex(outbox_kill::attachment(i))) << "submission " << i;
      EXPECT_TRUE(uploaded.count(blob)) << "submission " << i;
    }
    for (int i = 0; i < submissions; ++i) {
      if (outbox_kill::external(i)) {
        EXPECT_FALSE(uploaded.count("B" + sha256_hex(outbox_kill::attachment(i)))) << "submission " << i;
      }
    }
    for (const test_support::Delivery& delivery : smtp.deliveries()) {
      const auto [i, attached] = delivered(delivery);
      ++counted[i];
      EXPECT_TRUE(outbox_kill::external(i)) << "submission " << i;
      EXPECT_EQ(sha256_hex(attached), sha256_hex(outbox_kill::attachment(i))) << "submission " << i;
    }
    return counted;
  };

  // What is left in the outbox: submission number -> error text; the local
  // attachment each row names is the one made for it.
  auto store = offline::open_store(db, std::nullopt);
  ASSERT_TRUE(store.ok());
  offline::OfflineStore& kept = *store.value();
  std::map<int, std::string> left;
  for (const offline::OutboxEntry& entry : offline::outbox_list(kept)) {
    const int i = std::stoi(entry.subject.substr(5));
    left[i] = entry.error.value_or("");
  }
  const std::vector<offline::Bytes> bodies = offline::locked_connection(kept).with([](offline::Connection& c) {
    std::vector<offline::Bytes> read;
    auto q = offline::Statement::prepare(c, "select body from outbox order by id");
    while (q && q->step() == 100) {
      if (auto sealed = q->column_blob(0)) read.push_back(vault::unseal(*sealed).value_or(offline::Bytes{}));
    }
    return read;
  });
  ASSERT_EQ(bodies.size(), left.size());
  for (const offline::Bytes& sealed_body : bodies) {
    const std::string text(sealed_body.begin(), sealed_body.end());
    const json body = json::parse(text);
    const std::string subject = body["calls"][0][1]["create"]["k1"]["subject"];
    const int i = std::stoi(subject.substr(5));
    const std::vector<std::string> refs = offline::blob_refs(text);
    ASSERT_EQ(refs.size(), 1u) << "submission " << i;
    const std::optional<offline::LocalBlob> blob = offline::get_blob(kept, refs[0]);
    ASSERT_TRUE(blob) << "submission " << i;
    EXPECT_EQ(std::string(blob->content.begin(), blob->content.end()), outbox_kill::attachment(i))
        << "submission " << i;
  }

  const std::map<int, int> first = arrivals();
  EXPECT_GE(acknowledged.size(), 25u);
  int arrived_while_left = 0;
  for (int i = 0; i < submissions; ++i) {
    const int count = first.count(i) ? first.at(i) : 0;
    EXPECT_LE(count, 1) << "submission " << i << " was sent more than once";
    if (left.count(i)) {
      // The last pass sent every waiting row: what is left failed because
      // its send was cut off.
      EXPECT_EQ(left[i], std::string(offline::interrupted_text)) << "submission " << i;
      arrived_while_left += count;
    } else if (acknowledged.count(i)) {
      EXPECT_EQ(count, 1) << "submission " << i << " was lost";
    }
  }
  // Only the attachments of uploads killed before their batch was queued,
  // and those of the rows left, may remain.
  auto count_blobs = [&] {
    return offline::locked_connection(kept).with([](offline::Connection& c) {
      auto q = offline::Statement::prepare(c, "select count(*) from blobs");
      return q && q->step() == 100 ? q->column_int64(0) : -1;
    });
  };
  EXPECT_LE(count_blobs(), queue_kills + static_cast<std::int64_t>(left.size()));

  // The user sends the rows left once more: each arrives once more, intact.
  Helper retry = start({tool, "retry", db, url});
  finish(retry, false, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::map<int, int> after = arrivals();
  for (int i = 0; i < submissions; ++i) {
    const int before_retry = first.count(i) ? first.at(i) : 0;
    const int count = after.count(i) ? after.at(i) : 0;
    EXPECT_EQ(count, before_retry + (left.count(i) ? 1 : 0)) << "submission " << i;
  }
  EXPECT_TRUE(offline::outbox_list(kept).empty());
  EXPECT_LE(count_blobs(), queue_kills);
  EXPECT_FALSE(offline::in_flight(kept));

  // Without kills inside the send window this test would not test what keeps
  // a batch from going twice.
  EXPECT_GE(send_window_kills, 3);
  EXPECT_GE(left.size(), 1u);
  int external_sent = 0;
  for (const auto& [i, count] : after) external_sent += outbox_kill::external(i) ? count : 0;
  EXPECT_GE(external_sent, 10);
  std::cout << "acknowledged " << acknowledged.size() << ", through the bridge " << external_sent << ", kills "
            << replay_kills << " (" << in_flight_kills.size() << " with the batch at the server, " << send_window_kills
            << " inside the send window), rows left " << left.size() << " (" << arrived_while_left
            << " of them at the server)\n";
  fs::remove_all(dir);
}

}  // namespace
