#pragma once
// Connections of the external accounts: a TCP connection made under one
// deadline over name resolution and connecting, and TLS on it, either at once
// or later for a STARTTLS upgrade. One TLS client configuration per process:
// the system's trust store (OpenSSL's default paths, which honour
// SSL_CERT_FILE and SSL_CERT_DIR) plus the built-in public roots, TLS 1.2 and
// 1.3 only, the peer's certificate and name (DNS name or IP address) always
// verified. Every handshake, read and write is bounded as well, so a silent
// server never holds its caller for ever.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/descriptor.hpp"
#include "util/result.hpp"

namespace providers::net {

// How a connection is secured; there is no unencrypted mode.
enum class Security { tls, starttls };

// "tls" or "starttls".
std::string_view security_text(Security security);

inline constexpr std::string_view timeout_text = "Zeitueberschreitung";

struct Limits {
  // Name resolution and connecting together (not the TLS handshake).
  std::chrono::milliseconds connect{20'000};
  // The TLS handshake, and each read and each write.
  std::chrono::milliseconds io{60'000};
  // Each read and each write of the check of a kept connection before it is
  // used again. A connection through a network that went away silently never
  // answers: it is given up for a new one after this silence, not after `io`.
  std::chrono::milliseconds check{2'000};
};

// A byte stream, plain TCP or TLS over it. Closed when its owner ends.
class Stream {
 public:
  Stream(util::Descriptor&& socket, std::chrono::milliseconds io);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  bool tls() const;
  // The limit of each read and each write from now on.
  std::chrono::milliseconds io_limit() const;
  void set_io_limit(std::chrono::milliseconds io);

  // Up to `buffer.size()` bytes; 0 when the peer ended the stream. A read
  // that takes longer than the stream's limit fails with "Zeitueberschreitung".
  util::Result<std::size_t> read_some(std::span<std::uint8_t> buffer);
  // All of the bytes, or a failure; gives the number written.
  util::Result<std::size_t> write_all(std::span<const std::uint8_t> bytes);
  util::Result<std::size_t> write_all(std::string_view text);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend util::Result<Stream> connect_tls(Stream&& plain, std::string_view host);
};

// Resolves host and port on the runtime's blocking pool and tries the
// addresses in the resolver's order before the deadline; with "tls" the
// stream has passed `connect_tls` with the same host. Failures:
// "Zeitueberschreitung", "could not resolve to any address", the system's
// text for the last address tried, or the TLS text.
util::Result<Stream> connect_tcp(std::string_view host, std::uint16_t port, Security security,
                                 const Limits& limits = {});

// TLS over a plain stream, with the host as the server name: SNI for a DNS
// name, none for an IP address literal; the certificate must be trusted and
// name the host. "invalid dns name" for a host that is neither; otherwise the
// TLS client's text.
util::Result<Stream> connect_tls(Stream&& plain, std::string_view host);

// The SASL XOAUTH2 initial response of IMAP and SMTP: standard base64 of
// "user=" login, 0x01, "auth=Bearer " token, 0x01 0x01.
std::string xoauth2_response(std::string_view login, std::string_view token);

}  // namespace providers::net
