// Server addresses: normal forms, resolution of request paths, labels.
#include "server/address.hpp"

#include <gtest/gtest.h>

namespace {

std::string normal(std::string_view text) {
  const auto url = server::normalize_server_url(text);
  return url ? server::url_text(*url) : "<none>";
}

TEST(ServerAddress, NormalFormsOfTypedAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"mail.example.org", "https://mail.example.org/"},
      {"  Mail.Example.ORG  ", "https://mail.example.org/"},
      {"https://mail.example.org", "https://mail.example.org/"},
      {"https://mail.example.org:443/", "https://mail.example.org/"},
      {"HTTPS://mail.example.org:8443/", "https://mail.example.org:8443/"},
      {"127.0.0.1:8443", "https://127.0.0.1:8443/"},
      {"https://[::1]:9000/", "https://[::1]:9000/"},
      {"", "<none>"},
      {"   ", "<none>"},
      {"http://mail.example.org/", "<none>"},
      {"https://anna:pw@mail.example.org/", "<none>"},
      {"https://mail.example.org/mail", "<none>"},
      {"https://mail.example.org/?x=1", "<none>"},
      {"https://mail.example.org/#top", "<none>"},
      {"localhost", "<none>"},
      {"intranet", "<none>"},
      {"mail.example.org.", "<none>"},
      {"quelmar-app-ui.example.org", "<none>"},
      {"mail.example.org:99999", "<none>"},
      {"1.2.3", "https://1.2.0.3/"},  // a short IPv4 form, read as a URL parser reads it
      {"m\xc3\xa4il.example.org", "https://xn--mil-qla.example.org/"},
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(normal(typed), expected);
  }
}

TEST(ServerAddress, LabelsAndTheDefaultServer) {
  EXPECT_EQ(server::server_label(*server::normalize_server_url("mail.example.org:8443")), "mail.example.org:8443");
  EXPECT_EQ(server::server_label(*server::normalize_server_url("https://mail.example.org:443")), "mail.example.org");
  EXPECT_TRUE(server::is_default_server(server::default_server()));
  EXPECT_EQ(server::default_server().path, "/");
  EXPECT_FALSE(server::is_default_server(*server::normalize_server_url("mail.example.org")));
}

TEST(ServerAddress, RequestPathsResolveOnTheServerOnly) {
  const auto base = *server::parse_https_url("https://mail.example.org:8443/");
  const std::pair<const char*, const char*> cases[] = {
      {"/api/jmap", "https://mail.example.org:8443/api/jmap"},
      {"/api/jmap?x=1&y=a b", "https://mail.example.org:8443/api/jmap?x=1&y=a%20b"},
      {"/api/../../etc/passwd", "https://mail.example.org:8443/etc/passwd"},
      {"/api/%2e%2e/x", "https://mail.example.org:8443/x"},
      {"/api/x#frag", "https://mail.example.org:8443/api/x"},
      {"api/x", "https://mail.example.org:8443/api/x"},
      {"/api\\blob\\1", "https://mail.example.org:8443/api/blob/1"},
      {"https://MAIL.example.org:8443/api/x", "https://mail.example.org:8443/api/x"},
      {"/api/\x01<x>", "https://mail.example.org:8443/api/%01%3Cx%3E"},
      {"//evil.example/x", "<refused>"},
      {"/\\evil.example/x", "<refused>"},
      {"https://mail.example.org/api/x", "<refused>"},  // another port
      {"https://evil.example/", "<refused>"},
      {"ftp://mail.example.org:8443/", "<refused>"},
      {"//anna@mail.example.org:8443/", "<refused>"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    const auto resolved = server::resolve_on_server(base, path);
    EXPECT_EQ(resolved ? server::url_text(resolved.value()) : "<refused>", expected);
  }
}

}  // namespace
