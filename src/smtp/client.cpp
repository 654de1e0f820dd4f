/*
 * Checks a login by walking through an SMTP conversation up to the server's verdict on the
 * credentials. SmtpDialogue sends one line at a time and reads one reply for it, keeping surplus
 * bytes in buffer_ for the next read. smtp_sign_in sets the order: greeting, EHLO, TLS upgrade if
 * asked for, authentication, QUIT.
 */
#include "smtp/client.hpp"

#include <array>

#include "util/base64.hpp"
#include "util/text.hpp"

namespace smtp {
namespace {

constexpr std::string_view hello = "EHLO quelmar-mail";

// AUTH PLAIN separates its three parts by NUL bytes; the first, the identity to act as, is left
// empty.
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
  return std::to_string(reply.code) + " " + util::first_code_points(util::ascii_trim(reply.text), 200);
}

util::Result<Reply> SmtpDialogue::read_reply() {
  std::array<std::uint8_t, 8192> chunk{};
  while (true) {
    ReplyOutcome outcome = parse_reply(buffer_);
    if (auto* reply = std::get_if<Reply>(&outcome)) {
      // Removes just the parsed reply, so bytes of a following one remain for the next call.
      buffer_.erase(0, reply->size);
      return std::move(*reply);
    }
    if (auto* unreadable = std::get_if<Unreadable>(&outcome)) return util::Failure{unreadable->text};
    auto got = stream_.read_some(chunk);
    if (!got) return util::Failure{got.failure()};
    if (got.value() == 0) return util::Failure{"Verbindung beendet"};
    buffer_.append(reinterpret_cast<const char*>(chunk.data()), got.value());
  }
}

util::Result<Reply> SmtpDialogue::command(std::string_view line) {
  if (auto sent = stream_.write_all(std::string(line) + "\r\n"); !sent) return util::Failure{sent.failure()};
  return read_reply();
}

util::Result<Reply> SmtpDialogue::expect(std::string_view line, std::uint16_t expected) {
  auto reply = command(line);
  if (!reply) return reply;
  // Only the first digit counts: 251 passes where 250 is expected, 354 does not.
  if (reply.value().code / 100 != expected / 100) return util::Failure{unexpected_reply_text(reply.value())};
  return reply;
}

util::Result<Reply> SmtpDialogue::start_tls(std::string_view host) {
  auto reply = expect("STARTTLS", 220);
  if (!reply) return reply;
  // Bytes that arrived before the upgrade were not encrypted and must not be taken for replies
  // from the TLS connection.
  buffer_.clear();
  auto upgraded = extnet::connect_tls(std::move(stream_), host);
  if (!upgraded) return util::Failure{upgraded.failure()};
  stream_ = std::move(upgraded).value();
  return reply;
}

util::Result<bool> smtp_sign_in(const SmtpLogin& login) {
  auto stream = extnet::connect_tcp(login.host, login.port, login.security, login.limits);
  if (!stream) return util::Failure{stream.failure()};
  SmtpDialogue dialogue(std::move(stream).value());
  if (auto greeting = dialogue.read_reply(); !greeting) return util::Failure{greeting.failure()};
  if (auto reply = dialogue.expect(hello, 250); !reply) return util::Failure{reply.failure()};
  if (login.security == extnet::Security::starttls) {
    if (auto reply = dialogue.start_tls(login.host); !reply) return util::Failure{reply.failure()};
    // The server discards what it learned before the upgrade, so the greeting is repeated.
    if (auto reply = dialogue.expect(hello, 250); !reply) return util::Failure{reply.failure()};
  }
  util::Result<Reply> auth = util::Failure{""};
  if (login.token) {
    auth = dialogue.command("AUTH XOAUTH2 " + extnet::xoauth2_response(login.user, *login.token));
    // A refusing server sends its reason as a 334 challenge and waits for
    // an empty line before its final 535.
    if (auth && auth.value().code == 334) auth = dialogue.command("");
  } else {
    auth = dialogue.command("AUTH PLAIN " + plain_response(login.user, login.password));
  }
  if (!auth) return util::Failure{auth.failure()};
  // The verdict rests on this reply alone; a failing QUIT afterwards does not change it.
  if (auth.value().code / 100 != 2) return util::Failure{unexpected_reply_text(auth.value())};
  (void)dialogue.command("QUIT");
  return true;
}

}  // namespace smtp
