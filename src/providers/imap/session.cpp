/*
 * Carries on the dialogue with an IMAP server over one stream, a command at a time. Responses are
 * cut from a shared receive buffer that read_response refills, and bytes beyond the current
 * response stay there for the next call. A command is sent with a tag and read up to the answer
 * bearing that tag, so a connection stays in step only if that answer was read. command() hands
 * back a NO or BAD as an ordinary value, while run() and run_with_literal() turn it into a failure
 * and remember it as the last refusal. connect_imap reads the greeting, upgrades to TLS when asked
 * and moves the session through sign_in_imap into the outcome.
 */
#include "providers/imap/session.hpp"

#include <algorithm>
#include <cctype>
#include <span>
#include <variant>

#include "util/text.hpp"

namespace providers::imap {
namespace {

// connect_imap compares a failure with this text to recognise a stream that ended before the
// greeting, so it serves as a marker as well as a message.
constexpr std::string_view ended_text = "Verbindung beendet";

// The server's words of a NO or BAD, as it sent them after the status.
std::string server_words(const Response& response) {
  if (response.code.empty()) return response.text;
  return "[" + response.code + "] " + response.text;
}

// Keeps only the command's name, so arguments such as folder names stay out of the refusal. For
// UID the second word belongs to the name: "uid fetch 1:3" gives "UID FETCH".
Refusal refusal_of(std::string_view command, const Response& answer) {
  std::string verb(command.substr(0, command.find(' ')));
  if (util::ascii_equal_ignoring_case(verb, "UID")) {
    // The start is capped at the command's length because substr throws beyond it: a bare "UID"
    // has length 3, while the verb and its space would ask for position 4.
    const std::string_view rest = command.substr(verb.size() + 1 > command.size() ? command.size() : verb.size() + 1);
    verb += " " + std::string(rest.substr(0, rest.find(' ')));
  }
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Refusal{std::move(verb), answer.code, imap_error_text(server_words(answer))};
}

// Leaves the outcome's session empty, which is how a caller tells failure from success.
ImapSignIn failed(SignInFailure kind, std::string_view text) {
  ImapSignIn outcome;
  outcome.kind = kind;
  outcome.text = imap_error_text(text);
  return outcome;
}

}  // namespace

// Counts up before use, so the first tag is "A1".
std::string ImapSession::next_tag() { return "A" + std::to_string(++tags_); }

util::Result<Response> ImapSession::read_response() {
  constexpr std::size_t chunk = 64 * 1024;
  while (true) {
    ParseOutcome outcome = parse_response(buffer_);
    if (auto* response = std::get_if<Response>(&outcome)) {
      buffer_.erase(0, response->size);
      // Must come before the move below, which takes the strings this reads.
      note_capabilities(*response);
      return std::move(*response);
    }
    if (auto* unreadable = std::get_if<Unreadable>(&outcome)) return util::Failure{unreadable->text};
    // Only what arrives is kept: the buffer grows by what each read brings,
    // never by what a literal announces. The response is read again only
    // once it can be complete: a line end arrived, or the literal is all
    // there, so a line of megabytes costs one pass, not one per read.
    const NeedMore need = std::get<NeedMore>(outcome);
    while (true) {
      const std::size_t had = buffer_.size();
      // The buffer is enlarged to give read_some room, then cut back to the bytes that really
      // came, to its old size on a failure. Otherwise filler bytes would be parsed as server data.
      buffer_.resize(had + chunk);
      auto got =
          stream_.read_some(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer_.data() + had), chunk));
      buffer_.resize(had + (got ? got.value() : 0));
      if (!got) return util::Failure{got.failure()};
      if (got.value() == 0) return util::Failure{std::string(ended_text)};
      // The search starts at `had`, so only a newly arrived line feed counts and old bytes are not
      // scanned again.
      if (need.line_end ? buffer_.find('\n', had) != std::string::npos : buffer_.size() >= need.at_least) break;
      // Bounds the memory a server can take up by sending a line that never ends, since the parser
      // is not asked again before a line feed arrives.
      if (buffer_.size() > max_response + chunk) return util::Failure{std::string(too_large_text)};
    }
  }
}

void ImapSession::note_capabilities(const Response& response) {
  // Named in a response code ("* OK [CAPABILITY …]" greetings, the tagged OK
  // of LOGIN) or as untagged data ("* CAPABILITY …").
  std::string_view words;
  constexpr std::string_view word = "CAPABILITY ";
  if (response.code.size() > word.size() &&
      util::ascii_equal_ignoring_case(std::string_view(response.code).substr(0, word.size()), word)) {
    words = std::string_view(response.code).substr(word.size());
  } else if (response.kind == ResponseKind::untagged && response.status == Status::none &&
             response.text.size() > word.size() &&
             util::ascii_equal_ignoring_case(std::string_view(response.text).substr(0, word.size()), word)) {
    words = std::string_view(response.text).substr(word.size());
  } else {
    return;
  }
  // A new list replaces the old one. Names are stored in lower case, as offers() looks them up:
  // "CAPABILITY IMAP4rev1 IDLE" leaves "imap4rev1" and "idle". A doubled space yields no empty
  // name.
  capabilities_.clear();
  while (!words.empty()) {
    const auto space = words.find(' ');
    if (space != 0) capabilities_.push_back(util::ascii_lower(words.substr(0, space)));
    words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
  }
}

bool ImapSession::offers(std::string_view capability) const {
  const std::string wanted = util::ascii_lower(capability);
  return std::find(capabilities_.begin(), capabilities_.end(), wanted) != capabilities_.end();
}

util::Result<std::size_t> ImapSession::send_line(std::string_view line) {
  return stream_.write_all(std::string(line) + "\r\n");
}

// A failure here means the connection or an unreadable response; callers must check the status of
// a returned answer themselves. Continuations and answers with another tag are dropped, so a
// command that needs a continuation cannot go through here.
util::Result<Response> ImapSession::command(std::string_view command, std::vector<Response>* untagged) {
  const std::string tag = next_tag();
  refusal_.reset();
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
  if (answer.value().status != Status::ok) {
    // Set after command() returns, because command() clears the previous refusal at its start. The
    // untagged responses gathered so far are discarded with the failure.
    refusal_ = refusal_of(command_text, answer.value());
    return util::Failure{refusal_->words};
  }
  return untagged;
}

bool ImapSession::answers_within(std::chrono::milliseconds limit) {
  const std::chrono::milliseconds usual = stream_.io_limit();
  stream_.set_io_limit(limit);
  const bool answered = run("NOOP").ok();
  // Restored on success and failure alike, since run() reports errors by its return value.
  stream_.set_io_limit(usual);
  return answered;
}

util::Result<Response> ImapSession::run_with_literal(std::string_view command_text, std::string_view literal) {
  const std::string tag = next_tag();
  refusal_.reset();
  const std::string line = tag + " " + std::string(command_text) + " {" + std::to_string(literal.size()) + "}";
  if (auto sent = send_line(line); !sent) return util::Failure{imap_error_text(sent.failure())};
  bool literal_sent = false;
  while (true) {
    auto response = read_response();
    if (!response) return util::Failure{imap_error_text(response.failure())};
    const Response& got = response.value();
    if (got.kind == ResponseKind::continuation && !literal_sent) {
      // send_line adds the CR LF that ends the whole command; it is not part of the announced
      // size. A literal of 5 bytes is announced as "{5}" and followed by 7 bytes on the wire.
      if (auto sent = send_line(literal); !sent) return util::Failure{imap_error_text(sent.failure())};
      literal_sent = true;
      continue;
    }
    // Untagged data and any further continuation are passed over, so the literal goes out at most
    // once.
    if (got.kind != ResponseKind::tagged || got.tag != tag) continue;
    if (got.status != Status::ok) {
      refusal_ = refusal_of(command_text, got);
      return util::Failure{refusal_->words};
    }
    return response;
  }
}

void ImapSession::logout() { (void)command("LOGOUT"); }

util::Result<Response> ImapSession::start_tls(std::string_view host) {
  auto answer = command("STARTTLS");
  if (!answer) return answer;
  // A refused STARTTLS is returned as a value with the stream still unencrypted, so the caller has
  // to check the status before sending credentials, as connect_imap does.
  if (answer.value().status != Status::ok) return answer;
  buffer_.clear();
  // The stream is moved into the upgrade. If that fails the session has no connection to go on
  // with, and connect_imap gives it up.
  auto upgraded = providers::net::connect_tls(std::move(stream_), host);
  if (!upgraded) return util::Failure{upgraded.failure()};
  stream_ = std::move(upgraded).value();
  return answer;
}

ImapSignIn connect_imap(const ImapLogin& login) {
  auto stream = providers::net::connect_tcp(login.host, login.port, login.security, login.limits);
  if (!stream) return failed(SignInFailure::connection, stream.failure());
  ImapSession session(std::move(stream).value());

  auto greeting = session.read_response();
  if (!greeting) {
    return failed(SignInFailure::connection,
                  greeting.failure() == ended_text ? std::string("keine Begruessung") : greeting.failure());
  }

  if (login.security == providers::net::Security::starttls) {
    auto upgraded = session.start_tls(login.host);
    if (!upgraded) return failed(SignInFailure::connection, upgraded.failure());
    if (upgraded.value().status != Status::ok) return failed(SignInFailure::connection, server_words(upgraded.value()));
  }

  return sign_in_imap(std::move(session), login);
}

ImapSignIn sign_in_imap(ImapSession session, const ImapLogin& login) {
  // A placeholder, overwritten by both branches before it is looked at.
  util::Result<Response> answer = util::Failure{""};
  if (login.token) {
    // Lies outside the session's own count, which starts at "A1". The exchange is written out here
    // because command() would drop the continuations it depends on.
    const std::string tag = "A0";
    if (auto sent = session.send_line(tag + " AUTHENTICATE XOAUTH2"); !sent) {
      return failed(SignInFailure::connection, sent.failure());
    }
    bool responded = false;
    while (true) {
      answer = session.read_response();
      if (!answer) break;
      const Response& response = answer.value();
      if (response.kind == ResponseKind::continuation) {
        // The first request asks for the credentials; a second one carries
        // the server's refusal and waits for an empty answer before the NO.
        const std::string reply =
            responded ? std::string() : providers::net::xoauth2_response(login.login, *login.token);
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
    // Checked before anything is sent, so the server never sees such a sign-in.
    if (!user || !password) return failed(SignInFailure::refused, "Anmeldename oder Kennwort mit Zeilenumbruch");
    answer = session.command("LOGIN " + *user + " " + *password);
  }
  // Only the server's own NO or BAD refuses the sign-in; a connection that
  // fails or goes silent meanwhile says nothing about the password.
  if (!answer) return failed(SignInFailure::connection, answer.failure());
  if (answer.value().status != Status::ok) return failed(SignInFailure::refused, server_words(answer.value()));

  ImapSignIn outcome;
  // `kind` keeps its default of `connection` even now, so it means something only when the session
  // is empty.
  outcome.session.emplace(std::move(session));
  return outcome;
}

}  // namespace providers::imap
