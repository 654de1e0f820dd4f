#pragma once
// The gateway: the one path from the native side to the user's server.
// Every request to it goes through `send_via_gate`, which adds the device
// proof, the session cookies kept on the page's behalf, the client header
// and the server's Origin, applies `set-cookie` answers to the jar, keeps
// the server's clock offset, opens a 20-second unreachable window after a
// connection failure or time-out, and passes back only a short list of
// answer headers.
//
// Requests go through the one HTTP client (src/net): `send_via_gate_async`
// holds no thread while it waits, `send_via_gate` waits on the calling
// thread; no lock is held while waiting for the network. Server, client,
// device key and cookie jar change together under "Sitzung", and a request
// reads them together under it, so no request ever carries one server's
// cookies or proof to another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/device_key.hpp"
#include "gate/saved_session.hpp"
#include "net/http.hpp"
#include "server/address.hpp"
#include "util/lock.hpp"
#include "util/result.hpp"

namespace gate {

using Headers = net::Headers;
using Bytes = net::Bytes;

inline constexpr const char* client_header = "X-Quelmar-Client";
inline const std::string client_value = "app/" + std::string(util::program_version);
inline constexpr std::chrono::seconds unreachable_window{20};
inline constexpr const char* session_changed = "session_changed";
// The failure of a request that may have reached the server though its answer
// did not come back whole (see may_have_reached_server).
inline constexpr const char* answer_lost =
    "Die Antwort des Servers ging verloren – die Anfrage ist vielleicht schon angekommen.";

// Cookie name to value, in the names' byte order (the jar of the saved
// session); resting sessions map server address texts to jars.
using CookieJar = CookieMap;

struct Gate {
  Gate(std::optional<std::filesystem::path> session_file_path, server::ServerUrl server_url,
       std::shared_ptr<net::Client> http, CookieJar jar, RestingSessions resting_sessions, bool configured);

  // Where the saved session is written; none = never saved.
  const std::optional<std::filesystem::path> session_file;
  util::SharedLocked<server::ServerUrl> server;             // "Server"
  util::SharedLocked<std::shared_ptr<net::Client>> client;  // "Client"
  util::Locked<CookieJar> cookie_jar;                       // "Sitzung"
  util::Locked<RestingSessions> resting;                    // "Ruhend"
  device::LoadedDeviceKey device_key;                       // "Geraet"
  // The server's clock minus the local clock, in seconds.
  std::atomic<std::int64_t> clock_offset{0};
  std::atomic<bool> clock_known{false};
  // Counts changes of the session; work that remembered another value
  // belongs to a session that has moved. Raised only while "Sitzung" is held.
  std::atomic<std::uint64_t> session_epoch{0};
  util::Locked<std::optional<std::chrono::steady_clock::time_point>> unreachable_until;  // "Erreichbar"
  // True when the server came from the policy, the setting or the user;
  // false while the built-in default server is used.
  std::atomic<bool> server_configured;
};

struct GateRequest {
  // When given, the request is refused with "session_changed" unless the
  // session epoch still has this value when the cookies are read.
  std::optional<std::uint64_t> expected_epoch;
  std::string method;
  std::string path;                    // with its query
  Headers headers;                     // only five names pass
  std::span<const std::uint8_t> body;  // sent when not empty
  // The request creates or ends the session: a jar change it causes also
  // advances the session epoch.
  bool session_change = false;
  // The page sent it without its app marker: it goes only when the path,
  // resolved on the server, is still a blob or branding path.
  bool without_marker = false;
};

// "/api/blob/" and one id segment, or "/branding/" and plain segments: no
// backslash, no "..", no empty segment, no encoded dot, slash or backslash
// (%2e, %2f, %5c in any case). Only such paths go without the app marker.
bool is_blob_path(std::string_view path);
bool is_branding_path(std::string_view path);

struct GateResponse {
  std::uint16_t status = 0;
  Headers headers;  // the kept answer headers, lower-case names
  Bytes body;
};

server::ServerUrl server_url(const Gate& gate);
std::shared_ptr<net::Client> gate_client(const Gate& gate);

// The current server with its client, read together under "Sitzung" (the
// lock under which both change), so the client never belongs to another
// server than the URL.
struct Endpoint {
  server::ServerUrl server;
  std::shared_ptr<net::Client> client;
};
Endpoint current_endpoint(Gate& gate);
bool has_session(Gate& gate);
std::uint64_t next_session_epoch(Gate& gate);
bool is_unreachable(Gate& gate);
// Closes the window (a change of server does, under "Sitzung").
void mark_reachable(Gate& gate);
// The outcome of a request sent at the session epoch `epoch`: an answer
// closes the window, and the error's text comes back, a time-out or
// connection failure opening the window. Both only while the epoch is still
// the gateway's: a late outcome of a request to the previous server (or
// session) says nothing about the current one. The epoch is compared under
// the window's lock, and a change of server moves the epoch before it closes
// the window, so a late outcome never lands in the new server's window.
void mark_reachable(Gate& gate, std::uint64_t epoch);
std::string note_transport_error(Gate& gate, const net::TransportError& error, std::uint64_t epoch);

// A new client with the gateway's settings (net::Settings' own: 5 s to
// connect, 300 s in all, https only, gzip).
std::shared_ptr<net::Client> http_client(net::Settings settings = net::Settings{});

// An RFC 2822 date-time (the form of an HTTP Date header) minus `now`, in
// seconds; nothing when the text does not read.
std::optional<std::int64_t> server_date_offset(std::string_view text, std::int64_t now);

// HEAD of the server root with no headers of the gateway's own; reads the
// clock offset from its Date. Nothing on success, else the failure text.
std::optional<std::string> sync_clock(Gate& gate);

// Fails with answer_lost when the request may have reached the server.
// Waits for the answer on the calling thread.
util::Result<GateResponse> send_via_gate(Gate& gate, const GateRequest& request);

// The same without a thread waiting for the server: `done` runs once, on
// the calling thread when the request fails before it leaves, else on a
// blocking job of the runtime once the answer is in, right after the answer
// was applied there (cookies, clock and session file), so `done` may wait
// for the store or the server itself. The request and the gate must live
// until then. The first request with a device key while the server's clock
// is unknown reads the clock first, on that blocking job.
using GateCompletion = std::function<void(util::Result<GateResponse>)>;
void send_via_gate_async(Gate& gate, const GateRequest& request, GateCompletion done);

// A stream from the current server, read while it arrives: GET of `path`
// resolved on the server, with the session's cookies (the line is sent
// also when the jar is empty), `Accept` and, when a device key is loaded,
// a proof dated with the clock offset as it stands. Nothing else of the
// gateway's: no client header, no Origin, no clock reading, and the
// unreachable window is neither read nor set. The stream runs on the
// gateway's client (its pool and its time-outs). `start_epoch` is the
// session epoch the cookies were read in.
struct GateStream {
  std::shared_ptr<net::Stream> stream;
  std::uint64_t start_epoch = 0;
};
util::Result<GateStream> open_gate_stream(Gate& gate, std::string_view path, std::string_view accept);

// Whether a request that failed with this text may have reached the server:
// its answer was lost on the way, or a gateway answered 502 or 504 for it
// (the failures of `unavailable_status_failure`). Such a request is never
// repeated on its own. Every other failure (no connection, a name, TLS or
// connect failure, a 503, a changed session) shows that the server cannot
// have taken it.
bool may_have_arrived(std::string_view failure);

// A request to a server whose session rests (not the current one), with its
// resting cookies, a client of its own and, when a key is given, a proof
// with that key and that server's clock. Cookies it sets go to its resting
// session; the session file is written after every answer. Fails with
// "ruht nicht" when that server has no resting cookies. The answer carries
// no headers.
util::Result<GateResponse> build_gate_request(Gate& gate, const server::ServerUrl& server,
                                              const device::SharedDeviceKey& key, std::string_view method,
                                              std::string_view path, const Headers& headers,
                                              std::span<const std::uint8_t> body);

// Applies one `set-cookie` value to the jar. True when it set or removed a
// cookie (a set counts even with the same value).
bool apply_set_cookie(CookieJar& jar, std::string_view value);

}  // namespace gate
