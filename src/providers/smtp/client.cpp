/*
 * Speaks SMTP over one stream, one command and one reply at a time. SmtpDialogue keeps received
 * bytes in a buffer that parse_reply reads from, so a reply may arrive in pieces and surplus bytes
 * wait for the next call. signed_in brings a connection through greeting, EHLO, optional TLS
 * upgrade and AUTH; smtp_sign_in stops there, and smtp_send goes on with smtp_transfer. Failures
 * are passed up as text and end the attempt without a QUIT.
 */
#include "providers/smtp/client.hpp"

#include <array>

#include "util/base64.hpp"
#include "util/text.hpp"

namespace providers::smtp {
namespace {

constexpr std::string_view hello = "EHLO quelmar-mail";

// The three fields of AUTH PLAIN are separated by NUL, the first one left empty. User "a" and
// password "b" give the bytes 00 61 00 62, in base64 "AGEAYg==". The NULs are pushed singly
// because a string literal would end at them.
std::string plain_response(std::string_view user, std::string_view password) {
  std::string text;
  text.push_back('\0');
  text += user;
  text.push_back('\0');
  text += password;
  return util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::string unexpected_reply_text(const Reply& reply) {
  // The reply text still holds its own codes, so "550 No such user" comes out as "550 550 No such
  // user".
  return std::to_string(reply.code) + " " + util::first_code_points(util::ascii_trim(reply.text), 200);
}

util::Result<Reply> SmtpDialogue::read_reply() {
  std::array<std::uint8_t, 8192> chunk{};
  while (true) {
    // Parsed before reading, so a reply already in the buffer is returned without waiting on the
    // stream.
    ReplyOutcome outcome = parse_reply(buffer_);
    if (auto* reply = std::get_if<Reply>(&outcome)) {
      buffer_.erase(0, reply->size);
      return std::move(*reply);
    }
    // The buffer keeps the unreadable bytes, so a further call fails in the same way.
    if (auto* unreadable = std::get_if<Unreadable>(&outcome)) return util::Failure{unreadable->text};
    auto got = stream_.read_some(chunk);
    if (!got) return util::Failure{got.failure()};
    if (got.value() == 0) return util::Failure{"Verbindung beendet"};
    buffer_.append(reinterpret_cast<const char*>(chunk.data()), got.value());
  }
}

// The line goes out as given, so it must hold no CR or LF of its own; addresses are checked by
// smtp_check_address before they get here.
util::Result<Reply> SmtpDialogue::command(std::string_view line) {
  if (auto sent = stream_.write_all(std::string(line) + "\r\n"); !sent) return util::Failure{sent.failure()};
  return read_reply();
}

util::Result<Reply> SmtpDialogue::send_data(std::string_view data) {
  if (auto sent = stream_.write_all(data); !sent) return util::Failure{sent.failure()};
  auto reply = read_reply();
  // The reason is replaced by one fixed text, which lets a caller tell a message that may have
  // arrived from one whose writing failed.
  if (!reply) return util::Failure{std::string(answer_lost_after_data)};
  return reply;
}

util::Result<Reply> SmtpDialogue::expect(std::string_view line, std::uint16_t expected) {
  auto reply = command(line);
  if (!reply) return reply;
  // Integer division leaves the first digit: with 250 expected, 251 passes and 550 fails.
  if (reply.value().code / 100 != expected / 100) return util::Failure{unexpected_reply_text(reply.value())};
  return reply;
}

util::Result<Reply> SmtpDialogue::start_tls(std::string_view host) {
  auto reply = expect("STARTTLS", 220);
  if (!reply) return reply;
  // Must happen before the TLS handshake: plaintext left here would later be taken for the reply
  // to the second EHLO.
  buffer_.clear();
  auto upgraded = providers::net::connect_tls(std::move(stream_), host);
  // The old stream has been moved away by now, so after this failure the dialogue can no longer be
  // used.
  if (!upgraded) return util::Failure{upgraded.failure()};
  stream_ = std::move(upgraded).value();
  return reply;
}

namespace {

// Connects and signs in; the dialogue ready for the first command after
// AUTH.
util::Result<SmtpDialogue> signed_in(const SmtpLogin& login) {
  auto stream = providers::net::connect_tcp(login.host, login.port, login.security, login.limits);
  if (!stream) return util::Failure{stream.failure()};
  SmtpDialogue dialogue(std::move(stream).value());
  // The server speaks first; an unread greeting would be taken for the reply to EHLO.
  if (auto greeting = dialogue.read_reply(); !greeting) return util::Failure{greeting.failure()};
  if (auto reply = dialogue.expect(hello, 250); !reply) return util::Failure{reply.failure()};
  if (login.security == providers::net::Security::starttls) {
    if (auto reply = dialogue.start_tls(login.host); !reply) return util::Failure{reply.failure()};
    if (auto reply = dialogue.expect(hello, 250); !reply) return util::Failure{reply.failure()};
  }
  util::Result<Reply> auth = util::Failure{""};
  if (login.token) {
    // Uses command() rather than expect(), because a 334 has to be answered before the outcome is
    // judged below.
    auth = dialogue.command("AUTH XOAUTH2 " + providers::net::xoauth2_response(login.user, *login.token));
    // A refusing server sends its reason as a 334 challenge and waits for
    // an empty line before its final 535.
    if (auth && auth.value().code == 334) auth = dialogue.command("");
  } else {
    auth = dialogue.command("AUTH PLAIN " + plain_response(login.user, login.password));
  }
  if (!auth) return util::Failure{auth.failure()};
  if (auth.value().code / 100 != 2) return util::Failure{unexpected_reply_text(auth.value())};
  return dialogue;
}

}  // namespace

util::Result<bool> smtp_sign_in(const SmtpLogin& login) {
  auto dialogue = signed_in(login);
  if (!dialogue) return util::Failure{dialogue.failure()};
  (void)dialogue.value().command("QUIT");
  return true;
}

util::Result<bool> smtp_check_address(std::string_view address) {
  bool at_sign = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    // Unsigned, because a signed char would make each byte from 0x80 negative, and the test below
    // 33 would then refuse all non-ASCII addresses.
    const auto b = static_cast<unsigned char>(address[i]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool c1_control = b == 0xC2 && i + 1 < address.size() && static_cast<unsigned char>(address[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(address[i + 1]) <= 0x9F;
    if (b < 33 || b == 127 || c1_control || b == '<' || b == '>') return util::Failure{"ungueltige Adresse"};
    if (b == '@') at_sign = true;
  }
  if (!at_sign) return util::Failure{"ungueltige Adresse"};
  return true;
}

// "a\n.b" becomes "a\r\n..b\r\n.\r\n". An empty message becomes "\r\n.\r\n", so the final dot
// stands on a line of its own in that case too.
std::string smtp_data(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 64);
  bool line_start = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (line_start && c == '.') out.push_back('.');
    if (c == '\n' && (i == 0 || message[i - 1] != '\r')) out.push_back('\r');
    out.push_back(c);
    line_start = c == '\n';
  }
  if (!out.ends_with("\r\n")) out += "\r\n";
  out += ".\r\n";
  return out;
}

util::Result<bool> smtp_transfer(SmtpDialogue& dialogue, const SmtpMessage& message) {
  if (auto valid = smtp_check_address(message.sender); !valid) return valid;
  if (auto reply = dialogue.expect("MAIL FROM:<" + message.sender + ">", 250); !reply) {
    return util::Failure{reply.failure()};
  }
  for (const std::string& recipient : message.recipients) {
    // Checked one by one: a bad second recipient is found after MAIL and the first RCPT went out,
    // but before DATA, so no message is handed over.
    if (auto valid = smtp_check_address(recipient); !valid) return valid;
    if (auto reply = dialogue.expect("RCPT TO:<" + recipient + ">", 250); !reply) return util::Failure{reply.failure()};
  }
  if (auto reply = dialogue.expect("DATA", 354); !reply) return util::Failure{reply.failure()};
  auto end = dialogue.send_data(smtp_data(message.message));
  if (!end) return util::Failure{end.failure()};
  if (end.value().code / 100 != 2) return util::Failure{unexpected_reply_text(end.value())};
  return true;
}

util::Result<bool> smtp_send(const SmtpLogin& login, const SmtpMessage& message) {
  auto opened = signed_in(login);
  if (!opened) return util::Failure{opened.failure()};
  // Past this point the message is accepted, so a failing QUIT must not turn the result into a
  // failure and invite a second sending.
  if (auto sent = smtp_transfer(opened.value(), message); !sent) return sent;
  (void)opened.value().command("QUIT");
  return true;
}

}  // namespace providers::smtp
