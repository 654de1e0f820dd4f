#pragma once
// The one HTTP client of the program, on libcurl's multi interface: every
// transfer of the process runs on one network thread, and a transfer that
// waits for its answer holds no other thread. A transfer ends in the
// caller's completion, which runs on the network thread and must only hand
// the outcome on (to a waiting caller, or to a task of the runtime).
//
// Each `Client` keeps its own connections, DNS answers and TLS sessions (a
// curl share handle that only the network thread touches); no connection
// ever carries a request of another client. curl follows no redirect (a
// caller that follows them sees each target); TLS peers are verified
// against the system's trust store (OpenSSL's default paths, which the
// standard SSL_CERT_FILE and SSL_CERT_DIR variables may name); there is no
// cookie engine.
//
// A request that may not be repeated (every method but GET, HEAD and
// OPTIONS) is sent at most once: a second attempt of the transfer (curl's
// own retry after a reused connection closed before any answer byte) is
// refused before it is sent. The caller sees a failure that may have reached
// the server instead.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/version.hpp"

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Bytes = std::vector<std::uint8_t>;

inline const std::string user_agent = "VadirerOzav/" + std::string(util::program_version);

struct Settings {
  std::chrono::milliseconds connect_timeout{5000};  // resolve, connect and TLS handshake
  std::chrono::milliseconds total_timeout{300000};  // a whole exchange
  const char* protocols = "https";                  // the schemes curl may use
  bool gzip = true;                                 // ask for gzip and decode it
  // Larger bodies end the transfer and come back empty with `too_large`;
  // 0: no cap.
  std::size_t max_body = 0;
};

// Time-outs and connection failures are what the gateway's unreachable
// window counts.
enum class TransportKind { timeout, connect, other };

struct TransportError {
  TransportKind kind = TransportKind::other;
  // curl's detailed text when it gave one, else the text of its code.
  std::string text;
  // The text of curl's code alone.
  std::string code_text;
  // Some of the request was written to an open connection before the
  // failure: the server may have taken it.
  bool request_sent = false;
};

// One request as the client sends it.
struct Request {
  std::string method;                  // an HTTP token
  std::string url;                     // absolute URL
  std::vector<std::string> lines;      // header lines "Name: value" in order; "Name;" sends an empty value
  std::span<const std::uint8_t> body;  // sent when not empty; must live until the completion ran
  // A per-request total time-out below the client's (0: the client's).
  std::chrono::milliseconds total_timeout{0};
  // The schemes curl may use for this request in place of the client's
  // (nullptr: the client's).
  const char* protocols = nullptr;
  // A body cap for this request in place of the client's (0: the client's);
  // an announced length above it fails before the body.
  std::size_t max_body = 0;
};

// What came back. `answered` is true once a final status and its headers
// arrived; an error after that is a failure while reading the body.
struct Exchange {
  bool answered = false;
  std::uint16_t status = 0;
  Headers headers;           // names lower-cased, in received order, values as sent
  Bytes body;                // decoded
  bool too_large = false;    // the body passed Settings::max_body (and is empty)
  std::string redirect_url;  // the target of a redirect answer, resolved
  std::optional<TransportError> error;
};

// Whether the server may have taken the request of an exchange: true once
// the request was written (a broken connection or a time-out while waiting
// for the answer, a body that did not arrive whole, a refused second
// attempt), false when the exchange failed before any of it left (no
// connection, refused, a name or TLS failure, a time-out while connecting).
bool may_have_reached_server(const Exchange& exchange);

using Completion = std::function<void(Exchange)>;

// One piece of a streamed answer: the final head, a body chunk as it came
// off the connection (decoded), or the end.
struct StreamPiece {
  enum class Kind { head, chunk, end };
  Kind kind = Kind::end;
  std::uint16_t status = 0;             // head
  Bytes chunk;                          // chunk
  std::optional<TransportError> error;  // end: none when the body ended whole
};

// A transfer whose answer is read while it arrives (an event stream that
// stays open, a package written to a file). The network thread hands the
// pieces over in order; the reader takes them on its own thread and may drop
// the transfer at any time, which closes its connection at once. After the
// end (or a drop) nothing more comes. At most `held_limit` bytes wait for
// the reader: beyond that the transfer pauses (the connection is not read)
// until the reader has taken pieces, so a slow reader holds no more.
class Stream {
 public:
  // Chunks taken from the network but not yet by the reader are held up to
  // this many bytes; beyond it the transfer pauses (the server's data waits
  // in the socket and then at the server) until the reader took half of them.
  static constexpr std::size_t held_limit = 1 << 20;

  // The next piece, waiting at most `limit`; nothing when none came.
  std::optional<StreamPiece> next(std::chrono::milliseconds limit);
  // Ends the transfer without waiting for it; the pieces not yet taken are
  // discarded.
  void drop();
  bool dropped() const { return dropped_.load(); }
  // Bytes of the chunks held for the reader now.
  std::size_t held_bytes();

  // The network thread's side. `offer_chunk` holds the chunk, or refuses it
  // while the held chunks fill the limit; the transfer then pauses and is
  // offered the same bytes again once `take_resume` says so.
  void deliver(StreamPiece piece);
  bool offer_chunk(const std::uint8_t* bytes, std::size_t size);
  bool take_resume();

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<StreamPiece> pieces_;
  std::size_t held_bytes_ = 0;  // of the chunks in `pieces_`
  bool paused_ = false;         // a chunk was refused; the transfer waits
  std::atomic<bool> resume_{false};
  std::atomic<bool> dropped_{false};
};

class Client {
 public:
  // Opens nothing yet: libcurl and the client's connection pool come with
  // its first transfer, which ends the process with "HTTP-Client" when
  // libcurl cannot be set up.
  explicit Client(Settings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Settings& settings() const;
  // Starts the transfer on the network thread; `done` runs there exactly
  // once.
  void start(Request request, Completion done);
  // Starts the transfer and waits for it on the calling thread.
  Exchange perform(Request request);
  // Starts the transfer as a stream (the request's body must live until
  // the stream's end). The client's total time-out still ends it.
  std::shared_ptr<Stream> open_stream(Request request);

  struct Pool;

 private:
  Settings settings_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace net
