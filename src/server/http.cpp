/*
 * Fetches a small answer over HTTP and uses it to judge whether a URL leads to a usable server.
 * fetch_json runs a redirect loop on one net::Client under a single deadline and hands back the
 * answer the loop ends on; it fails only when an exchange itself fails. check_server resolves the
 * bootstrap path against the given URL, sends it through fetch_json and reduces status and content
 * type to a CheckOutcome.
 */
#include "server/http.hpp"

#include <algorithm>
#include <chrono>

#include "net/http.hpp"
#include "util/text.hpp"

namespace server {
namespace {

constexpr std::chrono::milliseconds connect_timeout{5'000};
constexpr std::chrono::milliseconds total_timeout{8'000};
constexpr int max_redirects = 2;

bool visible_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7E) && b != '\t') return false;
  }
  return true;
}

// The answer's Content-Type, when it is visible ASCII.
std::string content_type_of(const net::Headers& headers) {
  std::string type;
  for (const auto& [name, value] : headers) {
    // The name has to match in lower case exactly. When the header occurs more than once the last
    // one counts, even if it is not visible ASCII and so clears an earlier value.
    if (name == "content-type") type = visible_ascii(value) ? value : std::string();
  }
  return type;
}

}  // namespace

util::Result<FetchResult> fetch_json(const Url& url) {
  // A client of its own per call: its connection follows the redirects.
  net::Settings settings;
  settings.connect_timeout = connect_timeout;
  settings.total_timeout = total_timeout;
  settings.protocols = "http,https";
  settings.gzip = false;
  settings.max_body = max_plain_body;
  net::Client client(settings);
  // The 8 seconds cover the whole call, redirects included.
  const auto deadline = std::chrono::steady_clock::now() + total_timeout;
  std::string target = serialize_url(url);
  for (int followed = 0;; ++followed) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    net::Request request{"GET", target, {"Accept: application/json"}, {}};
    // Once the deadline has passed, left is zero or negative; the floor of 1 ms keeps the limit
    // positive.
    request.total_timeout = std::max(left, std::chrono::milliseconds(1));
    net::Exchange answer = client.perform(std::move(request));
    if (answer.error) {
      std::string text = answer.error->code_text;
      if (answer.error->text != answer.error->code_text) text.append(": ").append(answer.error->text);
      return util::Failure{text};
    }
    // A redirect that is not followed, because two already were or because it leads to anything
    // but https, is no failure: the 3xx answer itself is returned, and check_server then reports
    // too_old.
    if (answer.status >= 300 && answer.status < 400 && !answer.redirect_url.empty() && followed < max_redirects) {
      std::optional<Url> next = parse_url(answer.redirect_url);
      if (next && next->scheme == "https") {
        target = serialize_url(*next);
        continue;
      }
    }
    FetchResult result;
    result.status = answer.status;
    result.content_type = content_type_of(answer.headers);
    result.body = std::move(answer.body);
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
