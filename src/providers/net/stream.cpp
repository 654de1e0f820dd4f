/*
 * Opens TCP connections with a time limit and carries bytes over them in plain text or TLS.
 * connect_tcp resolves the host, tries its addresses in turn and returns a plain stream for
 * STARTTLS or hands it to connect_tls, which a STARTTLS caller invokes itself once the server has
 * agreed. Connecting uses a non-blocking socket and a deadline; afterwards the socket blocks, and
 * its send and receive timeouts bound each wait, in the handshake too. Reading and writing choose
 * their path by whether the stream holds an SSL object.
 */
#include "providers/net/stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/runtime.hpp"
#include "util/base64.hpp"

#include "util/handle.hpp"

namespace providers::net {

// A const at namespace scope is local to its file by default; extern makes this name refer to the
// one shared definition.
extern const std::string_view builtin_roots_pem;

namespace {

using Clock = std::chrono::steady_clock;

// The first error of OpenSSL's queue as text (the queue is emptied).
std::string openssl_error_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Splits the limit for the kernel: 1500 ms become 1 s and 500000 µs. Zero means no limit at all.
// On a blocking socket an expired limit shows up as EAGAIN, which the read, write and handshake
// code reports as a timeout.
void limit_socket_io(int fd, std::chrono::milliseconds io) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(io.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((io.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Adds every certificate of the built-in PEM text that parses to the store.
void add_builtin_roots(X509_STORE* store) {
  // The BIO reads the text in place without copying it, so it can be freed as soon as the entries
  // are parsed.
  BIO* bio = BIO_new_mem_buf(builtin_roots_pem.data(), static_cast<int>(builtin_roots_pem.size()));
  if (bio == nullptr) return;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (infos != nullptr) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      // An entry may hold a key or a revocation list instead of a certificate. The store takes its
      // own reference, so freeing the list below leaves the added certificates valid.
      if (info->x509 != nullptr) X509_STORE_add_cert(store, info->x509);  // a duplicate is no harm
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  ERR_clear_error();
}

// The one client configuration of the process, built on first use.
SSL_CTX* client_context() {
  // A static local is initialised once even when several threads arrive together. It is kept until
  // the process ends, and a failed creation stays null, so later calls fail as well.
  static SSL_CTX* const context = [] {
    SSL_CTX* built = SSL_CTX_new(TLS_client_method());
    if (built == nullptr) return built;
    SSL_CTX_set_min_proto_version(built, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(built, TLS1_3_VERSION);
    // For a client this ends the handshake when the server's certificate does not verify. The
    // system's certificates and the built-in ones are trusted together.
    SSL_CTX_set_verify(built, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(built);  // certificates that do not parse are skipped
    add_builtin_roots(SSL_CTX_get_cert_store(built));
    ERR_clear_error();
    return built;
  }();
  return context;
}

// inet_pton needs a terminated string, hence the copy, and in6_addr is large enough for both
// families. An IPv6 address in brackets does not count as a literal.
bool is_ip_literal(std::string_view host) {
  const std::string text(host);
  in6_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 || ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Letters, digits, "-" and "_" in labels of 1 to 63 characters, at most 253
// in all, one trailing "." allowed; not all digits (that would be an address).
bool is_dns_name(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  bool only_digits_and_dots = true;
  // Length of the label since the last dot. A dot after zero characters means an empty label, as
  // in "a..b", and is refused.
  std::size_t label = 0;
  for (const char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '_') return false;
    if (!digit) only_digits_and_dots = false;
    if (++label > 63) return false;
  }
  // A name may not end in an empty label: "a.." loses one dot above, and the "a." that is left
  // fails here.
  return label > 0 && !only_digits_and_dots;
}

// Name resolution on the blocking pool; the resolver cannot be cancelled, so
// a late answer is left to the job that outlives its waiter.
struct Resolution {
  std::mutex lock;
  std::condition_variable done_signal;
  bool done = false;
  std::vector<std::pair<sockaddr_storage, socklen_t>> addresses;
  std::string failure;
};

// Waits for the resolver no longer than the deadline. The job and the waiter share the Resolution,
// so after a timeout the job can still write its answer into live memory. Success means at least
// one address.
util::Result<std::vector<std::pair<sockaddr_storage, socklen_t>>> resolve(std::string_view host, std::uint16_t port,
                                                                          Clock::time_point deadline) {
  auto resolution = std::make_shared<Resolution>();
  runtime::spawn_blocking([resolution, host = std::string(host), port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no lookup of service names is needed.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::vector<std::pair<sockaddr_storage, socklen_t>> addresses;
    std::string failure;
    if (status != 0) {
      // EAI_SYSTEM only says that the reason is in errno; the other codes have their own text.
      failure = status == EAI_SYSTEM ? util::os_error_text(errno) : ::gai_strerror(status);
    } else {
      for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage address{};
        std::memcpy(&address, at->ai_addr, at->ai_addrlen);
        addresses.emplace_back(address, at->ai_addrlen);
      }
      ::freeaddrinfo(found);
    }
    // The lock is taken only to publish the finished result, not during the lookup; otherwise a
    // waiter could not return at its deadline.
    const std::lock_guard<std::mutex> guard(resolution->lock);
    resolution->addresses = std::move(addresses);
    resolution->failure = std::move(failure);
    resolution->done = true;
    resolution->done_signal.notify_all();
  });
  std::unique_lock<std::mutex> guard(resolution->lock);
  // The predicate covers both a spurious wake-up and an answer that arrived before the wait began.
  if (!resolution->done_signal.wait_until(guard, deadline, [&] { return resolution->done; })) {
    return util::Failure{std::string(timeout_text)};
  }
  if (!resolution->failure.empty()) return util::Failure{resolution->failure};
  if (resolution->addresses.empty()) return util::Failure{"could not resolve to any address"};
  return std::move(resolution->addresses);
}

enum class Attempt { connected, failed, deadline };

// One non-blocking connect, waited for until the deadline.
Attempt connect_one(int fd, const sockaddr_storage& address, socklen_t length, Clock::time_point deadline,
                    std::string& failure) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return Attempt::connected;
  // EINPROGRESS is the normal answer of a non-blocking connect; anything else is final for this
  // address.
  if (errno != EINPROGRESS) {
    failure = util::os_error_text(errno);
    return Attempt::failed;
  }
  while (true) {
    // The time left is computed anew in each round, so interrupted polls do not extend the
    // deadline. Less than one millisecond rounds down to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Attempt::deadline;
    pollfd waiting{fd, POLLOUT, 0};
    // The wait is capped at 1,000,000 ms so that a far deadline fits poll's int; when the cap runs
    // out, the loop goes round again.
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      failure = util::os_error_text(errno);
      return Attempt::failed;
    }
    if (ready == 0) continue;
    // Being writable only means that the connect has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0) return Attempt::connected;
    failure = util::os_error_text(error);
    return Attempt::failed;
  }
}

}  // namespace

std::string xoauth2_response(std::string_view login, std::string_view token) {
  // The literal is split after "\x01" because the "a" of "auth" is a hex digit and would be read
  // as part of the escape.
  const std::string text = "user=" + std::string(login) + "\x01" + "auth=Bearer " + std::string(token) + "\x01\x01";
  return util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string_view security_text(Security security) { return security == Security::tls ? "tls" : "starttls"; }

// A null ssl means plain text. Members are destroyed in reverse order, so the SSL object goes
// before the descriptor it uses is closed.
struct Stream::Impl {
  Impl(int fd, std::chrono::milliseconds limit) : socket(fd), io(limit) {}
  util::Descriptor socket;
  util::Owned<SSL, SSL_free> ssl;
  std::chrono::milliseconds io;
};

Stream::Stream(util::Descriptor&& socket, std::chrono::milliseconds io)
    : impl_(std::make_unique<Impl>(socket.release(), io)) {
  limit_socket_io(impl_->socket.get(), io);
}

// Defaulted here, where Impl is complete, as unique_ptr needs that to delete it. A moved-from
// stream has no Impl, which the methods check for.
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

bool Stream::tls() const { return impl_ && impl_->ssl != nullptr; }

std::chrono::milliseconds Stream::io_limit() const { return impl_ ? impl_->io : std::chrono::milliseconds{0}; }

void Stream::set_io_limit(std::chrono::milliseconds io) {
  if (!impl_) return;
  impl_->io = io;
  limit_socket_io(impl_->socket.get(), io);
}

// Returns after one successful read, which may give fewer bytes than the buffer holds. Zero means
// the end of the stream, but also comes back for an empty buffer.
util::Result<std::size_t> Stream::read_some(std::span<std::uint8_t> buffer) {
  if (!impl_) return util::Failure{"Verbindung geschlossen"};
  if (buffer.empty()) return std::size_t{0};
  // Capped at 2^30 because SSL_read takes an int.
  const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
  while (true) {
    if (impl_->ssl) {
      // SSL_get_error also looks at the thread's error queue, and the checks below read errno, so
      // leftovers of earlier calls must be cleared first.
      ERR_clear_error();
      errno = 0;
      const int got = SSL_read(impl_->ssl.get(), buffer.data(), size);
      if (got > 0) return static_cast<std::size_t>(got);
      const int error = SSL_get_error(impl_->ssl.get(), got);
      if (error == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_WANT_READ) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return util::Failure{std::string(timeout_text)};
        // A peer that closes without close_notify ends the stream as well.
        if (errno == 0 && ERR_peek_error() == 0) return std::size_t{0};
        if (errno != 0) return util::Failure{util::os_error_text(errno)};
      }
      return util::Failure{openssl_error_text("TLS-Lesefehler")};
    }
    const ssize_t got = ::recv(impl_->socket.get(), buffer.data(), static_cast<std::size_t>(size), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return util::Failure{std::string(timeout_text)};
    return util::Failure{util::os_error_text(errno)};
  }
}

// On success the count equals the size of the input. After a Failure part of the bytes may already
// be sent, and the caller does not learn how many, so repeating the call could send them twice.
util::Result<std::size_t> Stream::write_all(std::span<const std::uint8_t> bytes) {
  if (!impl_) return util::Failure{"Verbindung geschlossen"};
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - written, 1 << 30);
    if (impl_->ssl) {
      ERR_clear_error();
      errno = 0;
      const int put = SSL_write(impl_->ssl.get(), bytes.data() + written, static_cast<int>(chunk));
      if (put > 0) {
        written += static_cast<std::size_t>(put);
        continue;
      }
      const int error = SSL_get_error(impl_->ssl.get(), put);
      // OpenSSL wants an interrupted write repeated with the same arguments. That holds here
      // because written has not moved, so pointer and chunk come out the same.
      if ((error == SSL_ERROR_SYSCALL || error == SSL_ERROR_WANT_WRITE) && errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return util::Failure{std::string(timeout_text)};
      if (error == SSL_ERROR_SYSCALL && errno != 0) return util::Failure{util::os_error_text(errno)};
      return util::Failure{openssl_error_text("TLS-Schreibfehler")};
    }
    // With MSG_NOSIGNAL a connection closed by the peer gives EPIPE instead of a SIGPIPE that
    // would end the process.
    const ssize_t put = ::send(impl_->socket.get(), bytes.data() + written, chunk, MSG_NOSIGNAL);
    if (put >= 0) {
      written += static_cast<std::size_t>(put);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return util::Failure{std::string(timeout_text)};
    return util::Failure{util::os_error_text(errno)};
  }
  return written;
}

util::Result<std::size_t> Stream::write_all(std::string_view text) {
  return write_all(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

util::Result<Stream> connect_tcp(std::string_view host, std::uint16_t port, Security security, const Limits& limits) {
  const Clock::time_point now = Clock::now();
  // An overflowing sum means no deadline.
  const Clock::time_point deadline =
      limits.connect > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)
          ? Clock::time_point::max()
          : now + limits.connect;
  auto addresses = resolve(host, port, deadline);
  if (!addresses) return util::Failure{addresses.failure()};
  std::string failure = "could not resolve to any address";
  for (const auto& [address, length] : addresses.value()) {
    util::Descriptor socket(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
      failure = util::os_error_text(errno);
      continue;
    }
    const Attempt attempt = connect_one(socket.get(), address, length, deadline, failure);
    // The deadline is shared, so no time is left for the remaining addresses. A failed attempt
    // moves on to the next one, and the last failure is what the caller sees.
    if (attempt == Attempt::deadline) return util::Failure{std::string(timeout_text)};
    if (attempt == Attempt::failed) continue;
    // Back to blocking: on a non-blocking socket a read without data would give EAGAIN at once and
    // be taken for a timeout.
    const int flags = ::fcntl(socket.get(), F_GETFL);
    ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Stream stream(std::move(socket), limits.io);
    if (security == Security::starttls) return stream;
    // A failed handshake is returned as it is; the remaining addresses are not tried.
    return connect_tls(std::move(stream), host);
  }
  return util::Failure{failure};
}

util::Result<Stream> connect_tls(Stream&& plain, std::string_view host) {
  // Takes over the connection at once, so each failure below closes the socket and the caller
  // cannot go on in plain text.
  Stream stream(std::move(plain));
  if (!stream.impl_ || stream.impl_->ssl) return util::Failure{"TLS: Verbindung nicht im Klartext"};
  const bool ip = is_ip_literal(host);
  if (!ip && !is_dns_name(host)) return util::Failure{"invalid dns name"};
  SSL_CTX* context = client_context();
  if (context == nullptr) return util::Failure{openssl_error_text("TLS nicht verfuegbar")};
  util::Owned<SSL, SSL_free> ssl(SSL_new(context));
  if (!ssl) return util::Failure{openssl_error_text("TLS nicht verfuegbar")};
  const std::string name(host);
  // An address is checked against the IP entries of the certificate and sent without a server
  // name; a host name is both announced to the server and checked against the certificate.
  if (ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str()) != 1) {
      return util::Failure{"invalid dns name"};
    }
  } else {
    // A wildcard must then fill its whole label: "*.example" can match, "ma*.example" cannot.
    X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl.get()), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(ssl.get(), name.c_str()) != 1 || SSL_set1_host(ssl.get(), name.c_str()) != 1) {
      return util::Failure{"invalid dns name"};
    }
  }
  // SSL only borrows the descriptor; closing it stays with the stream's socket.
  if (SSL_set_fd(ssl.get(), stream.impl_->socket.get()) != 1) return util::Failure{openssl_error_text("TLS")};
  ERR_clear_error();
  while (true) {
    errno = 0;
    const int status = SSL_connect(ssl.get());
    if (status == 1) break;
    const int error = SSL_get_error(ssl.get(), status);
    if (error == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return util::Failure{std::string(timeout_text)};
    // Asked before the general error text, because it names the actual reason, such as an expired
    // certificate.
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return util::Failure{std::string("TLS: ") + X509_verify_cert_error_string(verify)};
    }
    if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      return util::Failure{errno != 0 ? "TLS: " + util::os_error_text(errno)
                                      : std::string("TLS: Verbindung waehrend des Handshakes beendet")};
    }
    return util::Failure{"TLS: " + openssl_error_text("Handshake fehlgeschlagen")};
  }
  // Set only after a completed handshake, so tls() does not report true before that.
  stream.impl_->ssl = std::move(ssl);
  return stream;
}

}  // namespace providers::net
