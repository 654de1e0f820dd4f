// The pure parts of the OAuth sign-in by table: the redirect's request line,
// the redirect address, PKCE, the token answer and the id token; and the
// loopback listeners.
#include "providers/oauth/oauth.hpp"
#include "providers/oauth/redirect.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "util/base64.hpp"

namespace {

using nlohmann::json;

// Each row is read against the expected state S1. A state of S2 gives the failure "state" although
// a code stands beside it, so a code counts only once the state has matched.
TEST(OAuthRedirect, RequestLineByTable) {
  struct Case {
    const char* line;
    // True also for xstate=S1 and for text that is no request line, so it does not mean that the
    // state matched; that shows only in the code or the failure.
    bool carries_state;
    const char* code;     // set: the code
    const char* failure;  // else the failure
  };
  // The code is percent-decoded (c%2B1 becomes c+1), the first of two state values counts, and an
  // error outranks a code in the same line.
  const Case cases[] = {
      {"GET /favicon.ico HTTP/1.1", false, nullptr, nullptr},
      {"GET /?state=S1&code=c%2B1 HTTP/1.1", true, "c+1", nullptr},
      {"GET /?code=c&state=S1&state=S2 HTTP/1.1", true, "c", nullptr},
      {"GET /?state=S2&code=c HTTP/1.1", true, nullptr, "state"},
      {"GET /?code=c&xstate=S1 HTTP/1.1", true, nullptr, "state"},
      {"GET /?state=S1&error=access_denied&code=c HTTP/1.1", true, nullptr, "access_denied"},
      {"GET /?state=S1 HTTP/1.1", true, nullptr, "code"},
      {"state=S1", true, nullptr, "unverstaendlich"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const providers::oauth::RedirectLine read = providers::oauth::read_redirect_line(c.line, "S1");
    EXPECT_EQ(read.carries_state, c.carries_state);
    // Such a row sets neither a code nor a failure, so there is nothing further to compare.
    if (!c.carries_state) continue;
    if (c.code != nullptr) {
      ASSERT_TRUE(read.code.ok()) << read.code.failure();
      EXPECT_EQ(read.code.value(), c.code);
    } else {
      ASSERT_FALSE(read.code.ok());
      EXPECT_EQ(read.code.failure(), c.failure);
    }
  }
}

TEST(OAuthRedirect, AddressAndPage) {
  EXPECT_EQ(providers::oauth::redirect_uri("localhost", 4711), "http://localhost:4711");
  EXPECT_EQ(providers::oauth::redirect_uri("127.0.0.1", 4711), "http://127.0.0.1:4711/");
  // The same number stands in the Content-Length below; a change to the page's text has to change
  // both.
  EXPECT_EQ(providers::oauth::finished_page().size(), 264u);
  // rfind with position 0 tries only the very start, so this is a prefix check: the headers, the
  // blank line and the page's first tag, in this order.
  EXPECT_EQ(providers::oauth::finished_answer().rfind(
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                "Content-Length: 264\r\n\r\n<!doctype html>",
                0),
            0u);
}

TEST(OAuthPkce, Rfc7636VectorAndRandomTokens) {
  EXPECT_EQ(providers::oauth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // 43 characters are what 32 bytes give in base64url without padding: 30 bytes make 40
  // characters, the last two make 3.
  const std::string a = providers::oauth::random_token();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, providers::oauth::random_token());
  EXPECT_TRUE(util::decode_base64url(a).has_value());
}

TEST(OAuthPkce, AuthorizePairsInOrder) {
  // The fields are filled by position, so a reordered struct would put these texts in the wrong
  // places. The scope "s" must not show up in the address, because the call passes its own.
  providers::oauth::OAuthProvider provider{
      "microsoft", "https://login.example/authorize", "https://login.example/token", "s", "localhost", "id-1",
      std::nullopt};
  // The whole address is compared, so the order of the pairs is fixed too. In the values a blank
  // becomes "+", while ":" and "/" are percent-encoded.
  EXPECT_EQ(providers::oauth::authorize_url(provider, "http://localhost:5", "offline_access openid", "st", "ch"),
            "https://login.example/authorize?client_id=id-1&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A5"
            "&scope=offline_access+openid&state=st&code_challenge=ch&code_challenge_method=S256&access_type=offline"
            "&prompt=consent");
}

TEST(OAuthTokens, FromAnswerByTable) {
  // A fixed clock makes the expiry exact. It lies 60 seconds before the announced end: 3599 gives
  // now + 3539, and 100 gives now + 40.
  constexpr std::int64_t now = 1'000'000;
  struct Case {
    const char* name;
    json answer;
    std::optional<std::string> previous;
    // Empty when tokens are expected; otherwise the name of the field that is missing or of the
    // wrong type.
    std::string failure;
    providers::account::Tokens tokens;
  };
  // Without a whole-number expires_in, 3600 seconds are assumed, hence now + 3540; 10.5 is not
  // rounded but treated as absent. The previous refresh token fills in for a missing one, yet it
  // never makes up for a missing access token.
  const Case cases[] = {
      {"whole answer",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 3599}},
       std::nullopt,
       "",
       {"a", "r", now + 3539}},
      {"without expires_in", {{"access_token", "a"}, {"refresh_token", "r"}}, std::nullopt, "", {"a", "r", now + 3540}},
      {"fractional expires_in",
       {{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 10.5}},
       std::nullopt,
       "",
       {"a", "r", now + 3540}},
      {"refresh kept", {{"access_token", "a"}, {"expires_in", 100}}, "alt", "", {"a", "alt", now + 40}},
      {"no refresh at all", {{"access_token", "a"}}, std::nullopt, "refresh_token", {}},
      {"no access token", {{"refresh_token", "r"}}, "alt", "access_token", {}},
      {"access token no text", {{"access_token", 5}, {"refresh_token", "r"}}, std::nullopt, "access_token", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tokens = providers::oauth::tokens_from_response(c.answer, c.previous, now);
    if (c.failure.empty()) {
      ASSERT_TRUE(tokens.ok()) << tokens.failure();
      EXPECT_EQ(tokens.value(), c.tokens);
    } else {
      ASSERT_FALSE(tokens.ok());
      EXPECT_EQ(tokens.failure(), c.failure);
    }
  }
}

// Builds the three dot-separated parts of an id token around the payload. The first and last are
// fixed text, so this serves only readers that take the payload without verifying a signature.
std::string id_token(const json& payload) {
  const std::string text = payload.dump();
  return "eyJhbGciOiJub25lIn0." +
         util::encode_base64url(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) + ".sig";
}

// The email claim wins over preferred_username, which is used when email is absent. A number as
// email, no dots, or a middle part that is not base64url all give no address instead of an error.
TEST(OAuthTokens, IdTokenAddressByTable) {
  EXPECT_EQ(providers::oauth::id_token_email(id_token({{"email", "a@b"}, {"preferred_username", "x"}})), "a@b");
  EXPECT_EQ(providers::oauth::id_token_email(id_token({{"preferred_username", "u@b"}})), "u@b");
  EXPECT_EQ(providers::oauth::id_token_email(id_token({{"email", 5}})), std::nullopt);
  EXPECT_EQ(providers::oauth::id_token_email(id_token({{"name", "A"}})), std::nullopt);
  EXPECT_EQ(providers::oauth::id_token_email("no-dots"), std::nullopt);
  EXPECT_EQ(providers::oauth::id_token_email("a.!!!.c"), std::nullopt);
}

TEST(OAuthLoopback, LocalhostListensOnBothLoopbacksWithOnePort) {
  auto google = providers::oauth::bind_loopback("127.0.0.1");
  ASSERT_TRUE(google.ok()) << google.failure();
  EXPECT_EQ(google.value().listeners.size(), 1u);
  auto microsoft = providers::oauth::bind_loopback("localhost");
  ASSERT_TRUE(microsoft.ok()) << microsoft.failure();
  // At least one, not exactly two, so the test also passes where only one of the loopbacks can be
  // bound.
  ASSERT_GE(microsoft.value().listeners.size(), 1u);
  for (const util::Descriptor& listener : microsoft.value().listeners) {
    // Large enough for an IPv4 or an IPv6 address; the family is known only after getsockname has
    // filled it in.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    // The port is stored in network byte order, in a struct that depends on the family.
    const std::uint16_t port = address.ss_family == AF_INET
                                   ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    // The redirect address names a single port, so it has to hold for whichever loopback the
    // browser picks for localhost.
    EXPECT_EQ(port, microsoft.value().port);
  }
}

TEST(OAuthProviders, GoogleHasNoClientIdMicrosoftHasOne) {
  const auto google = providers::oauth::oauth_provider("google");
  ASSERT_TRUE(google);
  EXPECT_FALSE(google->client_id);
  EXPECT_EQ(google->loopback_host, "127.0.0.1");
  const auto microsoft = providers::oauth::oauth_provider("microsoft");
  ASSERT_TRUE(microsoft);
  EXPECT_TRUE(microsoft->client_id);
  EXPECT_EQ(microsoft->loopback_host, "localhost");
  EXPECT_TRUE(microsoft->scope.ends_with("IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send"));
  EXPECT_FALSE(providers::oauth::oauth_provider("gmx"));
  // Without a client id the sign-in is refused with a text of its own; the callback does nothing,
  // as no sign-in is to take place.
  auto refused = providers::oauth::oauth_sign_in(*google, google->scope, [](const std::string&) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure(), "nicht eingerichtet");
}

}  // namespace
