/*
 * Downloads revocation lists and keeps the outcome, success or failure, in a cache shared through
 * RevocationState. lists_for claims the due addresses, hands them to fetch_crl and waits on a
 * FetchHandle for a limited time. The job takes one address after another: the network callback
 * spawns a task that stores the entry, frees the address and starts the next request. lists_for
 * then reads the cache again, so a download that ends too late still serves a later call.
 */
#include "secure/revocation/cache.hpp"

#include "runtime/runtime.hpp"

namespace secure::revocation {
namespace {

// The age must be strictly below the limit: a failed fetch is due again at exactly 600 seconds, a
// stored list at 21600.
bool fresh(const CacheEntry& entry, std::chrono::steady_clock::time_point now) {
  return now - entry.fetched < (entry.list ? std::chrono::steady_clock::duration(fresh_with_list)
                                           : std::chrono::steady_clock::duration(fresh_without_list));
}

// The list an answer carries; none for a transport failure, a status
// outside 2xx, a body over the cap or one that is no list.
std::shared_ptr<const Bytes> list_of(const net::Exchange& exchange) {
  if (exchange.error || !exchange.answered || exchange.too_large) return nullptr;
  if (exchange.status < 200 || exchange.status > 299) return nullptr;
  if (exchange.body.size() > max_list_bytes) return nullptr;
  std::optional<Bytes> list = decode_crl_body(exchange.body);
  if (!list) return nullptr;
  return std::make_shared<const Bytes>(std::move(*list));
}

// Shared by the callbacks and tasks of one download run, which keep it alive. Its steps follow one
// another, so `next` needs no lock.
struct FetchJob {
  std::shared_ptr<RevocationState> state;
  std::shared_ptr<net::Client> client;
  std::vector<std::string> urls;
  std::size_t next = 0;
  std::shared_ptr<FetchHandle> handle;
};

void fetch_next(std::shared_ptr<FetchJob> job) {
  // The handle finishes only after the last address, so a waiter wakes once for the whole run and
  // not per list.
  if (job->next == job->urls.size()) {
    job->handle->finish();
    return;
  }
  net::Request request;
  request.method = "GET";
  request.url = job->urls[job->next];
  request.total_timeout = request_limit;
  request.protocols = "http,https";
  request.max_body = max_list_bytes;
  net::Client& client = *job->client;
  client.start(std::move(request), [job](net::Exchange exchange) {
    // The network thread only hands the answer on.
    runtime::spawn([job, exchange = std::move(exchange)] {
      const std::string& url = job->urls[job->next];
      // A failure is stored as well, with a null list, which keeps the address from being tried
      // again while that entry is fresh.
      CacheEntry entry{job->state->now(), list_of(exchange)};
      job->state->cache.with([&](auto& cache) { cache.insert_or_assign(url, std::move(entry)); });
      // Erased only after the cache holds the outcome. The other way round, a caller in between
      // would find neither and download the address again.
      job->state->in_flight.with([&](auto& in_flight) { in_flight.erase(url); });
      ++job->next;
      fetch_next(job);
    });
  });
}

}  // namespace

RevocationState::RevocationState(Clock now_source)
    : cache("Sperrlisten"), in_flight("Sperrlisten"), now(std::move(now_source)) {}

std::shared_ptr<RevocationState> shared_revocation_state() {
  // Made once and never released: download tasks may outlive every caller.
  static auto* state = new std::shared_ptr<RevocationState>(std::make_shared<RevocationState>());
  return *state;
}

bool FetchHandle::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a finish() that came before the wait as well as spurious wake-ups. On a
  // timeout the result is false.
  return ended_.wait_for(lock, limit, [this] { return done_; });
}

void FetchHandle::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
}

std::shared_ptr<FetchHandle> fetch_crl(std::shared_ptr<RevocationState> state, std::shared_ptr<net::Client> client,
                                       std::vector<std::string> urls) {
  auto handle = std::make_shared<FetchHandle>();
  auto job = std::make_shared<FetchJob>(FetchJob{std::move(state), std::move(client), std::move(urls), 0, handle});
  runtime::spawn([job] { fetch_next(job); });
  return handle;
}

std::vector<Bytes> lists_for(std::shared_ptr<RevocationState> state, std::shared_ptr<net::Client> client,
                             const std::vector<std::string>& urls, std::chrono::milliseconds limit) {
  std::vector<std::string> due;
  const auto now = state->now();
  // Both locks are held over check and claim, so two callers cannot both take an address. The
  // insert also makes a repeat within `urls` count as in flight.
  state->cache.with([&](auto& cache) {
    state->in_flight.with([&](auto& in_flight) {
      for (const std::string& url : urls) {
        const auto cached = cache.find(url);
        if (cached != cache.end() && fresh(cached->second, now)) continue;
        if (in_flight.contains(url)) continue;
        in_flight.insert(url);
        due.push_back(url);
      }
    });
  });
  if (!due.empty() && client) {
    const std::shared_ptr<FetchHandle> handle = fetch_crl(state, std::move(client), std::move(due));
    handle->wait_for(limit);
  } else if (!due.empty()) {
    // Without a client nothing is fetched; the addresses are free again.
    state->in_flight.with([&](auto& in_flight) {
      for (const std::string& url : due) in_flight.erase(url);
    });
  }
  std::vector<Bytes> lists;
  // Reads whatever is there now, including lists fetched by other callers and an older list whose
  // replacement is still under way. Addresses with a null list add nothing, so the result can be
  // shorter than `urls`.
  state->cache.with([&](auto& cache) {
    for (const std::string& url : urls) {
      const auto cached = cache.find(url);
      if (cached != cache.end() && cached->second.list) lists.push_back(*cached->second.list);
    }
  });
  return lists;
}

}  // namespace secure::revocation
