/*
 * Moves external accounts between the page's form, the `Account` record and the JSON rows of the
 * offline store. A form becomes a record in build_ext_account, and store_ext_account writes it
 * out. On the way back load_ext_accounts parses the rows, and lookup, mailbox comparison and
 * listing work on its result. check_ext_account proves the settings with the login records that
 * imap_login and smtp_login build. No changing state is kept here, so a caller that calls
 * has_same_mailbox and then store_ext_account has to hold its own lock across both.
 */
#include "providers/account/account.hpp"

#include <array>
#include <limits>
#include <utility>

#include "providers/account/preset_hosts.hpp"
#include "offline/accounts.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace providers::account {
namespace {

using nlohmann::json;

// The order is part of the record format: the array form is read by position, and read_fields
// picks its cases by these indexes (6 oauth, 8 and 11 ports, 9 and 12 security). Moving a name
// means changing that switch and its table of texts too.
constexpr std::array<std::string_view, 13> field_names = {
    "id",        "kind",      "email",         "name",      "login",     "password",     "oauth",
    "imap_host", "imap_port", "imap_security", "smtp_host", "smtp_port", "smtp_security"};

util::Failure missing(std::string_view field) { return util::Failure{"fehlendes Feld `" + std::string(field) + "`"}; }
util::Failure invalid(std::string_view field) {
  return util::Failure{"ungueltiger Wert fuer `" + std::string(field) + "`"};
}

std::optional<std::string> read_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::uint16_t> read_port(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The JSON parser stores a non-negative integer as unsigned, so parsed text reaches the signed
  // branch below only with a negative number. 0 and 65535 pass, while 65536, -1 and 993.0 give
  // nothing.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
  }
  const auto n = value.get<std::int64_t>();
  if (n < 0 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// "tls" / "starttls", or {"tls": null} / {"starttls": null}.
std::optional<Security> read_security(const json& value) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return std::nullopt;
  }
  if (name == "tls") return Security::tls;
  if (name == "starttls") return Security::starttls;
  return std::nullopt;
}

std::optional<std::int64_t> read_int64(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // A larger value would turn negative in the cast: 9223372036854775808 is refused rather than
    // read as a moment far in the past.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  // is_number_integer also holds for unsigned values, so this test has to come after the unsigned
  // one.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// null: no tokens; an object (three members, any order) or a three-element array.
util::Result<std::optional<Tokens>> read_tokens(const json& value) {
  if (value.is_null()) return std::optional<Tokens>();
  const json* access = nullptr;
  const json* refresh = nullptr;
  const json* expires = nullptr;
  if (value.is_array()) {
    if (value.size() != 3) return invalid("oauth");
    access = &value[0];
    refresh = &value[1];
    expires = &value[2];
  } else if (value.is_object()) {
    // Gives a pointer into `value` without copying, and null for an absent member, so that the
    // checks below can name the one that is missing.
    const auto member = [&](const char* name) -> const json* {
      const auto found = value.find(name);
      return found == value.end() ? nullptr : &*found;
    };
    access = member("access");
    refresh = member("refresh");
    expires = member("expires");
    if (access == nullptr) return missing("access");
    if (refresh == nullptr) return missing("refresh");
    if (expires == nullptr) return missing("expires");
  } else {
    return invalid("oauth");
  }
  Tokens tokens;
  auto access_text = read_text(*access);
  auto refresh_text = read_text(*refresh);
  const auto expires_at = read_int64(*expires);
  // A token member of the wrong type is reported as `oauth`, not under its own name. An `expires`
  // of 1.5 or "1700000000" fails here, since only integers count.
  if (!access_text || !refresh_text || !expires_at) return invalid("oauth");
  tokens.access = std::move(*access_text);
  tokens.refresh = std::move(*refresh_text);
  tokens.expires = *expires_at;
  return std::optional<Tokens>(std::move(tokens));
}

// The values of the thirteen fields in field order (null where missing).
util::Result<Account> read_fields(const std::array<const json*, 13>& values) {
  // A field that may be missing is read as this null; for `oauth` that gives an account without
  // tokens.
  static const json absent;
  Account account;
  // Targets of the plain text fields by index. The null entries, including the last two that the
  // initialiser leaves out, belong to fields with a case of their own and are never dereferenced.
  std::array<std::string*, 13> texts = {&account.id,    &account.kind,     &account.email,    &account.name,
                                        &account.login, &account.password, nullptr,           &account.imap_host,
                                        nullptr,        nullptr,           &account.smtp_host};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool optional = field_names[i] == "password" || field_names[i] == "oauth";
    // Fields are checked in field order and the first bad one ends the reading, so the message
    // names the earliest fault. An `oauth` that is missing passes here and is settled in case 6.
    if (values[i] == nullptr && !optional) return missing(field_names[i]);
    const json& value = values[i] != nullptr ? *values[i] : absent;
    switch (i) {
      case 6: {
        auto tokens = read_tokens(value);
        if (!tokens) return util::Failure{tokens.failure()};
        account.oauth = std::move(tokens.value());
        break;
      }
      case 8:
      case 11: {
        const auto port = read_port(value);
        if (!port) return invalid(field_names[i]);
        (i == 8 ? account.imap_port : account.smtp_port) = *port;
        break;
      }
      case 9:
      case 12: {
        const auto security = read_security(value);
        if (!security)
          return util::Failure{"unbekannte Variante fuer `" + std::string(field_names[i]) +
                               "`, erwartet `tls` oder `starttls`"};
        (i == 9 ? account.imap_security : account.smtp_security) = *security;
        break;
      }
      default: {
        if (values[i] == nullptr) break;  // the password: empty
        // A password that is present but null gets this far and fails, unlike one that is missing.
        auto text = read_text(value);
        if (!text) return invalid(field_names[i]);
        *texts[i] = std::move(*text);
      }
    }
  }
  return account;
}

}  // namespace

std::string write_account(const Account& account) {
  // The ordered type keeps the members as inserted; the plain json type would sort them by name.
  nlohmann::ordered_json record;
  record["id"] = account.id;
  record["kind"] = account.kind;
  record["email"] = account.email;
  record["name"] = account.name;
  record["login"] = account.login;
  record["password"] = account.password;
  if (account.oauth) {
    nlohmann::ordered_json tokens;
    tokens["access"] = account.oauth->access;
    tokens["refresh"] = account.oauth->refresh;
    tokens["expires"] = account.oauth->expires;
    record["oauth"] = std::move(tokens);
  } else {
    record["oauth"] = nullptr;
  }
  record["imap_host"] = account.imap_host;
  record["imap_port"] = account.imap_port;
  record["imap_security"] = providers::net::security_text(account.imap_security);
  record["smtp_host"] = account.smtp_host;
  record["smtp_port"] = account.smtp_port;
  record["smtp_security"] = providers::net::security_text(account.smtp_security);
  return util::write_record(record);
}

util::Result<Account> parse_account(std::string_view text) {
  // Repeated members anywhere make the record unreadable.
  const std::optional<json> value = util::read_json(text, util::DuplicateKeys::refuse);
  if (!value) return util::Failure{"kein lesbares Konto (JSON fehlerhaft oder Feld doppelt)"};
  // These pointers refer into `value`, which lives until the function returns, and read_fields
  // copies what it keeps. An object's absent fields stay null here, and read_fields decides which
  // of them are allowed.
  std::array<const json*, 13> values{};
  if (value->is_array()) {
    // The array form has no names to match, so its length has to be exactly thirteen, and a
    // missing password or token must be written as an element.
    if (value->size() != values.size()) return util::Failure{"ungueltige Laenge"};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = &(*value)[i];
  } else if (value->is_object()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto found = value->find(std::string(field_names[i]));
      if (found != value->end()) values[i] = &*found;
    }
  } else {
    return util::Failure{"kein Konto"};
  }
  return read_fields(values);
}

std::vector<Account> load_ext_accounts(offline::OfflineStore& store) {
  std::vector<Account> accounts;
  for (const offline::Bytes& row : offline::external_account_rows(store)) {
    util::Result<Account> account = parse_account(util::as_text(row));
    // A row that fails to parse is left out without a message, so one damaged record does not hide
    // the others.
    if (account) accounts.push_back(std::move(account).value());
  }
  return accounts;
}

// Parses all rows on each call and moves the match out of the temporary list, which lives until
// the loop ends. The id is compared exactly, case included.
std::optional<Account> find_ext_account(offline::OfflineStore& store, std::string_view id) {
  for (Account& account : load_ext_accounts(store)) {
    if (account.id == id) return std::move(account);
  }
  return std::nullopt;
}

bool has_same_mailbox(offline::OfflineStore& store, const Account& account) {
  for (const Account& known : load_ext_accounts(store)) {
    // The account's own id is passed over, so saving a changed account does not collide with its
    // stored self. Address and login must both match: the same address under another login is a
    // different mailbox.
    if (known.id != account.id && util::ascii_equal_ignoring_case(known.email, account.email) &&
        util::ascii_equal_ignoring_case(known.login, account.login)) {
      return true;
    }
  }
  return false;
}

void store_ext_account(offline::OfflineStore& store, const Account& account) {
  const std::string record = write_account(account);
  // The span only points at the bytes of `record`, so the string has to stay alive until the call
  // returns.
  offline::put_external_account(
      store, account.id,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
}

json list_ext_accounts(offline::OfflineStore& store) {
  json list = json::array();
  for (const Account& account : load_ext_accounts(store)) {
    // Names the members to show one by one, which keeps the password, the tokens and the server
    // settings out of the list.
    list.push_back(json{{"id", account.id}, {"email", account.email}, {"name", account.name}, {"kind", account.kind}});
  }
  return list;
}

namespace {

// Holds the default SMTP port of a provider kind; the host names come from preset_hosts. The IMAP
// port needs no entry, since 993 is the default for every kind.
struct Preset {
  std::string_view kind;
  std::uint16_t smtp_port;
};

constexpr std::array<Preset, 7> presets = {{{"gmx", 465},
                                            {"webde", 587},
                                            {"ionos", 465},
                                            {"google", 465},
                                            {"icloud", 587},
                                            {"strato", 465},
                                            {"microsoft", 587}}};

// The trimmed text of a member; nothing when it is missing, no text or empty.
std::optional<std::string> form_text(const json& form, const char* name) {
  if (!form.is_object()) return std::nullopt;
  const auto found = form.find(name);
  if (found == form.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = util::ascii_trim(found->get_ref<const std::string&>());
  // A field of blanks counts as missing, so the caller's default applies to it as well.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The lowest 16 bits of a non-negative JSON integer.
std::optional<std::uint16_t> form_port(const json& form, const char* name) {
  if (!form.is_object()) return std::nullopt;
  const auto found = form.find(name);
  if (found == form.end()) return std::nullopt;
  if (found->is_number_unsigned()) return static_cast<std::uint16_t>(found->get<std::uint64_t>() & 0xffff);
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint16_t>(found->get<std::int64_t>() & 0xffff);
  }
  // A negative number, a fraction or a port sent as text ends here, and the caller uses its
  // default port.
  return std::nullopt;
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would find a match forever.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// Values typed in the form win over the preset, and the preset wins over the general defaults. The
// email is settled first because name and login fall back to it; the hosts come before the ports
// and the security last, since it depends on the final ports.
util::Result<Account> build_ext_account(const json& form, std::string id) {
  Account account;
  account.id = std::move(id);
  account.kind = form_text(form, "kind").value_or("other");
  std::optional<std::string> email = form_text(form, "email");
  if (!email || email->find('@') == std::string::npos) return util::Failure{"email"};
  account.email = std::move(*email);

  const Preset* preset = nullptr;
  for (const Preset& candidate : presets) {
    // The kind is compared exactly, so "GMX" is kept as the kind but gets no preset.
    if (candidate.kind == account.kind) preset = &candidate;
  }
  const PresetHosts* hosts = nullptr;
  for (const PresetHosts& candidate : preset_hosts) {
    // Preset hosts are used only for a kind that also has an entry in `presets`.
    if (preset != nullptr && candidate.kind == account.kind) hosts = &candidate;
  }

  if (auto imap_host = form_text(form, "imapHost")) {
    account.imap_host = std::move(*imap_host);
  } else if (hosts != nullptr) {
    account.imap_host = std::string(hosts->imap_host);
  } else {
    // Without a preset the IMAP host cannot be derived from other fields, so the form has to give
    // it.
    return util::Failure{"imapHost"};
  }
  if (auto smtp_host = form_text(form, "smtpHost")) {
    account.smtp_host = std::move(*smtp_host);
  } else if (hosts != nullptr) {
    account.smtp_host = std::string(hosts->smtp_host);
  } else {
    // With IMAP host "imap.example.org" this gives "smtp.example.org"; "mail.example.org" has
    // nothing to replace and serves for both.
    account.smtp_host = replace_all(account.imap_host, "imap.", "smtp.");
  }
  account.imap_port = form_port(form, "imapPort").value_or(993);
  account.smtp_port = form_port(form, "smtpPort").value_or(preset != nullptr ? preset->smtp_port : 587);
  account.name = form_text(form, "name").value_or(account.email);
  account.login = form_text(form, "login").value_or(account.email);
  // Read directly, since form_text would cut blanks that may belong to the password.
  if (form.is_object()) {
    const auto password = form.find("password");
    if (password != form.end() && password->is_string()) account.password = password->get<std::string>();
  }
  // Follows the final port, typed or default: IMAP 993 gives TLS from the start and 143 gives
  // STARTTLS. For SMTP, 465 gives TLS and any other port, such as 587, STARTTLS.
  account.imap_security = account.imap_port == 993 ? Security::tls : Security::starttls;
  account.smtp_security = account.smtp_port == 465 ? Security::tls : Security::starttls;
  return account;
}

providers::imap::ImapLogin imap_login(const Account& account, std::optional<std::string> token,
                                      const providers::net::Limits& limits) {
  // The values go in by position, so their order has to match the members of ImapLogin. The
  // password goes along even when a token is given.
  return {account.imap_host,
          account.imap_port,
          account.imap_security,
          account.login,
          account.password,
          std::move(token),
          limits};
}

providers::smtp::SmtpLogin smtp_login(const Account& account, std::optional<std::string> token,
                                      const providers::net::Limits& limits) {
  return {account.smtp_host,
          account.smtp_port,
          account.smtp_security,
          account.login,
          account.password,
          std::move(token),
          limits};
}

// IMAP is tried first, and its failure is the outcome without SMTP being contacted. `ok` therefore
// means that both servers accepted the sign-in.
TestOutcome check_ext_account(const Account& account, const std::optional<std::string>& token,
                              const providers::net::Limits& limits) {
  providers::imap::ImapLogin imap = imap_login(account, token, limits);
  providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(imap);
  if (!signed_in.session) {
    return signed_in.kind == providers::imap::SignInFailure::refused ? TestOutcome::refused : TestOutcome::unreachable;
  }
  signed_in.session->logout();
  // Ends the IMAP session before the SMTP sign-in begins, so the two connections are not open side
  // by side.
  signed_in.session.reset();

  const providers::smtp::SmtpLogin submission = smtp_login(account, token, limits);
  const util::Result<bool> sent = providers::smtp::smtp_sign_in(submission);
  if (sent) return TestOutcome::ok;
  // The first character of the failure text tells a server's answer from a broken connection: "535
  // ..." is refused, a text starting with a letter is unreachable. The blank covers an empty text,
  // on which front() must not be called.
  const char first = sent.failure().empty() ? ' ' : sent.failure().front();
  return first == '4' || first == '5' ? TestOutcome::refused : TestOutcome::unreachable;
}

}  // namespace providers::account
