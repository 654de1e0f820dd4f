#pragma once
// The SMTP dialogue of a mailbox at another provider, as far as the account
// test needs it: connect, greeting, "EHLO quelmar-mail", STARTTLS with a
// fresh reader and a second EHLO when asked, AUTH always, QUIT.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "extnet/stream.hpp"
#include "smtp/reply.hpp"
#include "util/result.hpp"

namespace smtp {

struct SmtpLogin {
  std::string host;
  std::uint16_t port = 465;
  extnet::Security security = extnet::Security::tls;
  std::string user;
  std::string password;
  // With a token AUTH XOAUTH2, else AUTH PLAIN.
  std::optional<std::string> token;
  extnet::Limits limits;
};

// One connection's reader and writer.
class SmtpDialogue {
 public:
  explicit SmtpDialogue(extnet::Stream stream) : stream_(std::move(stream)) {}

  // One possibly multi-line reply; "Verbindung beendet" when the stream ends
  // first.
  util::Result<Reply> read_reply();
  // The line and CR LF, then its reply.
  util::Result<Reply> command(std::string_view line);
  // command() whose reply must have the first digit of `expected`; else the
  // failure "<code> <reply text trimmed, at most 200 characters>".
  util::Result<Reply> expect(std::string_view line, std::uint16_t expected);
  // STARTTLS (220 expected), then TLS on the same connection; bytes read
  // beyond the reply are dropped with the old reader.
  util::Result<Reply> start_tls(std::string_view host);

 private:
  extnet::Stream stream_;
  std::string buffer_;
};

// The failure text of an unexpected reply.
std::string unexpected_reply_text(const Reply& reply);

// Proves connection and sign-in: connect, EHLO, STARTTLS when asked, AUTH,
// QUIT (its outcome ignored). A failure whose text begins with "4" or "5"
// is a refusal by the server; any other is a failure to reach it.
util::Result<bool> smtp_sign_in(const SmtpLogin& login);

}  // namespace smtp
