/*
 * Decides what happens when a web view wants to load a URL or open a new window. Both decisions
 * first sort the target by origin: the app's own origin is recognised by text comparison, while
 * the rest goes through the server URL parser. Navigation then either lets the load proceed or
 * refuses it and names a replacement step with its URL. Apart from the two callbacks in the
 * navigation context, the results depend on the arguments alone.
 */
#include "navigation/navigation.hpp"

#include "api/scheme.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace navigation {
namespace {

// The scheme of an absolute URL text in lower case, or "" when there is none.
std::string scheme_of(std::string_view target) {
  const std::size_t colon = target.find(':');
  // A leading colon leaves no scheme to read. A colon later in a path is rejected below: "/a:b"
  // fails the letter test and "a/b:c" fails at the slash.
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = target.substr(0, colon);
  if (std::isalpha(static_cast<unsigned char>(scheme.front())) == 0) return {};
  for (const char c : scheme) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return {};
  }
  return util::ascii_lower(scheme);
}

// The path of a URL on the app origin, or none for any other URL. The app's
// own scheme has no default port: "localhost" with an empty port only.
std::optional<std::string> app_path(std::string_view target) {
  const std::string_view origin = api::app_origin;  // "quelmar://localhost"
  const std::size_t slashes = origin.find("://");
  const std::string_view scheme = origin.substr(0, slashes);
  const std::string_view host = origin.substr(slashes + 3);
  if (scheme_of(target) != scheme) return std::nullopt;
  // The match above proves that the target starts with a scheme of this length, so the offset
  // skips it and its colon whatever its case.
  std::string_view rest = target.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  // With no delimiter the search gives npos, which the minimum turns into the full length.
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string authority = util::ascii_lower(rest.substr(0, end));
  // Just one trailing colon is dropped, so "localhost:" matches while "localhost:80" and
  // "user@localhost" do not.
  if (!authority.empty() && authority.back() == ':') authority.pop_back();
  if (authority != host) return std::nullopt;
  rest.remove_prefix(end);
  const std::string_view path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  return path.empty() ? std::string("/") : std::string(path);
}

// The query of a URL text (without "?" and the fragment), or none.
std::optional<std::string> query_of(std::string_view target) {
  // The fragment is cut first because a "?" after "#" belongs to it: "/a#b?c" has no query. "/a?"
  // gives an empty query, which differs from none.
  const std::string_view before_fragment = target.substr(0, std::min(target.find('#'), target.size()));
  const std::size_t question = before_fragment.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  return std::string(before_fragment.substr(question + 1));
}

NavigationDecision deny(NavigationStep step, std::string url, bool restore = false) {
  return NavigationDecision{false, step, std::move(url), restore};
}

}  // namespace

// Matches whole path segments and is case-sensitive: "/login" and "/login/x" count, "/loginx" does
// not.
bool is_server_page(std::string_view path) {
  static constexpr std::array<std::string_view, 3> pages{"/login", "/einrichten", "/kennwort-vergessen"};
  return std::any_of(pages.begin(), pages.end(), [path](std::string_view page) {
    return path == page || (path.starts_with(page) && path.size() > page.size() && path[page.size()] == '/');
  });
}

NavigationDecision decide_navigation(const NavigationContext& context, std::string_view target) {
  const std::string scheme = scheme_of(target);
  const bool main = context.label == "main";
  if (scheme == "about" || scheme == "blob" || scheme == "data") {
    return NavigationDecision{true, NavigationStep::none, {}, false};
  }

  const std::optional<std::string> on_app = app_path(target);
  if (!on_app) {
    // Only the special web schemes have an origin that can equal the server's.
    const std::optional<server::Url> url = server::parse_url(target);
    if (!url || url->scheme != context.server.scheme || url->host != context.server.host ||
        server::effective_port(*url) != server::effective_port(context.server)) {
      // A target the parser rejects is passed on unchanged; a parsed one goes out in its
      // serialized form.
      return deny(NavigationStep::open_external, url ? server::serialize_url(*url) : std::string(target));
    }
    const std::string& path = url->path;
    if (path == "/anderer-server") return deny(NavigationStep::navigate, api::app_url("/start"));
    // The restore flag is set for the window labelled "main" and stays false for others.
    if (path == "/konten") return deny(NavigationStep::navigate, api::app_url("/konten"), main);
    if (is_server_page(path) || path.starts_with("/_next/") || path.starts_with("/api/")) {
      return NavigationDecision{true, NavigationStep::none, {}, false};
    }
    if (path == "/" || path.starts_with("/mail")) return deny(NavigationStep::hand_over, {});
    return deny(NavigationStep::open_external, server::serialize_url(*url));
  }

  const std::string& path = *on_app;
  if (!is_server_page(path)) return NavigationDecision{true, NavigationStep::none, {}, main};
  // The order matters: a revoked device goes to "/mail" even if no server is chosen, and neither
  // callback runs until both checks have passed. If the first callback returns true, the second is
  // not called.
  if (context.device_revoked) return deny(NavigationStep::navigate, api::app_url("/mail"));
  if (!context.server_chosen) return deny(NavigationStep::navigate, api::app_url("/start"));
  if (context.take_start_server_choice && context.take_start_server_choice()) {
    return deny(NavigationStep::navigate, api::app_url("/start"));
  }
  if (context.take_start_mail && context.take_start_mail())
    return deny(NavigationStep::navigate, api::app_url("/mail"));
  // Works on a copy of the chosen server's URL, replacing its path and dropping query and
  // fragment, so "/login?x=1" on the app origin leads to plain "/login" on the server.
  server::Url page = context.server;
  page.path = path;
  page.query.reset();
  page.fragment.reset();
  // The path came from a parsed URL; a join that fails navigates nowhere.
  const std::optional<server::Url> joined = server::parse_url(server::serialize_url(page));
  if (!joined) return deny(NavigationStep::none, {});
  return deny(NavigationStep::login_page, server::serialize_url(*joined));
}

// A target shorter than seven characters is compared as it is, since the substring stops at its
// end.
bool is_mailto(std::string_view target) { return util::ascii_equal_ignoring_case(target.substr(0, 7), "mailto:"); }

NewWindowDecision decide_new_window(const server::Url& server, std::string_view target, std::string_view frame_name) {
  if (is_mailto(target)) return NewWindowDecision{false, {}, true};
  // For this frame name the app origin is not considered: a link that is not http or https yields
  // the default decision.
  if (frame_name == file_link_target) {
    const std::optional<server::Url> link = server::parse_url(target);
    if (!link || (link->scheme != "http" && link->scheme != "https")) return {};
    return NewWindowDecision{false, {}, false, server::serialize_url(*link)};
  }
  const std::optional<std::string> path = app_path(target);
  if (!path) return NewWindowDecision{false, std::string(target)};
  if (path->size() >= 8 && path->starts_with("/window/")) return NewWindowDecision{true, {}};
  const std::optional<std::string> query = query_of(target);
  // The path starts with "/" here, so it can follow the origin directly. "/a?x=1#b" keeps its
  // query but loses the fragment.
  const std::optional<server::Url> on_server =
      server::parse_url(server::url_origin(server) + *path + (query ? "?" + *query : std::string()));
  return NewWindowDecision{false, on_server ? server::serialize_url(*on_server) : std::string()};
}

}  // namespace navigation
