#pragma once
// The open session of one external account: its IMAP connection, folder list
// and thread table, and the queue that runs the account's requests one after
// the other, in arrival order, on a blocking job of the runtime.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "providers/account/account.hpp"
#include "providers/imap/session.hpp"

namespace providers::account {

// One selectable folder.
struct MailboxEntry {
  std::string folder;  // the full name exactly as LIST sent it
  std::string name;    // display name, decoded
  std::optional<std::string> parent_id;
  std::optional<std::string> delimiter;
  std::optional<std::string> role;
};

// Hashes thread ids with a seed drawn once per process.
struct SeededHash {
  std::size_t operator()(const std::string& text) const;
};

// Runs jobs one at a time in the order they were posted. A blocking job of
// the runtime starts when a job arrives while none runs and ends when the
// queue is empty, so an account that waits on its server holds that thread
// only.
class SerialQueue {
 public:
  void post(std::function<void()> job);

 private:
  struct Shared {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool running = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

struct ExtSession {
  explicit ExtSession(Account copy) : account(std::move(copy)) {}

  // Everything below is touched only by the job the queue runs.
  Account account;
  std::unordered_map<std::string, std::vector<std::string>, SeededHash> threads;
  std::optional<providers::imap::ImapSession> imap;
  std::map<std::string, MailboxEntry> mailboxes;
  // Set when opening the connection failed because the sign-in was refused
  // (the token refresh or LOGIN/AUTHENTICATE); cleared by the next batch.
  bool sign_in_refused = false;
  // A step that failed with an answer, not for want of the server (a mail
  // too large to open): its JMAP error type and text. Set by the step,
  // cleared by the executor before each call.
  struct Answered {
    std::string type;
    std::string text;
  };
  std::optional<Answered> answered;
  // Limits of the IMAP connection (tests shorten them).
  providers::net::Limits limits;

  SerialQueue queue;
};

}  // namespace providers::account
