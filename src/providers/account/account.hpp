#pragma once
// The record of a mailbox at another provider (`Account`), its JSON form, the
// sealed rows that keep it in the offline store and the builder that turns
// the page's form into a record with the provider presets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/imap/session.hpp"
#include "providers/net/stream.hpp"
#include "offline/store.hpp"
#include "providers/smtp/client.hpp"
#include "util/result.hpp"

namespace providers::account {

using Security = providers::net::Security;

// An account's OAuth tokens. `expires` (Unix seconds) is the moment from
// which the access token is no longer used.
struct Tokens {
  std::string access;
  std::string refresh;
  std::int64_t expires = 0;
  bool operator==(const Tokens&) const = default;
};

struct Account {
  std::string id;    // "ext:" and a decimal number
  std::string kind;  // provider kind, or "other"
  std::string email;
  std::string name;
  std::string login;     // IMAP LOGIN, SMTP AUTH and the user of XOAUTH2
  std::string password;  // empty for OAuth accounts
  std::optional<Tokens> oauth;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  Security imap_security = Security::tls;
  std::string smtp_host;
  std::uint16_t smtp_port = 465;
  Security smtp_security = Security::tls;
  bool operator==(const Account&) const = default;
};

// The record as compact JSON with its members in field order; `oauth` is
// null or {"access","refresh","expires"}.
std::string write_account(const Account& account);

// Reads the object form (members in any order, unknown members skipped) or
// the array of the thirteen values in field order. A repeated member, a
// missing required one, trailing text, a port outside 0..65535 or a security
// other than "tls"/"starttls" make the whole record unreadable. `password`
// may be missing (empty), `oauth` missing or null (no tokens).
util::Result<Account> parse_account(std::string_view text);

// The current account's external accounts in the store's id order; rows that
// do not open or do not read are skipped.
std::vector<Account> load_ext_accounts(offline::OfflineStore& store);
std::optional<Account> find_ext_account(offline::OfflineStore& store, std::string_view id);
// Whether another of the current account's accounts has the same address
// and login (ASCII letters compared without case): the same mailbox.
bool has_same_mailbox(offline::OfflineStore& store, const Account& account);
// Seals the record under the current account (replacing one of the same id);
// nothing is stored while no account is current.
void store_ext_account(offline::OfflineStore& store, const Account& account);

// [{"email","id","kind","name"}, …] of the current account's accounts.
nlohmann::json list_ext_accounts(offline::OfflineStore& store);

// The page's account form turned into a record under `id`: texts trimmed
// (the password never), hosts and ports from the provider's preset, security
// from the ports. Fails with the member at fault: "email" or "imapHost".
util::Result<Account> build_ext_account(const nlohmann::json& form, std::string id);

// The outcome of proving an account's settings.
// The IMAP and SMTP sign-ins of an account: its hosts, ports, security and
// login, with the OAuth token when given (else the password).
providers::imap::ImapLogin imap_login(const Account& account, std::optional<std::string> token,
                                      const providers::net::Limits& limits);
providers::smtp::SmtpLogin smtp_login(const Account& account, std::optional<std::string> token,
                                      const providers::net::Limits& limits);

enum class TestOutcome { ok, refused, unreachable };

// Signs in to IMAP (then LOGOUT) and to SMTP (connect, EHLO, STARTTLS when
// asked, AUTH, QUIT), with the token when given, else the password. A
// refused IMAP sign-in or an SMTP reply beginning with 4 or 5 is `refused`;
// every other failure `unreachable`. Nothing is stored, nothing retried.
TestOutcome check_ext_account(const Account& account, const std::optional<std::string>& token,
                              const providers::net::Limits& limits = {});

}  // namespace providers::account
