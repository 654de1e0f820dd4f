#pragma once
// The process-wide cache of revocation lists and the downloads that fill
// it. A download is a task of its own on the gateway's plain client: plain
// GET requests without cookies, proofs or client headers, http allowed,
// 8 s each, no redirects, 2xx only, at most 20 MiB after decompression. A
// caller waits for its downloads at most a given time; they go on after it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "secure/revocation/crl.hpp"
#include "util/lock.hpp"

namespace secure::revocation {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds fresh_with_list{21600};
inline constexpr std::chrono::seconds fresh_without_list{600};
inline constexpr std::chrono::milliseconds request_limit{8000};
inline constexpr std::size_t max_list_bytes = 20'971'520;
inline constexpr std::chrono::milliseconds wait_limit{2000};

struct CacheEntry {
  std::chrono::steady_clock::time_point fetched;
  std::shared_ptr<const Bytes> list;  // none when the fetch failed
};

// Locked in the order cache, then in-flight set, and never across a wait.
struct RevocationState {
  explicit RevocationState(Clock now_source = std::chrono::steady_clock::now);
  util::Locked<std::map<std::string, CacheEntry>> cache;  // "Sperrlisten"
  util::Locked<std::set<std::string>> in_flight;          // "Sperrlisten"
  const Clock now;
};

// The process's state, made on first use; it lives until the process ends.
std::shared_ptr<RevocationState> shared_revocation_state();

// A started download: `wait_for` returns when it ended or the time passed.
class FetchHandle {
 public:
  bool wait_for(std::chrono::milliseconds limit);
  void finish();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
};

// Downloads the addresses one after the other and records each outcome.
std::shared_ptr<FetchHandle> fetch_crl(std::shared_ptr<RevocationState> state, std::shared_ptr<net::Client> client,
                                       std::vector<std::string> urls);

// The revocation lists for the addresses: the due ones (neither fresh in
// the cache nor being fetched) are downloaded by a new task, waited for at
// most `limit`; then the lists the cache holds for the addresses, in order.
std::vector<Bytes> lists_for(std::shared_ptr<RevocationState> state, std::shared_ptr<net::Client> client,
                             const std::vector<std::string>& urls, std::chrono::milliseconds limit = wait_limit);

}  // namespace secure::revocation
