/*
 * Holds an IMAP conversation over one stream, from connecting to signing in and running commands.
 * connect_imap reads the greeting, switches to TLS if STARTTLS is asked for and hands the session
 * to sign_in_imap, which gives it back once the server says OK. Replies come through
 * read_response, which leaves bytes after one response in buffer_ for the next call. Commands run
 * one at a time: each sends its tag and reads on until the answer with that tag, passing over
 * other tagged answers.
 */
#include "extmap/session.hpp"

#include <array>
#include <variant>

namespace extmap {
namespace {

constexpr std::string_view ended_text = "Verbindung beendet";

// The server's words of a NO or BAD, as it sent them after the status.
std::string server_words(const Response& response) {
  // Puts back the brackets the parser took off: code "ALERT" and text "Full" become "[ALERT]
  // Full".
  if (response.code.empty()) return response.text;
  return "[" + response.code + "] " + response.text;
}

ImapSignIn failed(SignInFailure kind, std::string_view text) {
  ImapSignIn outcome;
  outcome.kind = kind;
  outcome.text = imap_error_text(text);
  return outcome;
}

}  // namespace

// The counter goes up before it is used, so a late answer to an earlier command cannot match the
// current tag.
std::string ImapSession::next_tag() { return "A" + std::to_string(++tags_); }

util::Result<Response> ImapSession::read_response() {
  std::array<std::uint8_t, 16 * 1024> chunk{};
  while (true) {
    // Parsing starts over at the front of the buffer after each read, as the parser keeps no state
    // of its own.
    ParseOutcome outcome = parse_response(buffer_);
    if (auto* response = std::get_if<Response>(&outcome)) {
      // The parser reports how many bytes the response took; what follows already belongs to the
      // next one.
      buffer_.erase(0, response->size);
      return std::move(*response);
    }
    if (auto* unreadable = std::get_if<Unreadable>(&outcome)) return util::Failure{unreadable->text};
    // Only what arrives is kept: the buffer grows by what each read brings,
    // never by what a literal announces.
    auto got = stream_.read_some(chunk);
    if (!got) return util::Failure{got.failure()};
    // A read of zero bytes means the other side closed. connect_imap compares this text to tell a
    // missing greeting from other failures.
    if (got.value() == 0) return util::Failure{std::string(ended_text)};
    buffer_.append(reinterpret_cast<const char*>(chunk.data()), got.value());
  }
}

util::Result<std::size_t> ImapSession::send_line(std::string_view line) {
  return stream_.write_all(std::string(line) + "\r\n");
}

// A NO or BAD comes back as a value here, so callers must check the status; a failure means the
// exchange itself broke. Untagged responses are dropped when the caller passes no list.
util::Result<Response> ImapSession::command(std::string_view command, std::vector<Response>* untagged) {
  const std::string tag = next_tag();
  if (auto sent = send_line(tag + " " + std::string(command)); !sent) return util::Failure{sent.failure()};
  while (true) {
    auto response = read_response();
    if (!response) return response;
    if (response.value().kind == ResponseKind::tagged && response.value().tag == tag) return response;
    if (response.value().kind == ResponseKind::untagged && untagged != nullptr) untagged->push_back(response.value());
  }
}

util::Result<std::vector<Response>> ImapSession::run(std::string_view command_text) {
  std::vector<Response> untagged;
  auto answer = command(command_text, &untagged);
  if (!answer) return util::Failure{imap_error_text(answer.failure())};
  if (answer.value().status != Status::ok) return util::Failure{imap_error_text(server_words(answer.value()))};
  return untagged;
}

// Sends the command line with the literal's size in bytes, "{5}" for "Hello", and holds the
// literal back until the server asks for it. A tagged NO before that ends the command with the
// literal unsent.
util::Result<Response> ImapSession::run_with_literal(std::string_view command_text, std::string_view literal) {
  const std::string tag = next_tag();
  const std::string line = tag + " " + std::string(command_text) + " {" + std::to_string(literal.size()) + "}";
  if (auto sent = send_line(line); !sent) return util::Failure{imap_error_text(sent.failure())};
  bool literal_sent = false;
  while (true) {
    auto response = read_response();
    if (!response) return util::Failure{imap_error_text(response.failure())};
    const Response& got = response.value();
    // One request for the literal is answered; a further continuation falls through to the tag
    // check and is skipped.
    if (got.kind == ResponseKind::continuation && !literal_sent) {
      if (auto sent = send_line(literal); !sent) return util::Failure{imap_error_text(sent.failure())};
      literal_sent = true;
      continue;
    }
    if (got.kind != ResponseKind::tagged || got.tag != tag) continue;
    if (got.status != Status::ok) return util::Failure{imap_error_text(server_words(got))};
    return response;
  }
}

void ImapSession::logout() { (void)command("LOGOUT"); }

// A refusal comes back as a value with the plain stream still in place, so the caller must look at
// the status before it goes on.
util::Result<Response> ImapSession::start_tls(std::string_view host) {
  auto answer = command("STARTTLS");
  if (!answer) return answer;
  if (answer.value().status != Status::ok) return answer;
  // Bytes read before the handshake came unencrypted; left in the buffer they would pass for
  // answers of the encrypted connection.
  buffer_.clear();
  // The old stream is given away here, so after a failed handshake the session must not be used
  // again.
  auto upgraded = extnet::connect_tls(std::move(stream_), host);
  if (!upgraded) return util::Failure{upgraded.failure()};
  stream_ = std::move(upgraded).value();
  return answer;
}

ImapSignIn connect_imap(const ImapLogin& login) {
  auto stream = extnet::connect_tcp(login.host, login.port, login.security, login.limits);
  if (!stream) return failed(SignInFailure::connection, stream.failure());
  ImapSession session(std::move(stream).value());

  // The greeting arrives unasked and has to be taken out first, or the wait for a later answer
  // would start with it.
  auto greeting = session.read_response();
  if (!greeting) {
    return failed(SignInFailure::connection,
                  greeting.failure() == ended_text ? std::string("keine Begruessung") : greeting.failure());
  }

  if (login.security == extnet::Security::starttls) {
    auto upgraded = session.start_tls(login.host);
    if (!upgraded) return failed(SignInFailure::connection, upgraded.failure());
    if (upgraded.value().status != Status::ok) return failed(SignInFailure::connection, server_words(upgraded.value()));
  }

  return sign_in_imap(std::move(session), login);
}

ImapSignIn sign_in_imap(ImapSession session, const ImapLogin& login) {
  util::Result<Response> answer = util::Failure{""};
  if (login.token) {
    // This exchange answers continuations itself, which command() would skip, so it sends its own
    // tag and leaves the counter alone.
    const std::string tag = "A0";
    if (auto sent = session.send_line(tag + " AUTHENTICATE XOAUTH2"); !sent) {
      return failed(SignInFailure::refused, sent.failure());
    }
    bool responded = false;
    while (true) {
      answer = session.read_response();
      // The failure stays in the answer and is turned into an outcome below, together with that of
      // the password path.
      if (!answer) break;
      const Response& response = answer.value();
      if (response.kind == ResponseKind::continuation) {
        // The first request asks for the credentials; a second one carries
        // the server's refusal and waits for an empty answer before the NO.
        const std::string reply = responded ? std::string() : extnet::xoauth2_response(login.login, *login.token);
        responded = true;
        if (auto sent = session.send_line(reply); !sent) {
          answer = util::Failure{sent.failure()};
          break;
        }
        continue;
      }
      if (response.kind == ResponseKind::tagged && response.tag == tag) break;
    }
  } else {
    const std::optional<std::string> user = quote(login.login);
    const std::optional<std::string> password = quote(login.password);
    // A value that cannot be quoted stops here, before a part of it could end the LOGIN line
    // early.
    if (!user || !password) return failed(SignInFailure::refused, "Anmeldename oder Kennwort mit Zeilenumbruch");
    answer = session.command("LOGIN " + *user + " " + *password);
  }
  if (!answer) return failed(SignInFailure::refused, answer.failure());
  if (answer.value().status != Status::ok) return failed(SignInFailure::refused, server_words(answer.value()));

  ImapSignIn outcome;
  outcome.session.emplace(std::move(session));
  return outcome;
}

}  // namespace extmap
