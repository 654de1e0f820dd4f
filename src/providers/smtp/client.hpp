#pragma once
// The SMTP dialogue of a mailbox at another provider: connect, greeting,
// "EHLO quelmar-mail", STARTTLS with a fresh reader and a second EHLO when
// asked, AUTH always; then either QUIT (the account test) or one message
// (MAIL, RCPT for each recipient, DATA, QUIT). No pipelining; the
// extensions the server lists are not read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/net/stream.hpp"
#include "providers/smtp/reply.hpp"
#include "util/result.hpp"

namespace providers::smtp {

// The failure of a message whose final "." went out but whose reply never
// came (the connection ended, the time ran out, the reply was unreadable):
// the server may have taken it.
inline constexpr std::string_view answer_lost_after_data =
    "Keine Antwort auf die gesendete Mail – sie ist vielleicht schon angekommen.";

struct SmtpLogin {
  std::string host;
  std::uint16_t port = 465;
  providers::net::Security security = providers::net::Security::tls;
  std::string user;
  std::string password;
  // With a token AUTH XOAUTH2, else AUTH PLAIN.
  std::optional<std::string> token;
  providers::net::Limits limits;
};

// One connection's reader and writer.
class SmtpDialogue {
 public:
  explicit SmtpDialogue(providers::net::Stream stream) : stream_(std::move(stream)) {}

  // One possibly multi-line reply; "Verbindung beendet" when the stream ends
  // first.
  util::Result<Reply> read_reply();
  // The line and CR LF, then its reply.
  util::Result<Reply> command(std::string_view line);
  // Bytes as they are (a message after DATA), then the reply; once every
  // byte went out, any failure to read the reply is answer_lost_after_data.
  util::Result<Reply> send_data(std::string_view data);
  // command() whose reply must have the first digit of `expected`; else the
  // failure "<code> <reply text trimmed, at most 200 characters>".
  util::Result<Reply> expect(std::string_view line, std::uint16_t expected);
  // STARTTLS (220 expected), then TLS on the same connection; bytes read
  // beyond the reply are dropped with the old reader.
  util::Result<Reply> start_tls(std::string_view host);

 private:
  providers::net::Stream stream_;
  std::string buffer_;
};

// The failure text of an unexpected reply.
std::string unexpected_reply_text(const Reply& reply);

// Proves connection and sign-in: connect, EHLO, STARTTLS when asked, AUTH,
// QUIT (its outcome ignored). A failure whose text begins with "4" or "5"
// is a refusal by the server; any other is a failure to reach it.
util::Result<bool> smtp_sign_in(const SmtpLogin& login);

// Accepts an address with an at sign and none of: bytes below 32, 127 to
// 159 (as code points), the space, "<" or ">"; else "ungueltige Adresse".
util::Result<bool> smtp_check_address(std::string_view address);

// The message as it goes after DATA: CR before every bare LF, a "." at the
// start of a line doubled, CR LF added when the message does not end in one,
// then the line ".".
std::string smtp_data(std::string_view message);

struct SmtpMessage {
  std::string sender;                   // for MAIL FROM
  std::vector<std::string> recipients;  // one RCPT TO each, in order
  std::string message;                  // the complete message
};

// The sending steps on a signed-in dialogue: MAIL, each RCPT (the first
// refusal ends them), DATA, the message and the 2xx for its end.
util::Result<bool> smtp_transfer(SmtpDialogue& dialogue, const SmtpMessage& message);

// Signs in as smtp_sign_in does and sends the message: MAIL, each RCPT (the
// first refusal ends the attempt, nothing is delivered), DATA, the message,
// a 2xx for its end, QUIT (its outcome ignored). An address that cannot go
// into a command fails before that command is sent. A reply to the final
// "." that never comes fails with answer_lost_after_data; nothing is
// repeated.
util::Result<bool> smtp_send(const SmtpLogin& login, const SmtpMessage& message);

}  // namespace providers::smtp
