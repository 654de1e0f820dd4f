/*
 * Signs a mailbox in through the user's browser and later renews its access token. oauth_sign_in
 * binds the loopback listeners, opens the authorize address, waits for the code and exchanges it;
 * oauth_refresh goes to the token endpoint only once the stored token has run out. Both send their
 * form through oauth_token_request and read the answer with tokens_from_response, so expiry and
 * refresh token follow the same rules. The only state shared between calls is the replaceable
 * provider table, guarded by providers_lock.
 */
#include "providers/oauth/oauth.hpp"

#include <openssl/sha.h>

#include <array>
#include <future>
#include <memory>
#include <limits>
#include <mutex>

#include "net/http.hpp"
#include "providers/oauth/provider_config.hpp"
#include "providers/oauth/redirect.hpp"
#include "runtime/runtime.hpp"
#include "server/url.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace providers::oauth {
namespace {

std::vector<OAuthProvider> configured_providers() {
  const auto optional_text = [](const char* text) {
    // An empty configured id becomes nullopt, because oauth_sign_in and oauth_token_request test
    // for a missing id, not for an empty one.
    return text[0] == '\0' ? std::nullopt : std::optional<std::string>(text);
  };
  // Put directly in front of each permission name with nothing between, so the configured value
  // has to bring its own separator.
  const std::string resource = config::microsoft_resource;
  return {
      OAuthProvider{"google", config::google_authorize, config::google_token,
                    std::string("openid email ") + config::google_mail_scope, "127.0.0.1",
                    optional_text(config::google_client_id), std::nullopt},
      OAuthProvider{"microsoft", config::microsoft_authorize, config::microsoft_token,
                    "offline_access openid email " + resource + "IMAP.AccessAsUser.All " + resource + "SMTP.Send",
                    "localhost", optional_text(config::microsoft_client_id), std::nullopt, config::microsoft_graph,
                    config::microsoft_graph_resource},
  };
}

std::mutex providers_lock;
// Hands out a reference to the one table, so a caller holds providers_lock for as long as it uses
// it.
std::vector<OAuthProvider>& replaced_providers() {
  static std::vector<OAuthProvider> providers;
  return providers;
}

std::string form_encode_pairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair of two empty texts leaves "=", so a non-empty out means that a pair came before.
    // The pairs a, 1 and b, 2 give a=1&b=2.
    if (!out.empty()) out += '&';
    out += server::form_encode(name) + "=" + server::form_encode(value);
  }
  return out;
}

// Time limits of every token request.
const ::net::Settings token_limits{std::chrono::seconds(10), std::chrono::seconds(30)};

}  // namespace

std::optional<OAuthProvider> oauth_provider(std::string_view kind) {
  std::vector<OAuthProvider> providers;
  {
    // The table is copied under the lock and searched outside it. The copy belongs to this call,
    // so the match can be moved out without touching the shared table.
    const std::lock_guard<std::mutex> guard(providers_lock);
    providers = replaced_providers();
  }
  if (providers.empty()) providers = configured_providers();
  for (OAuthProvider& provider : providers) {
    if (provider.kind == kind) return std::move(provider);
  }
  return std::nullopt;
}

void replace_oauth_providers(std::vector<OAuthProvider> providers) {
  const std::lock_guard<std::mutex> guard(providers_lock);
  replaced_providers() = std::move(providers);
}

// Serves as both PKCE verifier and state. With fewer than 32 bytes the text would fall below the
// 43 characters PKCE asks of a verifier.
std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  util::fill_random(bytes);
  return util::encode_base64url(bytes);
}

// Hashes the characters of the verifier as they are later sent in code_verifier, not the random
// bytes behind them; the provider repeats this hash on the text it receives.
std::string code_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return util::encode_base64url(digest);
}

std::string authorize_url(const OAuthProvider& provider, std::string_view redirect, std::string_view scope,
                          std::string_view state, std::string_view challenge) {
  // The endpoint must not carry a query of its own, since "?" is always added. access_type and
  // prompt ask Google for a refresh token, without which a first sign-in fails in
  // tokens_from_response.
  return provider.authorize + "?" +
         form_encode_pairs({{"client_id", provider.client_id.value_or("")},
                            {"response_type", "code"},
                            {"redirect_uri", std::string(redirect)},
                            {"scope", std::string(scope)},
                            {"state", std::string(state)},
                            {"code_challenge", std::string(challenge)},
                            {"code_challenge_method", "S256"},
                            {"access_type", "offline"},
                            {"prompt", "consent"}});
}

util::Result<nlohmann::json> oauth_token_request(const OAuthProvider& provider, const FormPairs& pairs) {
  if (!provider.client_id) return util::Failure{"client_id"};
  FormPairs all = pairs;
  all.emplace_back("client_id", *provider.client_id);
  if (provider.client_secret) all.emplace_back("client_secret", *provider.client_secret);
  // Kept in a local because the request gets only a span over these bytes, which must stay valid
  // until perform returns.
  const std::string body = form_encode_pairs(all);
  ::net::Client client(token_limits);
  ::net::Request request;
  request.method = "POST";
  request.url = provider.token;
  request.lines = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  request.body = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  const ::net::Exchange exchange = client.perform(std::move(request));
  if (!exchange.answered || exchange.error) {
    return util::Failure{exchange.error ? exchange.error->text : std::string("token")};
  }
  // Parsed before the status is looked at, because a refusal carries its reason in the JSON
  // `error` text. A refusal whose body is no JSON therefore gives the JSON failure, not "token".
  std::optional<nlohmann::json> answer = util::read_json(exchange.body, util::DuplicateKeys::last_wins);
  if (!answer) return util::Failure{"Token-Antwort ist kein JSON"};
  if (exchange.status < 200 || exchange.status > 299) {
    const auto error = answer->is_object() ? answer->find("error") : answer->end();
    if (answer->is_object() && error != answer->end() && error->is_string()) {
      return util::Failure{error->get<std::string>()};
    }
    return util::Failure{"token"};
  }
  return std::move(*answer);
}

// Takes the part between the first two dots: in "h.p.s" they stand at 1 and 3, so one character
// from position 2 is the payload. Text without a dot, or a payload that is not base64url or not a
// JSON object, gives none.
std::optional<std::string> id_token_email(std::string_view id_token) {
  const auto first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = id_token.find('.', first + 1);
  const std::string_view payload =
      id_token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  const std::optional<util::Bytes> decoded = util::decode_base64url(payload);
  if (!decoded) return std::nullopt;
  const std::optional<nlohmann::json> claims = util::read_json(*decoded, util::DuplicateKeys::last_wins);
  if (!claims || !claims->is_object()) return std::nullopt;
  for (const char* name : {"email", "preferred_username"}) {
    const auto found = claims->find(name);
    // The first claim present decides: an `email` that is no text gives none, and
    // `preferred_username` is not tried.
    if (found != claims->end()) return found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
  }
  return std::nullopt;
}

util::Result<providers::account::Tokens> tokens_from_response(const nlohmann::json& answer,
                                                              const std::optional<std::string>& previous_refresh,
                                                              std::int64_t now) {
  if (!answer.is_object()) return util::Failure{"access_token"};
  const auto access = answer.find("access_token");
  if (access == answer.end() || !access->is_string()) return util::Failure{"access_token"};
  providers::account::Tokens tokens;
  tokens.access = access->get<std::string>();
  const auto refresh = answer.find("refresh_token");
  if (refresh != answer.end() && refresh->is_string()) {
    tokens.refresh = refresh->get<std::string>();
  } else if (previous_refresh) {
    // A renewal may leave out the refresh token when the old one stays valid. oauth_refresh passes
    // the stored one for this case; oauth_sign_in has none to pass, so its answer must bring one.
    tokens.refresh = *previous_refresh;
  } else {
    return util::Failure{"refresh_token"};
  }
  std::int64_t expires_in = 3600;
  const auto lifetime = answer.find("expires_in");
  if (lifetime != answer.end() && lifetime->is_number_integer()) {
    // The JSON library keeps parsed non-negative integers as unsigned and negative ones as signed.
    // An unsigned value beyond the signed 64-bit range would turn negative in the cast, so it
    // leaves the 3600 in place.
    if (lifetime->is_number_unsigned()) {
      if (lifetime->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        expires_in = static_cast<std::int64_t>(lifetime->get<std::uint64_t>());
      }
    } else {
      expires_in = lifetime->get<std::int64_t>();
    }
  }
  // Saturating, so an absurd lifetime cannot overflow.
  std::int64_t expires = 0;
  // A sum overflows only when both terms have the same sign, so the sign of expires_in tells which
  // end of the range to stop at.
  if (__builtin_add_overflow(now, expires_in, &expires)) {
    expires = expires_in > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  // Ends the token a minute early so that it does not run out while in use: now 1000 and a
  // lifetime of 3600 give 4540. The comparison keeps the subtraction from going below the smallest
  // value.
  tokens.expires = expires > std::numeric_limits<std::int64_t>::min() + 60 ? expires - 60 : expires;
  return tokens;
}

util::Result<SignedIn> oauth_sign_in(const OAuthProvider& provider, std::string_view scope,
                                     const std::function<void(const std::string&)>& open_url,
                                     std::chrono::milliseconds redirect_limit) {
  if (!provider.client_id) return util::Failure{"nicht eingerichtet"};
  // Comes before the authorize address is built, because the redirect in it names the port that
  // was bound.
  util::Result<Loopback> loopback = bind_loopback(provider.loopback_host);
  if (!loopback) return util::Failure{loopback.failure()};
  const std::string verifier = random_token();
  const std::string state = random_token();
  // Used twice: the token request has to repeat exactly the redirect_uri of the authorize address.
  // The port is read here, before the listeners are moved into the task.
  const std::string redirect = redirect_uri(provider.loopback_host, loopback.value().port);
  open_url(authorize_url(provider, redirect, scope, state, code_challenge(verifier)));

  // The wait runs on a thread of its own; it cannot be cancelled and ends by
  // itself with the redirect or the time limit.
  auto done = std::make_shared<std::promise<util::Result<std::string>>>();
  std::future<util::Result<std::string>> code_future = done->get_future();
  runtime::spawn_blocking(
      [done, listeners = std::make_shared<Loopback>(std::move(loopback).value()), state, redirect_limit]() mutable {
        // This function holds the promise as well, so an exception that left the task without
        // setting a value would keep code_future.get() waiting for ever.
        try {
          done->set_value(serve_oauth_redirect(std::move(*listeners), state, redirect_limit));
        } catch (...) {
          done->set_value(util::Failure{"Anmeldung abgebrochen"});
        }
      });
  // Blocks the calling thread until the task has set a code or a failure.
  util::Result<std::string> code = code_future.get();
  if (!code) return util::Failure{code.failure()};

  util::Result<nlohmann::json> answer = oauth_token_request(provider, {{"grant_type", "authorization_code"},
                                                                       {"code", code.value()},
                                                                       {"redirect_uri", redirect},
                                                                       {"code_verifier", verifier}});
  if (!answer) return util::Failure{answer.failure()};
  const auto id_token = answer.value().is_object() ? answer.value().find("id_token") : answer.value().end();
  std::optional<std::string> email;
  if (answer.value().is_object() && id_token != answer.value().end() && id_token->is_string()) {
    email = id_token_email(id_token->get<std::string>());
  }
  if (!email) return util::Failure{"Adresse fehlt"};
  util::Result<providers::account::Tokens> tokens =
      tokens_from_response(answer.value(), std::nullopt, util::unix_now());
  if (!tokens) return util::Failure{tokens.failure()};
  return SignedIn{std::move(*email), std::move(tokens).value()};
}

util::Result<std::optional<std::string>> oauth_refresh(offline::OfflineStore& store,
                                                       providers::account::Account& account, std::int64_t now) {
  if (!account.oauth) return std::optional<std::string>();
  // `expires` already lies 60 seconds before the real end, so a token returned here normally has
  // at least that long left.
  if (now < account.oauth->expires) return std::optional<std::string>(account.oauth->access);
  const std::optional<OAuthProvider> provider = oauth_provider(account.kind);
  if (!provider) return util::Failure{"Anbieter unbekannt"};
  util::Result<nlohmann::json> answer =
      oauth_token_request(*provider, {{"grant_type", "refresh_token"}, {"refresh_token", account.oauth->refresh}});
  if (!answer) return util::Failure{answer.failure()};
  util::Result<providers::account::Tokens> tokens = tokens_from_response(answer.value(), account.oauth->refresh, now);
  if (!tokens) return util::Failure{tokens.failure()};
  // Reached only after a complete answer, so a failed renewal leaves the account and its stored
  // tokens as they were. The new tokens go into the account first because the whole account is
  // what gets stored.
  account.oauth = std::move(tokens).value();
  providers::account::store_ext_account(store, account);
  return std::optional<std::string>(account.oauth->access);
}

}  // namespace providers::oauth
