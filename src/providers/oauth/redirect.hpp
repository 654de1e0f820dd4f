#pragma once
// The loopback side of an OAuth sign-in: listeners on the loopback interface
// with one port, the page the browser gets, and the reading of the
// redirect's request line (apart from any socket).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/descriptor.hpp"
#include "util/result.hpp"

namespace providers::oauth {

struct Loopback {
  std::vector<util::Descriptor> listeners;  // 127.0.0.1, and ::1 for "localhost"
  std::uint16_t port = 0;
};

// Listeners on 127.0.0.1 (and ::1 on the same port for "localhost") on a port
// the system picks; "kein freier Port" after 10 collisions on ::1.
util::Result<Loopback> bind_loopback(std::string_view host);

// "http://localhost:PORT" for "localhost" (no slash), else "http://HOST:PORT/".
std::string redirect_uri(std::string_view host, std::uint16_t port);

// The page the browser shows after the redirect, and the whole answer.
std::string_view finished_page();
std::string finished_answer();

// What the first line of a request to the listener means.
struct RedirectLine {
  bool carries_state = false;                          // false: not the redirect (an icon request); dropped unanswered
  util::Result<std::string> code = util::Failure{""};  // the code, or "state", "code", the error, "unverstaendlich"
};
RedirectLine read_redirect_line(std::string_view line, std::string_view expected_state);

// Serves the listeners until a request carrying "state=" arrives (answered
// with the page before its query is looked at) or the time is up
// ("timeout"). The request line is read to its end, within 4096 bytes and 5
// seconds. Blocks; the listeners are closed when it returns.
util::Result<std::string> serve_oauth_redirect(Loopback loopback, std::string expected_state,
                                               std::chrono::milliseconds limit = std::chrono::seconds(300));

}  // namespace providers::oauth
