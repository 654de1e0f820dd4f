// Server addresses: typed addresses, labels, mail domains, discovery answers
// and the JSON objects of the server commands.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/address.hpp"
#include "util/json.hpp"

namespace {

std::optional<std::string> normalized(std::string_view text) {
  std::optional<server::Url> url = server::normalize_server_url(text);
  if (!url) return std::nullopt;
  return server::server_address_text(*url);
}

TEST(NormalizeServerUrl, AcceptsAndCanonicalises) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mail.example.org", "https://mail.example.org/"},
      {"  mail.example.org \t", "https://mail.example.org/"},
      {"\u3000mail.example.org\u00a0", "https://mail.example.org/"},  // Unicode white space
      {"Mail.EXAMPLE.org", "https://mail.example.org/"},
      {"https://mail.example.org:8443", "https://mail.example.org:8443/"},
      {"https://mail.example.org:443/", "https://mail.example.org/"},
      {"mail.example.org:0443", "https://mail.example.org/"},
      {"192.168.1.20", "https://192.168.1.20/"},
      {"https://[2001:DB8::1]:8443/", "https://[2001:db8::1]:8443/"},
      {"Bücher.example", "https://xn--bcher-kva.example/"},
      {"https://mail.example.org/a/..", "https://mail.example.org/"},
      {"x.quelmar-app-ui.example", "https://x.quelmar-app-ui.example/"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalized(input), expected) << input;
}

TEST(NormalizeServerUrl, Refuses) {
  const std::vector<std::string> refused = {
      "",
      "   ",
      "http://mail.example.org/",
      "ftp://mail.example.org/",
      "https://anna@mail.example.org/",
      "https://anna:geheim@mail.example.org/",
      "https://mail.example.org/webmail",
      "https://mail.example.org/?",
      "https://mail.example.org/?a=1",
      "https://mail.example.org/#start",
      "localhost",
      "https://localhost:8443/",
      "intranet",
      "mail.example.org.",
      "quelmar-app-ui.example.com",
      "https://QUELMAR-APP-UI.example.com/",
      "https://mail.example.org:70000/",
      "https://exa mple.org/",
  };
  for (const std::string& input : refused) EXPECT_EQ(normalized(input), std::nullopt) << input;
}

TEST(ServerLabel, HostAndExplicitPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://mail.example.org:8443/", "mail.example.org:8443"},
      {"https://mail.example.org/", "mail.example.org"},
      {"https://mail.example.org:443/", "mail.example.org"},
      {"https://[::1]:8443/", "[::1]:8443"},
  };
  for (const auto& [input, label] : cases) {
    std::optional<server::Url> url = server::normalize_server_url(input);
    if (!url) url = server::parse_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(server::server_label(*url), label) << input;
  }
}

TEST(MailDomain, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"anna@example.org", "example.org"},
      {"  anna@Example.ORG  ", "example.org"},
      {"anna@example.org.", "example.org"},
      {"an@na@example.org", "example.org"},
      {"anna@Bücher.example", "xn--bcher-kva.example"},
      {"anna.example.org", std::nullopt},
      {"@example.org", std::nullopt},
      {"an na@example.org", std::nullopt},
      {"an\u00a0na@example.org", std::nullopt},
      {"anna@example.org:993", std::nullopt},
      {"anna@192.168.1.1", std::nullopt},
      {"anna@[::1]", std::nullopt},
      {"anna@localhost", std::nullopt},
      {"anna@example..org", std::nullopt},
      {"anna@", std::nullopt},
      {"anna@.", std::nullopt},
      {"anna@exa/mple.org", std::nullopt},
  };
  for (const auto& [input, domain] : cases) EXPECT_EQ(server::mail_domain(input), domain) << input;
}

TEST(DiscoverResult, Table) {
  using O = server::DiscoveryOutcome;
  const std::vector<std::tuple<std::uint16_t, std::string, O>> cases = {
      {200, R"({"found":true,"server":"https://mail.example.org/"})", O::found},
      {200, R"({"found":false})", O::not_found},
      {429, R"({"found":true})", O::rate_limited},
      {500, R"({"found":true})", O::failed},
      {200, R"({"found":"true"})", O::failed},
      {200, R"({"server":"x"})", O::failed},
      {200, "<html></html>", O::failed},
      {200, "", O::failed},
  };
  for (const auto& [status, body, outcome] : cases) {
    EXPECT_EQ(
        server::discover_result(status, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())),
        outcome)
        << status << " " << body;
  }
}

TEST(DefaultServer, IsAServerUrlAndComparesByOrigin) {
  const server::Url& fixed = server::default_server();
  EXPECT_EQ(server::normalize_server_url(server::server_address_text(fixed)).has_value(), true);
  EXPECT_TRUE(server::is_default_server(fixed));
  server::Url explicit_port = fixed;
  explicit_port.port = 8443;
  EXPECT_FALSE(server::is_default_server(explicit_port));
  EXPECT_FALSE(server::is_default_server(*server::normalize_server_url("mail.example.org")));
}

TEST(DiscoverServer, JoinsThePathAndFormEncodesTheDomain) {
  const server::Url base = *server::parse_url("https://discovery.example:8443/");
  EXPECT_EQ(server::serialize_url(*server::discover_server_on(base, "xn--bcher-kva.example")),
            "https://discovery.example:8443/api/app/discover?domain=xn--bcher-kva.example");
  EXPECT_EQ(server::serialize_url(*server::discover_server_on(base, "a b&c=d")),
            "https://discovery.example:8443/api/app/discover?domain=a+b%26c%3Dd");
  EXPECT_EQ(server::serialize_url(*server::discover_server("example.org")),
            server::url_origin(server::default_server()) + "/api/app/discover?domain=example.org");
}

TEST(ServerJson, ObjectsInKeyOrder) {
  const server::Url url = *server::normalize_server_url("mail.example.org:8443");
  EXPECT_EQ(
      util::write_json(server::found_server_json(url)),
      R"({"cloud":false,"host":"mail.example.org:8443","server":"https://mail.example.org:8443/","status":"found"})");
  EXPECT_EQ(util::write_json(server::check_server_json(url, server::CheckOutcome::ok)),
            util::write_json(server::found_server_json(url)));
  EXPECT_EQ(util::write_json(server::check_server_json(url, server::CheckOutcome::too_old)),
            R"({"host":"mail.example.org:8443","status":"too_old"})");
  EXPECT_EQ(util::write_json(server::check_server_json(url, server::CheckOutcome::certificate)),
            R"({"host":"mail.example.org:8443","status":"certificate"})");
  EXPECT_EQ(util::write_json(server::check_server_json(url, server::CheckOutcome::unreachable)),
            R"({"host":"mail.example.org:8443","status":"unreachable"})");
  EXPECT_EQ(server::found_server_json(server::default_server())["cloud"], true);
}

}  // namespace
