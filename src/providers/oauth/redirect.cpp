/*
 * Opens one or two listening loopback sockets, waits for the browser's redirect and takes the
 * sign-in result from its request line. The sockets already listen when bind_loopback returns, so
 * an address built from its port can be used before serve_oauth_redirect runs; early connections
 * wait in the listen queue. The serving loop accepts one connection at a time, lets
 * read_first_line fetch the text and read_redirect_line judge it. A request without a state is
 * dropped and the loop goes on, while one that carries a state ends it, with a code or a failure.
 */
#include "providers/oauth/redirect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "util/text.hpp"

namespace providers::oauth {
namespace {

using Clock = std::chrono::steady_clock;

// The literal is split after \x9f and \xbc because the next letters, "e" and "c", are hex digits
// and would otherwise become part of the escape.
constexpr std::string_view page =
    "<!doctype html><meta charset=utf-8><title>Quelmar Mail</title>"
    "<body style=\"font:16px system-ui;text-align:center;margin-top:20vh\">"
    "<h1 style=\"font-size:20px\">Anmeldung abgeschlossen</h1>"
    "<p>Sie k\xc3\xb6nnen dieses Fenster schlie\xc3\x9f"
    "en und zu Quelmar Mail zur\xc3\xbc"
    "ckkehren.</p>";

constexpr std::size_t max_request_line = 4096;
constexpr auto line_limit = std::chrono::seconds(5);

// A listening socket on a loopback address; -1 with errno on failure.
int listen_on(int family, std::uint16_t port) {
  // The descriptor owns the socket, so each early return closes it; release() at the end hands it
  // to the caller.
  util::Descriptor fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, which port_of then reads back.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    // Keeps this socket to IPv6, since the IPv4 listener already holds the same port number.
    const int only = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd.get(), 16) != 0) return -1;
  return fd.release();
}

// Fits IPv4 sockets alone, as the address is read into a sockaddr_in; the port arrives in network
// byte order.
std::uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The request's first line: read until its line end, 4096 bytes or 5
// seconds, whichever comes first (a browser may send it in pieces).
std::string read_first_line(int fd) {
  // Blocking mode matters for the answer sent later on this connection, which then waits for
  // buffer room. The time limit here comes from poll, not from the socket.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string received;
  const auto deadline = Clock::now() + line_limit;
  while (received.size() < max_request_line && received.find('\n') == std::string::npos) {
    // The time left is worked out anew for each piece, so the 5 seconds cover the whole line:
    // after pieces that took 3 seconds, poll waits at most 2000 ms more.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[1024];
    // Never takes more than the limit leaves: with 3584 bytes received, at most 512 are asked for.
    const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, max_request_line - received.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  const std::string text = util::utf8_lossy(received);
  // Without a line end, find_first_of gives npos and the whole text is returned, so a line cut
  // short by time or size is still judged.
  return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

util::Result<Loopback> bind_loopback(std::string_view host) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    util::Descriptor v4(listen_on(AF_INET, 0));
    if (v4.get() < 0) return util::Failure{util::os_error_text(errno)};
    const std::uint16_t port = port_of(v4.get());
    Loopback loopback;
    loopback.port = port;
    if (host != "localhost") {
      loopback.listeners.emplace_back(v4.release());
      return loopback;
    }
    const int v6 = listen_on(AF_INET6, port);
    if (v6 < 0 && errno == EADDRINUSE) continue;  // taken on ::1: both go, try another port
    loopback.listeners.emplace_back(v4.release());
    if (v6 >= 0) loopback.listeners.emplace_back(v6);  // without IPv6, 127.0.0.1 alone
    return loopback;
  }
  return util::Failure{"kein freier Port"};
}

std::string redirect_uri(std::string_view host, std::uint16_t port) {
  if (host == "localhost") return "http://localhost:" + std::to_string(port);
  return "http://" + std::string(host) + ":" + std::to_string(port) + "/";
}

std::string_view finished_page() { return page; }

// Content-Length counts bytes, as page.size() does; the umlauts in the page take two each.
std::string finished_answer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\n\r\n" + std::string(page);
}

RedirectLine read_redirect_line(std::string_view line, std::string_view expected_state) {
  RedirectLine outcome;
  // A coarse test on the whole line that merely sorts out unrelated requests; the value is
  // compared further down.
  if (line.find("state=") == std::string_view::npos) return outcome;
  outcome.carries_state = true;
  // The target is the second word of the line.
  std::vector<std::string_view> words;
  // "GET /?code=a&state=b HTTP/1.1" gives three words, and the second, "/?code=a&state=b", is the
  // target.
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = line.find_first_of(" \t", start);
    words.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    at = end == std::string_view::npos ? line.size() : end;
  }
  if (words.size() < 2) {
    outcome.code = util::Failure{"unverstaendlich"};
    return outcome;
  }
  const std::string_view target = words[1];
  const auto question = target.find('?');
  const auto pairs =
      util::form_pairs(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
  // Points into pairs, which stays unchanged until the function returns. With a repeated name the
  // first value counts.
  const std::string* state = nullptr;
  for (const auto& [name, value] : pairs) {
    if (name == "state") {
      state = &value;
      break;
    }
  }
  // Checked before error and code are looked at, so a redirect belonging to another sign-in can
  // supply neither.
  if (state == nullptr || *state != expected_state) {
    outcome.code = util::Failure{"state"};
    return outcome;
  }
  // An error wins over a code when the query holds both.
  for (const auto& [name, value] : pairs) {
    if (name == "error") {
      outcome.code = util::Failure{value};
      return outcome;
    }
  }
  for (const auto& [name, value] : pairs) {
    if (name == "code") {
      outcome.code = value;
      return outcome;
    }
  }
  outcome.code = util::Failure{"code"};
  return outcome;
}

util::Result<std::string> serve_oauth_redirect(Loopback loopback, std::string expected_state,
                                               std::chrono::milliseconds limit) {
  // With O_NONBLOCK an empty listener gives EAGAIN at once, so waiting on one address does not
  // hold up the other.
  for (const util::Descriptor& listener : loopback.listeners) {
    ::fcntl(listener.get(), F_SETFL, ::fcntl(listener.get(), F_GETFL) | O_NONBLOCK);
  }
  const auto deadline = Clock::now() + limit;
  while (true) {
    for (const util::Descriptor& listener : loopback.listeners) {
      while (true) {
        const int accepted = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          return util::Failure{util::os_error_text(errno)};
        }
        // Closes the connection at the end of each round, whether it was answered or dropped.
        util::Descriptor connection(accepted);
        const std::string line = read_first_line(connection.get());
        RedirectLine redirect = read_redirect_line(line, expected_state);
        if (!redirect.carries_state) continue;  // an icon request and the like: no answer
        // The page goes out before the query is looked at, so the browser
        // shows it whatever the outcome.
        const std::string answer = finished_answer();
        (void)::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        return std::move(redirect.code);
      }
    }
    // Tested after a full pass over the listeners, so even a limit of zero serves connections that
    // are already queued.
    if (Clock::now() >= deadline) return util::Failure{"timeout"};
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace providers::oauth
