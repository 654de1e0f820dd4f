// The OAuth sign-in against the stand-in's provider (authorize with the PKCE
// check, token, refresh), with a test browser that follows the authorize
// address to the loopback listener, sending an icon request first.
#include "providers/oauth/oauth.hpp"
#include "providers/oauth/redirect.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "providers/account/account.hpp"
#include "offline/accounts.hpp"
#include "util/time.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/smtp_peer.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/store_fixture.hpp"

namespace {

using test_support::HttpRequest;

// Each test passes the function from browser() to oauth_sign_in, which calls it with the authorize
// address. That function only starts a thread and returns, so the sign-in can go on to serve its
// loopback listener while the thread asks the provider and follows the redirect back to it. The
// provider is shared by the whole suite; threads and the page shown belong to one test.
class OAuthPeer : public test_support::StoreTest {
 protected:
  // One provider serves every test of the suite, so its log holds requests of earlier steps until
  // a test calls reset().
  static void SetUpTestSuite() { stand_in_ = new test_support::TrustedStandIn(); }
  static void TearDownTestSuite() { delete stand_in_; }
  // The threads use members of this object, so they must end before it goes away, and destroying a
  // joinable std::thread would terminate the process. Tests that join by themselves clear the
  // vector, because a thread cannot be joined twice.
  void TearDown() override {
    for (std::thread& browser : browsers_) browser.join();
    StoreTest::TearDown();
  }

  static providers::oauth::OAuthProvider provider() {
    return {"microsoft",
            stand_in_->url("/oauth/authorize"),
            stand_in_->url("/oauth/token"),
            "offline_access openid",
            "localhost",
            "test-client",
            std::nullopt};
  }

  // A browser that asks the provider, lets `change` alter the redirect
  // address (and the authorize address before), sends an icon request and
  // then the redirect; what the listener answered lands in `page_`.
  std::function<void(const std::string&)> browser(std::function<std::string(std::string)> change_authorize = {},
                                                  std::function<std::string(std::string)> change_redirect = {}) {
    // The address and both changes are captured by value, since the thread may still run after
    // this call has returned.
    return [this, change_authorize, change_redirect](const std::string& url) {
      opened_ = url;
      browsers_.emplace_back([this, url, change_authorize, change_redirect] {
        HttpRequest ask;
        // An empty std::function counts as false, so the default arguments leave both addresses
        // unchanged.
        ask.url = change_authorize ? change_authorize(url) : url;
        ask.ca_file = stand_in_->ca_file();
        test_support::HttpClient client;
        const auto answer = client.request(ask);
        // The redirect is read from the answer's header instead of being followed, which leaves
        // room to alter it first. Without the header the address is empty.
        std::string location = answer.header("location").value_or("");
        if (change_redirect) location = change_redirect(location);
        const std::string origin = location.substr(0, location.find('?'));
        test_support::HttpClient loopback;
        HttpRequest icon;
        icon.url = origin + "/favicon.ico";
        // The listener leaves this request without an answer, so the short timeout is what lets
        // the thread move on to the real redirect.
        icon.timeout = std::chrono::milliseconds(300);
        (void)loopback.request(icon);  // never answered
        HttpRequest redirect;
        redirect.url = location;
        const auto shown = test_support::HttpClient().request(redirect);
        // Guards the write from the browser thread. The tests read the page only after joining,
        // which orders the two accesses by itself.
        const std::lock_guard<std::mutex> guard(lock_);
        page_ = shown.body;
      });
    };
  }

  static test_support::TrustedStandIn* stand_in_;
  std::vector<std::thread> browsers_;
  std::string opened_;
  std::mutex lock_;
  std::string page_;
};
test_support::TrustedStandIn* OAuthPeer::stand_in_ = nullptr;

TEST_F(OAuthPeer, SignInGivesAddressAndTokens) {
  // The moment of issue is unknown, so it is bracketed by two clock readings. If the sign-in
  // starts at 1000 and is over by 1002, `expires` must lie between 4539 and 4541.
  const std::int64_t before = util::unix_now();
  auto signed_in = providers::oauth::oauth_sign_in(provider(), "offline_access openid", browser());
  ASSERT_TRUE(signed_in.ok()) << signed_in.failure();
  EXPECT_EQ(signed_in.value().email, "anna@example.org");
  EXPECT_EQ(signed_in.value().tokens.access.rfind("zugang-", 0), 0u);
  EXPECT_EQ(signed_in.value().tokens.refresh.rfind("erneuern-", 0), 0u);
  EXPECT_GE(signed_in.value().tokens.expires, before + 3539);
  EXPECT_LE(signed_in.value().tokens.expires, util::unix_now() + 3539);
  // The redirect address is percent-encoded inside the query. The check stops after the colon
  // because the listener's port differs from run to run.
  EXPECT_NE(opened_.find("&redirect_uri=http%3A%2F%2Flocalhost%3A"), std::string::npos);
  // The sign-in can return before the browser has stored the answer, so the join must come before
  // `page_` is read. Clearing keeps TearDown from joining again.
  for (std::thread& b : browsers_) b.join();
  browsers_.clear();
  EXPECT_EQ(page_, std::string(providers::oauth::finished_page()));
}

TEST_F(OAuthPeer, FailuresByTable) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> change_authorize;
    std::function<std::string(std::string)> change_redirect;
    std::string failure;
  };
  // Changes the first match only and returns the text as it was when nothing matches. A case whose
  // pattern is missing would then sign in normally and fail at the ASSERT_FALSE below.
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // Each row spoils one step. The state row swaps the first character after `state=` for a
  // different one, keeping the length. The consent row turns `code=c` into
  // `error=access_denied&code=c`, so error and code arrive together and the error must win. The
  // challenge row puts an X before the challenge, which the provider can notice only when the
  // verifier arrives with the token request.
  const Case cases[] = {
      {"state off by one character",
       {},
       [](std::string location) {
         const auto at = location.find("state=") + 6;
         location[at] = location[at] == 'A' ? 'B' : 'A';
         return location;
       },
       "state"},
      {"consent refused",
       {},
       [&](std::string location) { return replace(location, "code=", "error=access_denied&code="); },
       "access_denied"},
      {"challenge that does not fit the verifier",
       [&](std::string url) { return replace(url, "code_challenge=", "code_challenge=X"); },
       {},
       "invalid_grant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the page from the row before could satisfy the check at the end of this one.
    page_.clear();
    auto signed_in =
        providers::oauth::oauth_sign_in(provider(), "openid", browser(c.change_authorize, c.change_redirect));
    ASSERT_FALSE(signed_in.ok());
    EXPECT_EQ(signed_in.failure(), c.failure);
    for (std::thread& b : browsers_) b.join();
    browsers_.clear();
    // The page goes out before the query is looked at.
    EXPECT_EQ(page_, std::string(providers::oauth::finished_page()));
  }
}

// The browser function does nothing, so no request reaches the listener and the 500 ms limit ends
// the wait. No thread is started either.
TEST_F(OAuthPeer, NoRedirectEndsWithTimeout) {
  auto signed_in = providers::oauth::oauth_sign_in(
      provider(), "openid", [](const std::string&) {}, std::chrono::milliseconds(500));
  ASSERT_FALSE(signed_in.ok());
  EXPECT_EQ(signed_in.failure(), "timeout");
}

TEST_F(OAuthPeer, RefreshAtExpiresKeepsTheRefreshTokenAndStores) {
  // oauth_refresh takes no provider argument, so the provider has to be registered first. The list
  // outlives the test, which is why it is emptied at the end.
  providers::oauth::replace_oauth_providers({provider()});
  auto signed_in = providers::oauth::oauth_sign_in(provider(), "openid", browser());
  ASSERT_TRUE(signed_in.ok()) << signed_in.failure();
  offline::rekey_store(*store_, "geraet");
  auto account = providers::account::build_ext_account(
                     nlohmann::json{{"kind", "microsoft"}, {"email", signed_in.value().email}}, "ext:1")
                     .value();
  // The JSON above carries only kind and address; the tokens are added before the account is
  // stored.
  account.oauth = signed_in.value().tokens;
  providers::account::store_ext_account(*store_, account);
  // Copied because the refresh overwrites the account's tokens. The time is passed to
  // oauth_refresh as an argument, so the test crosses the expiry without waiting.
  const std::int64_t expires = account.oauth->expires;

  // One second before: the stored token, no request.
  stand_in_->reset();
  auto early = providers::oauth::oauth_refresh(*store_, account, expires - 1);
  ASSERT_TRUE(early.ok());
  EXPECT_EQ(*early.value(), signed_in.value().tokens.access);
  EXPECT_TRUE(stand_in_->log().empty());

  // At expires: renewed, the old refresh token kept, the account stored.
  auto renewed = providers::oauth::oauth_refresh(*store_, account, expires);
  ASSERT_TRUE(renewed.ok()) << renewed.failure();
  EXPECT_NE(*renewed.value(), signed_in.value().tokens.access);
  EXPECT_EQ(account.oauth->refresh, signed_in.value().tokens.refresh);
  // The new expiry counts from the time passed in, not from the system clock.
  EXPECT_EQ(account.oauth->expires, expires + 3539);
  // The refresh changes both the account it is given and the stored one, and the two must agree.
  EXPECT_EQ(providers::account::find_ext_account(*store_, "ext:1")->oauth, account.oauth);

  // A refused refresh leaves the stored account as it was.
  providers::account::Account revoked = account;
  revoked.oauth->refresh = "widerrufen";
  auto refused = providers::oauth::oauth_refresh(*store_, revoked, revoked.oauth->expires);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure(), "invalid_grant");
  EXPECT_EQ(providers::account::find_ext_account(*store_, "ext:1")->oauth, account.oauth);

  // Without tokens nothing is asked.
  providers::account::Account plain = account;
  plain.oauth.reset();
  stand_in_->reset();
  auto none = providers::oauth::oauth_refresh(*store_, plain, expires);
  // An account without tokens is a success with an empty optional, which callers can tell apart
  // from a failed refresh.
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
  EXPECT_TRUE(stand_in_->log().empty());
  providers::oauth::replace_oauth_providers({});
}

// The tokens of a sign-in open a mailbox whose servers check them at the
// provider: Dovecot posts the token to the provider's introspection, the
// SMTP peer knows it. A token the provider never gave is refused, and a
// renewed one opens the mailbox as well.
TEST_F(OAuthPeer, TheTokensOfASignInOpenAMailboxThatAsksTheProvider) {
  const std::string user = "anna@example.org";
  const std::filesystem::path peers = dir_ / "peers";
  // The mailbox servers get a CA of their own, apart from the one behind the provider's
  // certificate.
  ASSERT_TRUE(test_support::make_certificate(peers / "ca", "DNS:quelmar-test-ca"));
  const test_support::Signer signer{peers / "ca" / "cert.pem", peers / "ca" / "key.pem"};
  ASSERT_TRUE(test_support::make_certificate(peers / "smtp", "IP:127.0.0.1,DNS:localhost", signer));
  // The program trusts the provider and the mailbox's servers.
  const std::string trusted_before = std::getenv("SSL_CERT_FILE") != nullptr ? std::getenv("SSL_CERT_FILE") : "";
  {
    // SSL_CERT_FILE names a single file, so both CA certificates are joined into one bundle. The
    // inner block closes the stream, and so flushes it, before the path is put to use.
    std::ofstream bundle(peers / "trusted.pem");
    bundle << std::ifstream(stand_in_->ca_file()).rdbuf() << std::ifstream(signer.cert).rdbuf();
  }
  ::setenv("SSL_CERT_FILE", (peers / "trusted.pem").c_str(), 1);

  test_support::DovecotOptions options;
  // The user needs an entry with a password, but the checks below hand over a token instead.
  options.users = {{user, "nie-benutzt"}};
  options.signer = signer;
  // Dovecot asks the provider about each token over TLS, so it needs the provider's CA besides the
  // address.
  options.oauth2_introspection_url = stand_in_->url("/oauth/introspect");
  options.oauth2_ca_file = stand_in_->ca_file();
  const test_support::Dovecot dovecot(options);
  ASSERT_TRUE(dovecot.running()) << dovecot.log();

  providers::oauth::replace_oauth_providers({provider()});
  auto signed_in = providers::oauth::oauth_sign_in(provider(), "openid", browser());
  ASSERT_TRUE(signed_in.ok()) << signed_in.failure();
  // Kept apart because the refresh later replaces the tokens in `account`.
  const std::string token = signed_in.value().tokens.access;

  // Filled in by hand, since hosts and ports must point at the local peers started by this test.
  providers::account::Account account;
  account.id = "ext:1";
  account.kind = "microsoft";
  account.email = account.login = signed_in.value().email;
  account.oauth = signed_in.value().tokens;
  account.imap_host = account.smtp_host = "127.0.0.1";
  account.imap_port = static_cast<std::uint16_t>(dovecot.plain_port());
  account.imap_security = account.smtp_security = providers::account::Security::starttls;
  {
    // This peer accepts only the pairs it is given when it is built, unlike Dovecot, which asks
    // the provider.
    const test_support::SmtpPeer smtp(peers / "smtp", {}, {{user, token}});
    ASSERT_TRUE(smtp.running());
    account.smtp_port = static_cast<std::uint16_t>(smtp.starttls_port());
    EXPECT_EQ(providers::account::check_ext_account(account, token), providers::account::TestOutcome::ok)
        << dovecot.log();
    // The same account and servers as in the check above; only the token differs, so the refusal
    // is due to the token alone.
    EXPECT_EQ(providers::account::check_ext_account(account, "nie-ausgegeben"),
              providers::account::TestOutcome::refused)
        << dovecot.log();
  }

  offline::rekey_store(*store_, "geraet");
  providers::account::store_ext_account(*store_, account);
  // Passing the expiry itself as the current time forces a renewal at once.
  auto renewed = providers::oauth::oauth_refresh(*store_, account, account.oauth->expires);
  ASSERT_TRUE(renewed.ok()) << renewed.failure();
  ASSERT_TRUE(renewed.value().has_value());
  EXPECT_NE(*renewed.value(), token);
  {
    // The renewed token is unknown to the first SMTP peer, so a new one is built with it and the
    // account takes over its port. Dovecot runs on unchanged, as it learns of the new token from
    // the provider.
    const test_support::SmtpPeer smtp(peers / "smtp", {}, {{user, *renewed.value()}});
    ASSERT_TRUE(smtp.running());
    account.smtp_port = static_cast<std::uint16_t>(smtp.starttls_port());
    EXPECT_EQ(providers::account::check_ext_account(account, *renewed.value()), providers::account::TestOutcome::ok)
        << dovecot.log();
  }
  providers::oauth::replace_oauth_providers({});
  ::setenv("SSL_CERT_FILE", trusted_before.c_str(), 1);
}

}  // namespace
