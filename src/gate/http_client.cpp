/*
 * Runs blocking https exchanges through libcurl and returns status, headers, body and any
 * transport error as one value. An exchange borrows an easy handle from a pool, sets the options
 * that differ per request, lets curl fill a stack-held collector through callbacks, then detaches
 * those pointers and returns the handle. Handles share connections, name lookups and TLS sessions
 * through one share handle, guarded by a lock per kind of data. Failures are sorted so that a
 * caller can tell whether the request may already have reached the server.
 */
#include "gate/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "util/lock.hpp"
#include "util/text.hpp"

namespace gate {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using Share = std::unique_ptr<CURLSH, ShareDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The static runs curl's process-wide set-up once, even when several threads build clients
// together, and later calls get the remembered result.
bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// What one exchange collects while curl runs.
struct Collector {
  Exchange exchange;
  // False until a status line outside the 1xx range arrives, so headers of interim answers are
  // dropped.
  bool in_final_headers = false;
};

// curl calls this once per header line, status lines and the closing blank line included. Repeated
// names stay separate entries in arrival order, so two set-cookie lines are not merged.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collector*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new (interim or final) answer begins.
    c->exchange.headers.clear();
    c->in_final_headers = true;
    const auto space = line.find(' ');
    const std::string_view code = space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
    // "HTTP/1.1 103 Early Hints" gives the code "103": its headers are skipped and its blank line
    // does not count as an answer. A following "HTTP/1.1 200 OK" gives "200" and turns collection
    // on.
    if (code.size() == 3 && code[0] == '1') c->in_final_headers = false;
  } else if (line.empty()) {
    // The blank line ends the header block, so `answered` holds from here even if the body later
    // breaks off.
    if (c->in_final_headers) c->exchange.answered = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && c->in_final_headers) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    c->exchange.headers.emplace_back(util::ascii_lower(line.substr(0, colon)), std::string(value));
  }
  // curl aborts the transfer when a callback reports any other number than it was given.
  return size * count;
}

// Called repeatedly with pieces of the body, already unpacked when the server sent gzip. After a
// failure the pieces received so far stay in the exchange.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collector*>(user);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  c->exchange.body.insert(c->exchange.body.end(), bytes, bytes + size * count);
  return size * count;
}

// The system trust store as OpenSSL knows it (its default file and folder,
// which the standard SSL_CERT_FILE and SSL_CERT_DIR variables may name).
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx)) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// The connect group covers failures before a request can go out, which `perform` relies on to
// report it as unsent. A time-out is kept apart because it can strike before or after sending.
TransportKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return TransportKind::connect;
    default:
      return TransportKind::other;
  }
}

}  // namespace

// No error means a complete answer, and `answered` means its headers came even if the body failed.
// Otherwise the decision rests on `request_sent`, worked out in `perform`.
bool may_have_reached_server(const Exchange& exchange) {
  if (exchange.answered || !exchange.error) return true;
  return exchange.error->request_sent;
}

struct HttpClient::Impl {
  ClientSettings settings;
  // One lock per kind of shared data; declared before the share handle,
  // whose clean-up still takes them.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  Share share;
  std::mutex idle_lock;
  // Configured handles not in use. A handle leaves the list while a request runs, so no two
  // threads use it at once; the list grows to the highest number of simultaneous requests.
  std::vector<Easy> idle;
  bool ready = false;

  // A handle with the client's fixed options; a reused one keeps them, so
  // each request sets only what differs between requests.
  Easy take_handle() {
    {
      std::lock_guard guard(idle_lock);
      if (!idle.empty()) {
        Easy easy = std::move(idle.back());
        idle.pop_back();
        return easy;
      }
    }
    Easy easy(curl_easy_init());
    // A handle that refuses an option is freed, and `perform` then sees an empty handle and
    // reports failure instead of running with partial settings.
    if (easy && !configure(easy.get())) easy.reset();
    return easy;
  }

  bool configure(CURL* e) const {
    bool ok = true;
    // After the first failure the remaining options are skipped, so `ok` reports whether all were
    // accepted.
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_SHARE, share.get());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_USERAGENT, user_agent);
    set(CURLOPT_ACCEPT_ENCODING, "gzip");
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_WRITEFUNCTION, on_body);
    return ok;
  }

  void give_back(Easy easy) {
    std::lock_guard guard(idle_lock);
    idle.push_back(std::move(easy));
  }
};

HttpClient::HttpClient(ClientSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  // Each early return leaves `ready` false, which the `http_client` factory checks.
  if (!global_init()) return;
  impl_->share.reset(curl_share_init());
  if (!impl_->share) return;
  CURLSH* share = impl_->share.get();
  // The unary plus turns the lambda into a plain function pointer, which curl's variadic setter
  // needs. The access kind is ignored, so readers take the lock exclusively too.
  const auto lock = +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  };
  const auto unlock = +[](CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  };
  // The callbacks receive the Impl's address, which stays fixed because it lives on the heap.
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_USERDATA, impl_.get()) == CURLSHE_OK;
  for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  }
  impl_->ready = ok;
}

HttpClient::~HttpClient() {
  if (!impl_) return;
  // Easy handles go before the share handle they use.
  impl_->idle.clear();
}

bool HttpClient::ready() const { return impl_->ready; }

// Blocks the calling thread until the answer is complete, curl fails or the total time-out passes.
// Failures come back in `error`.
Exchange HttpClient::perform(const ClientRequest& request) {
  Collector collector;
  Easy easy = impl_->take_handle();
  if (!easy) {
    collector.exchange.error = TransportError{TransportKind::other, "HTTP-Anfrage nicht angelegt", false};
    return std::move(collector.exchange);
  }
  CURL* e = easy.get();
  std::array<char, CURL_ERROR_SIZE> error_text{};
  Slist lines;
  bool built = true;
  auto add_line = [&](const std::string& line) {
    // On failure curl leaves the old list intact and `lines` still owns it. On success the result
    // can be the same head pointer, so ownership is released before the reset; otherwise the reset
    // would free the list just extended.
    curl_slist* grown = curl_slist_append(lines.get(), line.c_str());
    if (grown == nullptr) {
      built = false;
      return;
    }
    static_cast<void>(lines.release());
    lines.reset(grown);
  };
  for (const auto& line : request.lines) add_line(line);
  // No 100-continue round trip; no form content type of curl's own.
  add_line("Expect:");
  const bool has_type = std::any_of(request.lines.begin(), request.lines.end(), [](const std::string& line) {
    return util::ascii_lower(line.substr(0, 13)) == "content-type:";
  });
  if (!has_type) add_line("Content-Type:");

  const auto set = [&](CURLoption option, auto value) { built = built && curl_easy_setopt(e, option, value) == CURLE_OK; };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPHEADER, lines.get());
  set(CURLOPT_HEADERDATA, &collector);
  set(CURLOPT_WRITEDATA, &collector);
  set(CURLOPT_ERRORBUFFER, error_text.data());
  // Back to a plain GET first: this clears what an earlier request of the
  // handle set (no body, upload, POST).
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && request.body.empty()) {
  } else {
    // The size is given explicitly because a body may contain zero bytes. curl keeps the pointer
    // without copying, so the body must outlive the transfer. Setting the fields selects POST; the
    // custom method then replaces just the verb, as for PUT.
    if (!request.body.empty()) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
    }
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!built) {
    // Nothing was sent, and the handle is freed rather than pooled, so half-set options cannot
    // reach another request.
    collector.exchange.error = TransportError{TransportKind::other, "HTTP-Anfrage nicht gebaut", false};
    return std::move(collector.exchange);
  }

  const CURLcode code = curl_easy_perform(e);
  // Stays 0 when no status line arrived.
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  collector.exchange.status = static_cast<std::uint16_t>(status);
  if (code != CURLE_OK) {
    const std::string text = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
    const TransportKind kind = kind_of(code);
    // curl counts the request's header bytes once it wrote them.
    long request_size = 0;
    curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &request_size);
    // A time-out while connecting has size 0 and counts as unsent; one while waiting for the
    // answer has a positive size and counts as sent.
    collector.exchange.error = TransportError{kind, text, kind != TransportKind::connect && request_size > 0};
  }
  // The handle holds pointers into this call's lists and buffers.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  impl_->give_back(std::move(easy));
  // The exchange is a member of a local, so without the explicit move the body would be copied.
  return std::move(collector.exchange);
}

// Calls `util::fatal` when curl's set-up or the share handle failed.
std::shared_ptr<HttpClient> http_client(ClientSettings settings) {
  auto client = std::make_shared<HttpClient>(settings);
  if (!client->ready()) util::fatal("HTTP-Client");
  return client;
}

std::shared_ptr<HttpClient> http_client() { return http_client(ClientSettings{}); }

}  // namespace gate
