/*
 * Sends requests to the configured server with the session's cookies, a DPoP proof of the device
 * key and fixed client headers, and applies the answers to the gateway. send_via_gate syncs the
 * clock if a proof needs it, prepare_exchange takes server, client, key and cookies in one step
 * under the cookie jar, and complete_exchange updates reachability, clock, cookies and the saved
 * session. The session epoch guards that last step: an answer from an earlier epoch leaves this
 * state alone. Where several guarded values are needed at once, the cookie jar is taken first.
 * Streams and resting sessions have paths of their own.
 */
#include "gate/gate.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "gate/persist.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace gate {
namespace {

// Request headers taken from the caller (compared in lower case).
constexpr std::array<std::string_view, 5> forwarded_headers = {"content-type", "accept", "accept-language", "range",
                                                               "if-none-match"};
// Answer headers passed back.
constexpr std::array<std::string_view, 7> kept_headers = {
    "content-type", "content-disposition", "content-length", "cache-control", "etag", "content-range", "accept-ranges"};

// Filters header values of an answer before they are used: tab and 0x20 to 0x7E pass, so a value
// with a byte of an umlaut is ignored.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // Setting bit 0x20 folds capitals onto small letters, 'A' (0x41) to 'a' (0x61), so one range
    // covers both.
    if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A header value that can go on the wire as it is: no control byte but tab.
bool sendable_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // Without the cast a byte such as 0xC3 is negative where char is signed and would fail the
    // test, although UTF-8 text is meant to pass here.
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Names are compared exactly and the callers ask in lower case, so the stored names must be lower
// case too. The first match counts.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Adds the caller's headers of the five forwarded names; the failure text
// for a value that cannot go on the wire.
std::optional<std::string> add_forwarded_headers(std::vector<std::string>& lines, const Headers& headers) {
  for (const auto& [name, value] : headers) {
    // Other names are passed over silently, so a caller cannot add its own Cookie, Origin or DPoP
    // line to the gateway's. The name goes out as the caller spelled it.
    if (!contains(forwarded_headers, util::ascii_lower(name))) continue;
    if (!sendable_value(value)) return "ungueltiger Wert in der Kopfzeile " + name;
    // An empty value is written the way curl sends it.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  return std::nullopt;
}

std::string cookie_line(const std::string& cookie) {
  // curl drops a "Cookie:" line without value; "Cookie;" sends it empty.
  return cookie.empty() ? std::string("Cookie;") : "Cookie: " + cookie;
}

// ---------------------------------------------------------------- dates

// A decimal number of 1 to `max_digits` digits into `out`.
bool parse_int(std::string_view text, std::size_t max_digits, int& out) {
  if (text.empty() || text.size() > max_digits) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character it cannot use and accepts a minus: the end check turns
  // away "5x", the sign check "-5".
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

// A run of blanks separates once, so " 1  Jan" gives "1" and "Jan". The parts point into the text
// and must not outlive it.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Offset of a zone in seconds east of UTC.
std::optional<int> zone_offset(std::string_view zone) {
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    int hh = 0;
    int mm = 0;
    if (!parse_int(zone.substr(1, 2), 2, hh) || !parse_int(zone.substr(3, 2), 2, mm) || mm > 59) return std::nullopt;
    // "+0130" gives 1 * 3600 + 30 * 60 = 5400 seconds, "-0130" gives -5400.
    const int seconds = hh * 3600 + mm * 60;
    return zone[0] == '-' ? -seconds : seconds;
  }
  const std::string z = util::ascii_lower(zone);
  static constexpr std::array<std::pair<std::string_view, int>, 11> names = {{{"gmt", 0},
                                                                              {"ut", 0},
                                                                              {"utc", 0},
                                                                              {"est", -5},
                                                                              {"edt", -4},
                                                                              {"cst", -6},
                                                                              {"cdt", -5},
                                                                              {"mst", -7},
                                                                              {"mdt", -6},
                                                                              {"pst", -8},
                                                                              {"pdt", -7}}};
  for (const auto& [name, hours] : names) {
    if (z == name) return hours * 3600;
  }
  // Obsolete military zones carry no reliable offset.
  if (z.size() == 1 && z[0] >= 'a' && z[0] <= 'z' && z[0] != 'j') return 0;
  return std::nullopt;
}

// Seconds since 1970 for a mail or HTTP date, or nothing if a part does not fit. "Fri, 02 Jan 1970
// 00:00:10 GMT" gives 86400 + 10 = 86410; with "+0100" it is 3600 less, 82810.
std::optional<std::int64_t> parse_rfc2822(std::string_view text) {
  text = util::ascii_trim(text);
  if (const auto comma = text.find(','); comma != std::string_view::npos) {
    static constexpr std::array<std::string_view, 7> weekdays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    const std::string day = util::ascii_lower(util::ascii_trim(text.substr(0, comma)));
    // The weekday may be missing; if given it must be a known short name, but it is not compared
    // with the date.
    if (!contains(weekdays, day)) return std::nullopt;
    text.remove_prefix(comma + 1);
  }
  const auto parts = split_blanks(text);
  // Day, month, year, clock and zone, in that order; the indexes below rely on there being five.
  if (parts.size() != 5) return std::nullopt;
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  int day = 0;
  int year = 0;
  const std::string month_name = util::ascii_lower(parts[1]);
  const auto month_it = std::find(months.begin(), months.end(), month_name);
  if (!parse_int(parts[0], 2, day) || month_it == months.end() || parts[2].size() < 2 ||
      !parse_int(parts[2], 4, year)) {
    return std::nullopt;
  }
  // Short years go by the number of digits written: "49" is 2049, "50" is 1950 and "103" is 2003.
  // A year of four digits is taken as it stands.
  if (parts[2].size() == 2) year += year < 50 ? 2000 : 1900;
  if (parts[2].size() == 3) year += 1900;
  const int month = static_cast<int>(month_it - months.begin()) + 1;
  // Checked after the year is completed, because 29 February depends on it.
  if (day < 1 || day > util::days_in_month(year, month)) return std::nullopt;

  const std::string_view clock = parts[3];
  // "HH:MM" or "HH:MM:SS". With the length settled, the fixed positions read below are within the
  // text.
  if (clock.size() != 5 && clock.size() != 8) return std::nullopt;
  if (clock[2] != ':' || (clock.size() == 8 && clock[5] != ':')) return std::nullopt;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!parse_int(clock.substr(0, 2), 2, hour) || !parse_int(clock.substr(3, 2), 2, minute) ||
      (clock.size() == 8 && !parse_int(clock.substr(6, 2), 2, second))) {
    return std::nullopt;
  }
  // Second 60 is let through for a leap second; in the sum it equals the first second of the next
  // minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto zone = zone_offset(parts[4]);
  if (!zone) return std::nullopt;
  // The zone is subtracted because it counts seconds east of UTC, where local clocks are ahead.
  return util::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - *zone;
}

// ---------------------------------------------------------------- cookies

bool removes_cookie(std::string_view attribute) {
  const std::string lower = util::ascii_lower(util::ascii_trim(attribute));
  // Of the expiry dates this one day counts as a removal, in this spelling; other dates leave the
  // cookie in place.
  if (lower.starts_with("expires=thu, 01 jan 1970")) return true;
  if (!lower.starts_with("max-age=")) return false;
  std::string_view number = util::ascii_trim(std::string_view(lower).substr(8));
  // from_chars takes no plus sign, so one is removed first: "max-age=+0" still removes the cookie,
  // while "++0" is not a number.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() == '+') return false;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Zero and negative ages remove the cookie; text that is no number, or one beyond 64 bits, does
  // not.
  return ec == std::errc() && end == number.data() + number.size() && value <= 0;
}

}  // namespace

// The texts given to the members are the names that comments here use for them: "Sitzung" is the
// cookie jar, "Ruhend" the resting sessions. The device key starts out empty.
Gate::Gate(std::optional<std::filesystem::path> session_file_path, server::ServerUrl server_url,
           std::shared_ptr<net::Client> http, CookieJar jar, RestingSessions resting_sessions, bool configured)
    : session_file(std::move(session_file_path)),
      server("Server", std::move(server_url)),
      client("Client", std::move(http)),
      cookie_jar("Sitzung", std::move(jar)),
      resting("Ruhend", std::move(resting_sessions)),
      device_key("Geraet"),
      unreachable_until("Erreichbar"),
      server_configured(configured) {}

// Server and client are read in one step under the cookie jar; read apart, a change of server in
// between could pair the new address with the old client.
Endpoint current_endpoint(Gate& gate) {
  return gate.cookie_jar.with([&](CookieJar&) { return Endpoint{server_url(gate), gate_client(gate)}; });
}

namespace {

// "%2e", "%2f" or "%5c" in any case: an encoded dot, slash or backslash.
bool has_encoded_separator(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    const std::string pair = util::ascii_lower(text.substr(i + 1, 2));
    if (pair == "2e" || pair == "2f" || pair == "5c") return true;
  }
  return false;
}

// Segments that resolve to themselves on any server.
bool plain_segments(std::string_view rest) {
  // The test for ".." looks at the text, not at segments, so a name like "a..b" is refused as
  // well.
  return rest.find('\\') == std::string_view::npos && rest.find("..") == std::string_view::npos &&
         rest.find("//") == std::string_view::npos && !rest.starts_with('/') && !has_encoded_separator(rest);
}

}  // namespace

// The id has to be a single segment: "/api/blob/a1" passes, "/api/blob/", "/api/blob/a/b" and
// "/api/blob/a%2Fb" do not.
bool is_blob_path(std::string_view path) {
  constexpr std::string_view prefix = "/api/blob/";
  if (!path.starts_with(prefix)) return false;
  const std::string_view id = path.substr(prefix.size());
  return !id.empty() && id.find('/') == std::string_view::npos && plain_segments(id);
}

// Unlike a blob id the rest may have several segments, such as "/branding/x/logo.png", but not be
// empty.
bool is_branding_path(std::string_view path) {
  constexpr std::string_view prefix = "/branding/";
  return path.starts_with(prefix) && path.size() > prefix.size() && plain_segments(path.substr(prefix.size()));
}

server::ServerUrl server_url(const Gate& gate) {
  return gate.server.read([](const server::ServerUrl& url) { return url; });
}

// The caller gets a share of the client, so a running request keeps it alive even if the gateway
// is given another.
std::shared_ptr<net::Client> gate_client(const Gate& gate) {
  return gate.client.read([](const std::shared_ptr<net::Client>& client) { return client; });
}

// Tells whether cookies are held, not whether the server still accepts them.
bool has_session(Gate& gate) {
  return gate.cookie_jar.with([](const CookieJar& jar) { return !jar.empty(); });
}

std::uint64_t next_session_epoch(Gate& gate) {
  // Counting up under the cookie jar keeps the epoch from changing while complete_exchange
  // compares it and stores cookies. fetch_add yields the old value, so 4 becomes 5 and 5 is
  // returned.
  return gate.cookie_jar.with([&](CookieJar&) { return gate.session_epoch.fetch_add(1) + 1; });
}

// The mark runs out by itself once its time has passed; nobody needs to clear it. The steady clock
// keeps it unaffected by changes to the system time.
bool is_unreachable(Gate& gate) {
  const auto now = std::chrono::steady_clock::now();
  return gate.unreachable_until.with(
      [&](const std::optional<std::chrono::steady_clock::time_point>& until) { return until && *until > now; });
}

void mark_reachable(Gate& gate) {
  gate.unreachable_until.with([](std::optional<std::chrono::steady_clock::time_point>& until) { until.reset(); });
}

// For answers: one that belongs to an earlier epoch must not clear a mark set for the current
// session.
void mark_reachable(Gate& gate, std::uint64_t epoch) {
  gate.unreachable_until.with([&](std::optional<std::chrono::steady_clock::time_point>& until) {
    if (gate.session_epoch.load() == epoch) until.reset();
  });
}

std::shared_ptr<net::Client> http_client(net::Settings settings) { return std::make_shared<net::Client>(settings); }

std::string note_transport_error(Gate& gate, const net::TransportError& error, std::uint64_t epoch) {
  // Errors of the kind "other" do not mark the server unreachable. The text is handed back either
  // way, and an old epoch leaves the mark as it is.
  if (error.kind != net::TransportKind::other) {
    const auto until = std::chrono::steady_clock::now() + unreachable_window;
    gate.unreachable_until.with([&](std::optional<std::chrono::steady_clock::time_point>& slot) {
      if (gate.session_epoch.load() == epoch) slot = until;
    });
  }
  return error.text;
}

// Positive when the server is ahead: a date of 1000 read at local time 940 gives 60.
std::optional<std::int64_t> server_date_offset(std::string_view text, std::int64_t now) {
  const auto date = parse_rfc2822(text);
  if (!date) return std::nullopt;
  return *date - now;
}

// Asks the server for its time with a HEAD request. A failure text comes back for transport errors
// other than "other"; in the remaining cases the caller goes on, and if no usable date came,
// clock_known stays false and the next request with a key tries again.
std::optional<std::string> sync_clock(Gate& gate) {
  // Read before the endpoint: if the session changes in between, the answer counts as outdated
  // rather than as one of the new session.
  const std::uint64_t epoch = gate.session_epoch.load();
  const Endpoint endpoint = current_endpoint(gate);
  const net::Exchange answer =
      endpoint.client->perform(net::Request{"HEAD", server::url_text(endpoint.server), {}, {}});
  if (!answer.answered) {
    if (answer.error && answer.error->kind != net::TransportKind::other) {
      return note_transport_error(gate, *answer.error, epoch);
    }
    return std::nullopt;
  }
  mark_reachable(gate, epoch);
  if (const std::string* date = find_header(answer.headers, "date"); date != nullptr && visible_ascii(*date)) {
    // Another server's clock says nothing about the current one.
    if (const auto offset = server_date_offset(*date, util::unix_now()); offset && gate.session_epoch.load() == epoch) {
      // The offset is stored before the flag, so a thread that sees the flag set also finds the
      // offset.
      gate.clock_offset.store(*offset);
      gate.clock_known.store(true);
    }
  }
  return std::nullopt;
}

// Applies one Set-Cookie value and tells whether the jar was touched. "sid=abc; Path=/; Max-Age=0"
// removes sid and yields true if it was there; storing yields true even for an unchanged value.
bool apply_set_cookie(CookieJar& jar, std::string_view value) {
  const auto semicolon = value.find(';');
  const std::string_view pair = value.substr(0, semicolon);
  // The first "=" separates, so "a=b=c" stores "b=c" under "a". A pair without one, or with an
  // empty name, is ignored.
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string name(util::ascii_trim(pair.substr(0, equals)));
  const std::string cookie(util::ascii_trim(pair.substr(equals + 1)));
  if (name.empty()) return false;
  // An empty value counts as a removal by itself, and the attributes are then not looked at.
  bool remove = cookie.empty();
  std::string_view attributes = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
  while (!remove && semicolon != std::string_view::npos) {
    const auto next = attributes.find(';');
    remove = removes_cookie(attributes.substr(0, next));
    if (next == std::string_view::npos) break;
    attributes.remove_prefix(next + 1);
  }
  if (remove) return jar.erase(name) > 0;
  jar.insert_or_assign(name, cookie);
  return true;
}

namespace {

// A request as it goes on the wire, with the session epoch it was built in.
struct Prepared {
  net::Request out;
  std::uint64_t start_epoch = 0;
  std::shared_ptr<net::Client> client;
};

// Without a device key no proof is made, so the clock is not asked for.
bool needs_clock(Gate& gate) {
  const bool has_key = gate.device_key.read([](const device::SharedDeviceKey& key) { return key != nullptr; });
  return has_key && !gate.clock_known.load();
}

// Resolves the path on the server's origin and adds proof, cookies and the
// gateway's headers; the clock must be known when a key is loaded.
util::Result<Prepared> prepare_exchange(Gate& gate, const GateRequest& request) {
  // Server, client, device key and cookies of one session: they change
  // only under "Sitzung", so they are read together under it.
  struct Session {
    Endpoint endpoint;
    device::SharedDeviceKey key;
    std::string cookie;
    std::uint64_t epoch = 0;
  };
  const std::optional<Session> session = gate.cookie_jar.with([&](const CookieJar& jar) -> std::optional<Session> {
    const std::uint64_t epoch = gate.session_epoch.load();
    // A request tied to an epoch stops here once the session has moved on, before it could go out
    // with the cookies of another one.
    if (request.expected_epoch && epoch != *request.expected_epoch) return std::nullopt;
    return Session{Endpoint{server_url(gate), gate_client(gate)},
                   gate.device_key.read([](const device::SharedDeviceKey& key) { return key; }), cookie_header(jar),
                   epoch};
  });
  if (!session) return util::Failure{session_changed};
  const server::ServerUrl& base = session->endpoint.server;

  auto resolved = server::resolve_on_server(base, request.path);
  if (!resolved) return util::Failure{resolved.failure()};
  // The resolved path is checked, not the text of the request, because it is the one that goes on
  // the wire.
  if (request.without_marker && !is_blob_path(resolved.value().path) && !is_branding_path(resolved.value().path)) {
    return util::Failure{"path not allowed"};
  }
  // The method goes into the request line, where a blank or a line break would change the
  // request's shape.
  if (!is_token(request.method)) return util::Failure{"invalid HTTP method"};

  net::Request out{request.method, server::url_text(resolved.value()), {}, request.body};
  // The proof names the method and the full address, so it can be made only once the path is
  // resolved. Its time is built from the local clock and the stored offset to suit the server's
  // clock.
  if (session->key) {
    out.lines.push_back("DPoP: " + device::dpop_proof(*session->key, request.method, resolved.value(),
                                                      device::issue_time(util::unix_now(), gate.clock_offset.load())));
  }
  out.lines.push_back(cookie_line(session->cookie));
  out.lines.push_back(std::string(client_header) + ": " + client_value);
  out.lines.push_back("Origin: " + server::origin_text(base));
  if (auto failure = add_forwarded_headers(out.lines, request.headers)) return util::Failure{*failure};
  return Prepared{std::move(out), session->epoch, session->endpoint.client};
}

// The answer applied to the gateway (reachability, clock, cookies, the
// saved session) and cut to the kept headers.
util::Result<GateResponse> complete_exchange(Gate& gate, const GateRequest& request, std::uint64_t start_epoch,
                                             net::Exchange answer) {
  if (!answer.answered) {
    if (answer.error) note_transport_error(gate, *answer.error, start_epoch);
    // Once the request may have reached the server, the failure becomes answer_lost instead of the
    // transport text, so that may_have_arrived recognises it and nobody repeats the request
    // blindly.
    if (net::may_have_reached_server(answer)) return util::Failure{answer_lost};
    return util::Failure{answer.error->text};
  }
  mark_reachable(gate, start_epoch);
  if (const std::string* date = find_header(answer.headers, "date"); date != nullptr && visible_ascii(*date)) {
    // Each dated answer of the current epoch refreshes the offset, so it follows a local clock
    // that is changed while the program runs.
    if (const auto offset = server_date_offset(*date, util::unix_now());
        offset && gate.session_epoch.load() == start_epoch) {
      gate.clock_offset.store(*offset);
    }
  }

  // Done before the check for a broken body: the headers have arrived, so their cookies count even
  // if the body did not come whole.
  gate.cookie_jar.with([&](CookieJar& jar) {
    // Compared under the jar, where next_session_epoch also counts up, so cookies of an old
    // session cannot slip into a new one.
    if (gate.session_epoch.load() != start_epoch) return;
    bool changed = false;
    for (const auto& [name, value] : answer.headers) {
      // The call stands left of the "||" on purpose: the other way round, cookies after the first
      // change would be skipped.
      if (name == "set-cookie" && visible_ascii(value)) changed = apply_set_cookie(jar, value) || changed;
    }
    if (!changed) return;
    // Starts a new epoch along with the new cookies; answers to requests still under way from the
    // old one then leave the jar alone.
    if (request.session_change) gate.session_epoch.fetch_add(1);
    // Saved while the jar is still held, so no other change can come between the new cookies and
    // the file.
    save_session(gate, jar);
  });

  // The answer began but its body did not arrive whole.
  if (answer.error) return util::Failure{answer_lost};

  GateResponse response{answer.status, {}, std::move(answer.body)};
  // curl hands over the decoded body; a length of the encoded one would cut
  // or stall the page's read.
  const bool decoded = find_header(answer.headers, "content-encoding") != nullptr && request.method != "HEAD";
  for (const auto& [name, value] : answer.headers) {
    // Cookies end here: "set-cookie" is not among the kept names, so the caller does not see them.
    if (!contains(kept_headers, name) || !visible_ascii(value)) continue;
    // The length is replaced by that of the decoded body. A HEAD answer has no body, so its stated
    // length passes unchanged instead of becoming 0.
    if (name == "content-length" && decoded) {
      response.headers.emplace_back(name, std::to_string(response.body.size()));
    } else {
      response.headers.emplace_back(name, value);
    }
  }
  return response;
}

}  // namespace

// Blocks the calling thread until the answer is there, and on a first request with a device key
// for the clock's exchange as well.
util::Result<GateResponse> send_via_gate(Gate& gate, const GateRequest& request) {
  // The clock matters only for proofs.
  if (needs_clock(gate)) {
    if (auto failure = sync_clock(gate)) return util::Failure{*failure};
  }
  util::Result<Prepared> prepared = prepare_exchange(gate, request);
  if (!prepared) return util::Failure{prepared.failure()};
  Prepared& p = prepared.value();
  // The client from the snapshot is used, not the gateway's current one, so it matches the address
  // and cookies of the request.
  net::Exchange answer = p.client->perform(std::move(p.out));
  return complete_exchange(gate, request, p.start_epoch, std::move(answer));
}

// Gate and request are captured by reference and must live until done has been called. done runs
// on a blocking job once the exchange is over, but a request that cannot be prepared is answered
// at once on the caller's thread, before this returns.
void send_via_gate_async(Gate& gate, const GateRequest& request, GateCompletion done) {
  // The clock is read once per server: that first exchange waits on a
  // blocking job of its own.
  if (needs_clock(gate)) {
    runtime::spawn_blocking([&gate, &request, done = std::move(done)] { done(send_via_gate(gate, request)); });
    return;
  }
  util::Result<Prepared> prepared = prepare_exchange(gate, request);
  if (!prepared) {
    done(util::Failure{prepared.failure()});
    return;
  }
  Prepared& p = prepared.value();
  // The start epoch is copied into the callback because the prepared request is a local that is
  // gone by the time the answer comes.
  p.client->start(std::move(p.out),
                  [&gate, &request, start_epoch = p.start_epoch, done = std::move(done)](net::Exchange answer) mutable {
                    // One hop off the network thread: the session file may be written there,
                    // and the caller's steps after the answer may wait on the same thread.
                    runtime::spawn_blocking(
                        [&gate, &request, start_epoch, done = std::move(done), answer = std::move(answer)]() mutable {
                          done(complete_exchange(gate, request, start_epoch, std::move(answer)));
                        });
                  });
}

// Opens a GET whose answer is read piece by piece. Session values are taken in one step as in
// prepare_exchange, but the clock is not asked for: the proof uses the offset stored so far.
util::Result<GateStream> open_gate_stream(Gate& gate, std::string_view path, std::string_view accept) {
  struct Session {
    server::ServerUrl server;
    std::shared_ptr<net::Client> client;
    device::SharedDeviceKey key;
    std::string cookie;
    std::uint64_t epoch = 0;
  };
  const Session session = gate.cookie_jar.with([&](const CookieJar& jar) {
    return Session{server_url(gate), gate_client(gate),
                   gate.device_key.read([](const device::SharedDeviceKey& key) { return key; }), cookie_header(jar),
                   gate.session_epoch.load()};
  });
  auto resolved = server::resolve_on_server(session.server, path);
  if (!resolved) return util::Failure{resolved.failure()};
  net::Request out{"GET", server::url_text(resolved.value()), {}, {}};
  if (session.key) {
    out.lines.push_back("DPoP: " + device::dpop_proof(*session.key, "GET", resolved.value(),
                                                      device::issue_time(util::unix_now(), gate.clock_offset.load())));
  }
  out.lines.push_back(cookie_line(session.cookie));
  out.lines.push_back("Accept: " + std::string(accept));
  // The epoch goes along so that the caller can tell which session the stream belongs to.
  return GateStream{session.client->open_stream(std::move(out)), session.epoch};
}

// True for failures after which the request may have taken effect. 502 and 504 come from a proxy
// that may already have passed the request on. The texts are compared whole, so a failure must
// arrive here unaltered, without a prefix.
bool may_have_arrived(std::string_view failure) {
  return failure == answer_lost || failure == unavailable_status_failure(502) ||
         failure == unavailable_status_failure(504);
}

// Sends one request for a resting session, with the server and key given by the caller. The
// gateway's current server, key and epoch play no part.
util::Result<GateResponse> build_gate_request(Gate& gate, const server::ServerUrl& server,
                                              const device::SharedDeviceKey& key, std::string_view method,
                                              std::string_view path, const Headers& headers,
                                              std::span<const std::uint8_t> body) {
  // This text is also the key under which the resting cookies are found, both here and after the
  // answer.
  const std::string server_text = server::url_text(server);
  // 1.-2. The resting cookies; "Sitzung" before "Ruhend".
  util::Result<std::string> cookie = gate.cookie_jar.with([&](CookieJar&) {
    return gate.resting.with(
        [&](const RestingSessions& resting) { return resting_cookie_header(resting, server_text); });
  });
  // Without resting cookies for this server nothing is sent.
  if (!cookie) return util::Failure{cookie.failure()};

  // 3. A client of its own: the gateway's connection and clock stay untouched.
  const std::shared_ptr<net::Client> client = http_client();
  auto resolved = server::resolve_on_server(server, path);
  if (!resolved) return util::Failure{resolved.failure()};
  if (!is_token(method)) return util::Failure{"invalid HTTP method"};

  net::Request out{std::string(method), server::url_text(resolved.value()), {}, body};
  if (key) {
    // The probe serves the proof alone, so a session without a key does without this extra
    // exchange.
    const net::Exchange probe = client->perform(net::Request{"HEAD", server_text, {}, {}});
    if (!probe.answered) return util::Failure{probe.error ? probe.error->text : "keine Antwort des Servers"};
    // Stays 0 when the answer has no readable date; the proof then carries the local time.
    std::int64_t offset = 0;
    if (const std::string* date = find_header(probe.headers, "date"); date != nullptr && visible_ascii(*date)) {
      offset = server_date_offset(*date, util::unix_now()).value_or(0);
    }
    out.lines.push_back(
        "DPoP: " + device::dpop_proof(*key, method, resolved.value(), device::issue_time(util::unix_now(), offset)));
  }
  out.lines.push_back(cookie_line(cookie.value()));
  out.lines.push_back(std::string(client_header) + ": " + client_value);
  out.lines.push_back("Origin: " + server::origin_text(server));
  if (auto failure = add_forwarded_headers(out.lines, headers)) return util::Failure{*failure};

  const net::Exchange answer = client->perform(std::move(out));
  if (!answer.answered) return util::Failure{answer.error ? answer.error->text : "keine Antwort des Servers"};

  // Taken in the same order as above, "Sitzung" before "Ruhend"; the opposite order in one place
  // could leave two threads waiting for each other.
  gate.cookie_jar.with([&](CookieJar& jar) {
    gate.resting.with([&](RestingSessions& resting) {
      // Looked up again because the resting sessions were not held during the exchange. An entry
      // that has gone in the meantime is not created anew.
      const auto entry = resting.find(server_text);
      if (entry == resting.end()) return;
      for (const auto& [name, value] : answer.headers) {
        // The cookies go into the resting entry; the jar of the current session stays as it is.
        if (name == "set-cookie" && visible_ascii(value)) apply_set_cookie(entry->second, value);
      }
    });
    save_session(gate, jar);
  });

  // A body that broke off fails the call only now, after the cookies of the answer have been kept.
  if (answer.error) return util::Failure{answer.error->text};
  // The headers are left empty: the caller gets just the status and the body.
  return GateResponse{answer.status, {}, answer.body};
}

}  // namespace gate
