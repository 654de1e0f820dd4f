#pragma once
// OAuth 2.0 sign-in of mailboxes at other providers (authorization code with
// PKCE S256 and a loopback redirect) and the refresh of stored tokens.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/account/account.hpp"
#include "offline/store.hpp"
#include "util/result.hpp"

namespace providers::oauth {

struct OAuthProvider {
  std::string kind;           // "google", "microsoft"
  std::string authorize;      // https address
  std::string token;          // https address
  std::string scope;          // the default scope of a mail sign-in
  std::string loopback_host;  // "127.0.0.1" or "localhost"
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  // Microsoft Graph: the host ("https://graph.microsoft.com") and the
  // address in front of its permission names; empty for other providers.
  std::string graph_host = {};
  std::string graph_resource = {};
};

// The provider of a kind, from the build configuration (or what a test put
// in its place); none for other kinds.
std::optional<OAuthProvider> oauth_provider(std::string_view kind);
// Replaces the table for the rest of the process (tests); an empty list
// brings back the configured one.
void replace_oauth_providers(std::vector<OAuthProvider> providers);

// 32 random bytes as URL-safe base64 without padding (43 characters).
std::string random_token();
// URL-safe base64 without padding of SHA-256 of the verifier text.
std::string code_challenge(std::string_view verifier);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The authorize address: the endpoint, "?", the pairs form-encoded in order.
std::string authorize_url(const OAuthProvider& provider, std::string_view redirect, std::string_view scope,
                          std::string_view state, std::string_view challenge);

// POST of the pairs (then client_id and client_secret) to the token
// endpoint; a time limit on connecting and on the whole exchange. A 2xx
// gives the JSON answer; any other status its `error` text, else "token".
util::Result<nlohmann::json> oauth_token_request(const OAuthProvider& provider, const FormPairs& pairs);

// The `email` (else `preferred_username`) of the id token's payload; the
// signature is not checked (the token comes from the token endpoint over TLS).
std::optional<std::string> id_token_email(std::string_view id_token);

// Tokens of a token answer: `expires` = now + `expires_in` (3600 when it is
// no 64-bit integer) - 60; the previous refresh token when none comes.
util::Result<providers::account::Tokens> tokens_from_response(const nlohmann::json& answer,
                                                              const std::optional<std::string>& previous_refresh,
                                                              std::int64_t now);

struct SignedIn {
  std::string email;
  providers::account::Tokens tokens;
};

// The whole sign-in: listeners, verifier and state, the authorize address
// handed to `open_url` (the user's browser), the redirect awaited, the code
// exchanged. "nicht eingerichtet" for a provider without a client id,
// "Adresse fehlt" when the answer names no address.
util::Result<SignedIn> oauth_sign_in(const OAuthProvider& provider, std::string_view scope,
                                     const std::function<void(const std::string&)>& open_url,
                                     std::chrono::milliseconds redirect_limit = std::chrono::seconds(300));

// The access token to sign in with: none for an account without tokens, the
// stored one before `expires`, else renewed at the provider (the account,
// with its new tokens, stored again). A failure is a refused sign-in.
util::Result<std::optional<std::string>> oauth_refresh(offline::OfflineStore& store,
                                                       providers::account::Account& account, std::int64_t now);

}  // namespace providers::oauth
