#include "server/http.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "util/text.hpp"

namespace server {
namespace {

constexpr long connect_timeout_ms = 5'000;
constexpr long total_timeout_ms = 8'000;
constexpr int max_redirects = 2;

struct EasyClose {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool visible_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7E) && b != '\t') return false;
  }
  return true;
}

// The trust store of the system, as OpenSSL finds it by default (its
// certificate file and folder, or the ones SSL_CERT_FILE and SSL_CERT_DIR
// name).
CURLcode use_system_trust(CURL*, void* ssl_ctx, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx)) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct Exchange {
  std::string content_type;
  std::vector<std::uint8_t> body;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (exchange->body.size() + n > max_plain_body) {
    exchange->body.clear();
    exchange->too_large = true;
    return 0;  // stops the transfer
  }
  exchange->body.insert(exchange->body.end(), reinterpret_cast<std::uint8_t*>(data),
                        reinterpret_cast<std::uint8_t*>(data) + n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange->content_type.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    if (util::ascii_equal_ignoring_case(line.substr(0, colon), "content-type")) {
      std::string_view value = line.substr(colon + 1);
      while (value.ends_with('\n') || value.ends_with('\r')) value.remove_suffix(1);
      value = util::ascii_trim(value);
      exchange->content_type = visible_ascii(value) ? std::string(value) : std::string();
    }
  }
  return size * count;
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') text.append(": ").append(detail);
  return text;
}

}  // namespace

util::Result<FetchResult> fetch_json(const Url& url) {
  init_once();
  const std::unique_ptr<CURL, EasyClose> curl(curl_easy_init());
  if (!curl) return util::Failure{"HTTP-Client"};
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Accept: application/json"));
  if (!headers) return util::Failure{"HTTP-Client"};
  char error[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  CURL* h = curl.get();
  const std::string user_agent(plain_user_agent);
  bool set_up = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_system_trust) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
                curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  if (!set_up) return util::Failure{"HTTP-Client"};

  // The 8 seconds cover the whole call, redirects included.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_timeout_ms);
  std::string target = serialize_url(url);
  for (int followed = 0;; ++followed) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    exchange = Exchange{};
    error[0] = '\0';
    if (curl_easy_setopt(h, CURLOPT_URL, target.c_str()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1))) != CURLE_OK) {
      return util::Failure{"HTTP-Client"};
    }
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.too_large)) return util::Failure{describe(code, error)};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status < 400 && location != nullptr && followed < max_redirects) {
      std::optional<Url> next = parse_url(location);
      if (next && next->scheme == "https") {
        target = serialize_url(*next);
        continue;
      }
    }
    FetchResult result;
    result.status = static_cast<std::uint16_t>(status);
    result.content_type = std::move(exchange.content_type);
    result.body = std::move(exchange.body);
    return result;
  }
}

CheckOutcome check_server(const Url& url) {
  std::optional<Url> target = parse_url("/api/app/bootstrap", &url);
  if (!target) return CheckOutcome::unreachable;
  util::Result<FetchResult> fetched = fetch_json(*target);
  if (!fetched) {
    return util::ascii_lower(fetched.failure()).find("certificate") != std::string::npos ? CheckOutcome::certificate
                                                                                          : CheckOutcome::unreachable;
  }
  const FetchResult& answer = fetched.value();
  if (answer.status == 200 || answer.status == 401 || answer.status == 403) {
    return util::ascii_lower(answer.content_type).find("json") != std::string::npos ? CheckOutcome::ok
                                                                                     : CheckOutcome::too_old;
  }
  return CheckOutcome::too_old;
}

}  // namespace server
