#pragma once
// The IMAP connection of one mailbox: connect (implicit TLS or STARTTLS),
// read the greeting, sign in with LOGIN (password) or AUTHENTICATE XOAUTH2
// (access token), send tagged commands and read their responses.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/imap/response.hpp"
#include "providers/net/stream.hpp"
#include "util/result.hpp"

namespace providers::imap {

// What a sign-in needs of a mailbox.
struct ImapLogin {
  std::string host;
  std::uint16_t port = 993;
  providers::net::Security security = providers::net::Security::tls;
  std::string login;
  std::string password;
  // With a token the sign-in is XOAUTH2 only, without it LOGIN only.
  std::optional<std::string> token;
  providers::net::Limits limits;
};

// The server's NO or BAD to a command: an answer, unlike a failure of the
// connection.
struct Refusal {
  std::string command;  // the command's first word, upper case ("SELECT", "APPEND")
  std::string code;     // the response code without brackets ("OVERQUOTA", "NONEXISTENT"), if any
  std::string words;    // the server's words as run() reports them (at most 160 characters)
};

class ImapSession {
 public:
  explicit ImapSession(providers::net::Stream stream) : stream_(std::move(stream)) {}

  // The next whole response from the server; "Verbindung beendet" when the
  // stream ends first.
  util::Result<Response> read_response();
  // Sends "<tag> <command>" and reads up to its tagged response, keeping the
  // untagged ones in `untagged`. The command must already be quoted.
  util::Result<Response> command(std::string_view command, std::vector<Response>* untagged = nullptr);
  // The same, but a NO or BAD is a failure with the server's words (at most
  // 160 characters); the untagged responses on success.
  util::Result<std::vector<Response>> run(std::string_view command);
  // Sends "<tag> <command> {N}" and the N bytes of `literal` only once the
  // server asked for them with "+"; a tagged answer instead ends it. A NO or
  // BAD is a failure as for run(); on success the tagged OK (whose code
  // may carry APPENDUID).
  util::Result<Response> run_with_literal(std::string_view command, std::string_view literal);
  util::Result<std::size_t> send_line(std::string_view line);
  // Whether the server answers NOOP with OK, never silent for longer than
  // `limit` (each read and write); the stream's own limit holds again
  // afterwards. A session that fell silent is out of step with the server
  // and must not be used again.
  bool answers_within(std::chrono::milliseconds limit);
  // LOGOUT; its outcome is not looked at.
  void logout();
  // Whether the server named the capability ("ESEARCH") in the last list it
  // volunteered: in its greeting, the answer to the sign-in or untagged
  // CAPABILITY data. None is asked for.
  bool offers(std::string_view capability) const;
  // The refusal of the last command, when the server refused it; cleared by
  // the next command.
  const std::optional<Refusal>& last_refusal() const { return refusal_; }

  // STARTTLS on this connection: bytes the server sent beyond its answer are
  // dropped (they came before the encryption) and the session goes on over
  // TLS without a second greeting.
  util::Result<Response> start_tls(std::string_view host);

 private:
  std::string next_tag();
  void note_capabilities(const Response& response);
  providers::net::Stream stream_;
  std::string buffer_;
  std::vector<std::string> capabilities_;
  std::optional<Refusal> refusal_;
  std::uint32_t tags_ = 0;
};

enum class SignInFailure { connection, refused };

struct ImapSignIn {
  std::optional<ImapSession> session;  // set on success
  SignInFailure kind = SignInFailure::connection;
  std::string text;  // at most 160 characters, the server's words or the connection's
};

// Connects, reads the greeting ("keine Begruessung" when the stream ends
// before it), upgrades with STARTTLS when asked and signs in. The server's NO
// or BAD to LOGIN or AUTHENTICATE, and a value LOGIN cannot carry, are
// `refused`; all others `connection`, also a connection that ends or times
// out during the sign-in.
ImapSignIn connect_imap(const ImapLogin& login);

// The sign-in step of connect_imap alone, on a session that has read its
// greeting and is encrypted: AUTHENTICATE XOAUTH2 with the login's token,
// else LOGIN. A second continuation request during XOAUTH2 carries the
// server's refusal; it gets the empty answer, and the final NO follows.
ImapSignIn sign_in_imap(ImapSession session, const ImapLogin& login);

}  // namespace providers::imap
