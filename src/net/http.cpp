#include "net/http.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "net/curl.hpp"
#include "util/lock.hpp"
#include "util/text.hpp"

namespace net {
namespace {

bool global_init() {
  static const bool ok = curl().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool repeatable_method(const std::string& method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

}  // namespace

// A client's connections, DNS answers and TLS sessions. The share handle is
// made with the client's first transfer, so a client that never sends opens
// no libcurl. Only the network thread uses it; the last owner hands it back
// to that thread for its clean-up.
struct Client::Pool {
  std::once_flag made;
  CURLSH* share = nullptr;
  // Makes the share handle once; ends the process with "HTTP-Client" when
  // libcurl cannot be set up.
  void open();
  ~Pool();
};

namespace {

// One transfer while it runs: the request (whose lines and body curl points
// into), what comes back, and who waits for it. The easy handle goes before
// the pool it uses.
struct Transfer {
  Request request;
  Settings settings;
  Completion done;
  std::shared_ptr<Client::Pool> pool;
  Slist lines;
  Easy easy;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  Exchange exchange;
  bool in_final_headers = false;
  bool repeatable = true;
  int attempts = 0;  // requests curl began to send for this transfer
  bool resend_refused = false;
  std::shared_ptr<Stream> stream;  // set: the answer goes there while it arrives
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new (interim or final) answer begins.
    t->exchange.headers.clear();
    t->in_final_headers = true;
    const auto space = line.find(' ');
    const std::string_view code = space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
    if (code.size() == 3 && code[0] == '1') t->in_final_headers = false;
  } else if (line.empty()) {
    if (t->in_final_headers) {
      t->exchange.answered = true;
      if (t->stream) {
        long status = 0;
        curl().easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
        t->stream->deliver(StreamPiece{StreamPiece::Kind::head, static_cast<std::uint16_t>(status), {}, std::nullopt});
      }
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && t->in_final_headers) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->exchange.headers.emplace_back(util::ascii_lower(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (t->stream) {
    // A reader that falls behind pauses the transfer: curl keeps these bytes
    // and offers them again when the loop resumes it.
    if (!t->stream->offer_chunk(bytes, n)) return CURL_WRITEFUNC_PAUSE;
    return n;
  }
  const std::size_t cap = t->settings.max_body;
  if (cap != 0 && t->exchange.body.size() + n > cap) {
    t->exchange.body.clear();
    t->exchange.too_large = true;
    return 0;  // ends the transfer
  }
  t->exchange.body.insert(t->exchange.body.end(), bytes, bytes + n);
  return n;
}

// Runs before every request curl sends for the transfer, its own retries
// included: a request that may not be repeated goes once.
int on_before_sending(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  ++t->attempts;
  if (t->attempts > 1 && !t->repeatable) {
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// The system trust store as OpenSSL knows it (its default file and folder,
// which the standard SSL_CERT_FILE and SSL_CERT_DIR variables may name).
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx)) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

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

// Sets up the transfer's handle; false when curl refuses an option.
bool configure(Transfer& t) {
  CURL* e = t.easy.get();
  const Request& r = t.request;
  const Settings& s = t.settings;
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl().easy_setopt(e, option, value) == CURLE_OK; };
  const auto add_line = [&](const std::string& line) {
    curl_slist* grown = curl().slist_append(t.lines.get(), line.c_str());
    if (grown == nullptr) {
      ok = false;
      return;
    }
    static_cast<void>(t.lines.release());
    t.lines.reset(grown);
  };
  for (const auto& line : r.lines) add_line(line);
  // No 100-continue round trip; no form content type of curl's own.
  add_line("Expect:");
  const bool has_type = std::any_of(r.lines.begin(), r.lines.end(), [](const std::string& line) {
    return util::ascii_lower(line.substr(0, 13)) == "content-type:";
  });
  if (!has_type) add_line("Content-Type:");
  const bool has_body = !r.body.empty();
  t.repeatable = repeatable_method(r.method);
  const std::chrono::milliseconds total =
      r.total_timeout.count() > 0 ? std::min(r.total_timeout, s.total_timeout) : s.total_timeout;

  set(CURLOPT_SHARE, t.pool->share);
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, r.protocols != nullptr ? r.protocols : s.protocols);
  if (r.max_body != 0) set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.max_body));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_USERAGENT, user_agent.c_str());
  if (s.gzip) set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(total.count(), 1)));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_PREREQFUNCTION, on_before_sending);
  set(CURLOPT_PREREQDATA, &t);
  set(CURLOPT_ERRORBUFFER, t.error_text.data());
  set(CURLOPT_HTTPHEADER, t.lines.get());
  if (r.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (r.method == "GET" && !has_body) {
  } else {
    if (has_body) {
      // curl sends the caller's bytes as they are (a small body in one
      // packet with the request line and headers); on_before_sending keeps
      // it from sending them twice.
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      set(CURLOPT_POSTFIELDS, static_cast<const void*>(r.body.data()));
    }
    set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  return ok;
}

// The outcome of a finished transfer into its exchange.
void conclude(Transfer& t, CURLcode code) {
  CURL* e = t.easy.get();
  long status = 0;
  curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.exchange.status = static_cast<std::uint16_t>(status);
  char* location = nullptr;
  if (curl().easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    t.exchange.redirect_url = location;
  }
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.exchange.too_large)) return;
  const TransportKind kind = kind_of(code);
  // curl counts the request's header bytes once it wrote them; a refused
  // second attempt follows a request that went out.
  long request_size = 0;
  curl().easy_getinfo(e, CURLINFO_REQUEST_SIZE, &request_size);
  const bool sent = t.resend_refused || (kind != TransportKind::connect && request_size > 0);
  const std::string code_text = curl().easy_strerror(code);
  const std::string text = t.error_text[0] != '\0' ? std::string(t.error_text.data()) : code_text;
  t.exchange.error = TransportError{kind, text, code_text, sent};
}

// The network thread and its multi handle, for the life of the process.
class Loop {
 public:
  Loop() {
    multi_ = curl().multi_init();
    if (multi_ == nullptr) util::fatal("HTTP-Client");
    std::thread([this] { run(); }).detach();
  }
  ~Loop() = delete;

  void add(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard guard(lock_);
      incoming_.push_back(std::move(transfer));
    }
    curl().multi_wakeup(multi_);
  }

  // A share handle no transfer uses any more, for the clean-up on the
  // network thread.
  void retire(CURLSH* share) {
    {
      std::lock_guard guard(lock_);
      retired_.push_back(share);
    }
    curl().multi_wakeup(multi_);
  }

  // Has the network thread look at its transfers now (a stream dropped).
  void wake() { curl().multi_wakeup(multi_); }

 private:
  void run() {
    std::map<Transfer*, std::unique_ptr<Transfer>> running;
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> taken;
      std::vector<CURLSH*> retired;
      {
        std::lock_guard guard(lock_);
        taken.swap(incoming_);
        retired.swap(retired_);
      }
      for (CURLSH* share : retired) curl().share_cleanup(share);
      for (auto& t : taken) {
        t->easy.reset(curl().easy_init());
        if (!t->easy || !configure(*t) || curl().multi_add_handle(multi_, t->easy.get()) != CURLM_OK) {
          t->exchange.error = TransportError{TransportKind::other, "HTTP-Anfrage nicht gebaut", "", false};
          finish(std::move(t));
          continue;
        }
        Transfer* key = t.get();
        running.emplace(key, std::move(t));
      }
      // Dropped streams end here, their connections closed with them;
      // paused ones whose reader caught up go on.
      for (auto it = running.begin(); it != running.end();) {
        if (!it->second->stream || !it->second->stream->dropped()) {
          if (it->second->stream && it->second->stream->take_resume()) {
            curl().easy_pause(it->second->easy.get(), CURLPAUSE_CONT);
          }
          ++it;
          continue;
        }
        std::unique_ptr<Transfer> t = std::move(it->second);
        it = running.erase(it);
        curl().multi_remove_handle(multi_, t->easy.get());
        t->exchange.error = TransportError{TransportKind::other, "abgebrochen", "", true};
        finish(std::move(t));
      }
      int active = 0;
      curl().multi_perform(multi_, &active);
      int left = 0;
      while (CURLMsg* message = curl().multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        char* owner = nullptr;
        curl().easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
        const auto found = running.find(reinterpret_cast<Transfer*>(owner));
        if (found == running.end()) continue;
        std::unique_ptr<Transfer> t = std::move(found->second);
        running.erase(found);
        conclude(*t, code);
        curl().multi_remove_handle(multi_, easy);
        finish(std::move(t));
      }
      curl().multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void finish(std::unique_ptr<Transfer> t) {
    Completion done = std::move(t->done);
    Exchange exchange = std::move(t->exchange);
    t.reset();
    try {
      done(std::move(exchange));
    } catch (...) {
      // A failing completion ends only its own transfer.
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex lock_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<CURLSH*> retired_;
};

Loop& loop() {
  static Loop* shared = new Loop();
  return *shared;
}

}  // namespace

void Client::Pool::open() {
  std::call_once(made, [this] {
    if (!global_init()) util::fatal("HTTP-Client");
    static_cast<void>(loop());
    share = curl().share_init();
    if (share == nullptr) util::fatal("HTTP-Client");
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (curl().share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) util::fatal("HTTP-Client");
    }
  });
}

Client::Pool::~Pool() {
  if (share != nullptr) loop().retire(share);
}

bool may_have_reached_server(const Exchange& exchange) {
  if (exchange.answered || !exchange.error) return true;
  return exchange.error->request_sent;
}

Client::Client(Settings settings) : settings_(settings), pool_(std::make_shared<Pool>()) {}

Client::~Client() = default;

const Settings& Client::settings() const { return settings_; }

void Client::start(Request request, Completion done) {
  pool_->open();
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->settings = settings_;
  if (transfer->request.max_body != 0) transfer->settings.max_body = transfer->request.max_body;
  transfer->done = std::move(done);
  transfer->pool = pool_;
  loop().add(std::move(transfer));
}

std::shared_ptr<Stream> Client::open_stream(Request request) {
  pool_->open();
  auto stream = std::make_shared<Stream>();
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->settings = settings_;
  transfer->done = [stream](Exchange exchange) {
    stream->deliver(StreamPiece{StreamPiece::Kind::end, 0, {}, std::move(exchange.error)});
  };
  transfer->pool = pool_;
  transfer->stream = stream;
  loop().add(std::move(transfer));
  return stream;
}

std::optional<StreamPiece> Stream::next(std::chrono::milliseconds limit) {
  bool resume = false;
  std::optional<StreamPiece> piece;
  {
    std::unique_lock guard(lock_);
    if (!arrived_.wait_for(guard, limit, [this] { return !pieces_.empty(); })) return std::nullopt;
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    held_bytes_ -= piece->chunk.size();
    if (paused_ && held_bytes_ <= held_limit / 2) {
      paused_ = false;
      resume = true;
    }
  }
  if (resume) {
    resume_.store(true);
    loop().wake();
  }
  return piece;
}

void Stream::drop() {
  dropped_.store(true);
  {
    std::lock_guard guard(lock_);
    pieces_.clear();
    held_bytes_ = 0;
  }
  loop().wake();
}

bool Stream::offer_chunk(const std::uint8_t* bytes, std::size_t size) {
  if (dropped_.load()) return true;
  {
    std::lock_guard guard(lock_);
    if (held_bytes_ >= held_limit) {
      paused_ = true;
      return false;
    }
    held_bytes_ += size;
    pieces_.push_back(StreamPiece{StreamPiece::Kind::chunk, 0, Bytes(bytes, bytes + size), std::nullopt});
  }
  arrived_.notify_one();
  return true;
}

bool Stream::take_resume() { return resume_.exchange(false); }

std::size_t Stream::held_bytes() {
  std::lock_guard guard(lock_);
  return held_bytes_;
}

void Stream::deliver(StreamPiece piece) {
  if (dropped_.load()) return;
  {
    std::lock_guard guard(lock_);
    pieces_.push_back(std::move(piece));
  }
  arrived_.notify_one();
}

Exchange Client::perform(Request request) {
  std::promise<Exchange> promise;
  std::future<Exchange> future = promise.get_future();
  start(std::move(request), [&promise](Exchange exchange) { promise.set_value(std::move(exchange)); });
  return future.get();
}

}  // namespace net
