/*
 * Talks to WebKitWebDriver over local HTTP with JSON bodies and prepares the surroundings the
 * tested program starts in: its store, policy file and default browser. A WebDriver object picks a
 * port, spawns the driver and waits for it; a start_app call must then open a session, because the
 * page commands put session_ into their path. Those commands go through call(), which turns
 * transport and protocol errors into exceptions, while http() itself only reports a status. The
 * free functions share state through environment variables and files, so they belong before the
 * start of the program that is to see their effect.
 */
#include "webdriver.hpp"

#include "offline/connection.hpp"
#include "offline/sqlite.hpp"
#include "offline/store.hpp"
#include "tests/support/child.hpp"
#include "util/base64.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace gui_test {
namespace {

// Binding to port 0 lets the kernel choose an unused port, and getsockname() reads back which one
// it was. The socket is closed before the number is returned so that the driver can bind the port
// itself.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// Write callback of libcurl, which may call it several times for one answer, so it appends.
// Returning anything other than the number of bytes received would make libcurl abort the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One HTTP exchange with the driver; status 0 when it could not be reached.
std::pair<long, std::string> http(const std::string& method, const std::string& url, const std::string& body) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"));
  std::string out;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  if (method != "GET") {
    // libcurl keeps this pointer instead of copying the text, so body has to live until
    // curl_easy_perform() has returned. The explicit size below also covers an empty body, which
    // is then sent with length 0.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 90L);
  long status = 0;
  // An HTTP error such as 404 still counts as CURLE_OK here, so its status and text reach the
  // caller. A refused connection or the 90 s timeout leaves status at 0.
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  }
  return {status, out};
}

}  // namespace

WebDriver::WebDriver() : port_(free_port()) {
  // The driver ends with the test, and the program it started with it.
  driver_pid_ = test_support::spawn_child({"WebKitWebDriver", "--port=" + std::to_string(port_)});
  if (driver_pid_ <= 0) throw std::runtime_error("WebKitWebDriver did not start");
  // The driver needs a moment before it listens. Until then http() gives status 0 and the loop
  // asks again after 100 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (http("GET", "http://127.0.0.1:" + std::to_string(port_) + "/status", "").first == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("WebKitWebDriver did not answer");
}

// The session is ended first, while the driver can still answer, and the driver is stopped after
// that. waitpid() collects the ended process so that no zombie stays behind. Exceptions are
// swallowed because one leaving a destructor would terminate the test program.
WebDriver::~WebDriver() {
  try {
    end_session();
  } catch (...) {
  }
  if (driver_pid_ > 0) {
    kill(driver_pid_, SIGTERM);
    int status = 0;
    waitpid(driver_pid_, &status, 0);
  }
}

// A null body sends no text at all, as the GET commands need, whereas an empty object is sent as
// "{}", which WebDriver expects of a POST without parameters.
nlohmann::json WebDriver::call(const std::string& method, const std::string& path, const nlohmann::json& body) {
  const auto [status, text] =
      http(method, "http://127.0.0.1:" + std::to_string(port_) + path, body.is_null() ? "" : body.dump());
  if (status == 0) throw std::runtime_error("WebDriver unreachable: " + path);
  // With exceptions switched off, unreadable text gives a discarded value, so the error below can
  // quote the answer. WebDriver's error answers carry a "value" too, which is why the status is
  // checked separately.
  const auto reply = nlohmann::json::parse(text, nullptr, false);
  if (reply.is_discarded() || !reply.contains("value")) throw std::runtime_error("WebDriver: " + text);
  if (status != 200) throw std::runtime_error("WebDriver " + std::to_string(status) + ": " + text);
  return reply["value"];
}

void WebDriver::open_session(const nlohmann::json& browser_options) {
  // Capabilities are posted as they are: no default browserName, which the
  // driver would refuse.
  const nlohmann::json caps = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", browser_options}}}}}};
  session_ = call("POST", "/session", caps)["sessionId"].get<std::string>();
}

void WebDriver::start_app(const std::string& binary, const std::vector<std::string>& args) {
  open_session({{"binary", binary}, {"args", args}});
}

void WebDriver::start_app_trusting(const std::string& binary, const std::string& host,
                                   const std::string& certificate_file) {
  // The extra braces around the certificate make a list with one entry. The empty argument list is
  // spelled array() because plain braces would become JSON null.
  open_session({{"binary", binary},
                {"args", nlohmann::json::array()},
                {"certificates", {{{"host", host}, {"certificateFile", certificate_file}}}}});
}

// Can be called repeatedly: without a session it does nothing. session_ is emptied before the
// request goes out, so a failed DELETE is not tried again by the destructor, and http() is used
// directly so that such a failure does not throw.
void WebDriver::end_session() {
  if (session_.empty()) return;
  const std::string id = std::move(session_);
  session_.clear();
  http("DELETE", "http://127.0.0.1:" + std::to_string(port_) + "/session/" + id, "");
}

std::string WebDriver::url() { return call("GET", "/session/" + session_ + "/url", nullptr).get<std::string>(); }

// The entries of args appear in the script as arguments[0] and so on. The script needs a return
// statement to give a value; without one the result is null.
nlohmann::json WebDriver::execute(const std::string& script, const nlohmann::json& args) {
  return call("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

nlohmann::json WebDriver::execute_async(const std::string& script, const nlohmann::json& args) {
  return call("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

// The script runs at least once, even with a timeout of 0. The comparison is with JSON true, so a
// merely truthy result such as 1 or "yes" keeps the loop waiting.
bool WebDriver::wait_for(const std::string& script, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    try {
      if (execute(script) == true) return true;
    } catch (const std::runtime_error&) {
      // The page may be between two documents (a navigation of its own);
      // ask again.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void WebDriver::click(const std::string& selector) {
  const nlohmann::json element =
      call("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", selector}});
  // The driver describes an element as an object with one fixed key whose value is the id, so the
  // first entry is the id. When nothing matches the selector, call() has already thrown.
  const std::string id = element.begin().value().get<std::string>();
  call("POST", "/session/" + session_ + "/element/" + id + "/click", nlohmann::json::object());
}

void WebDriver::send_keys(const std::string& selector, const std::string& text) {
  const nlohmann::json element =
      call("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", selector}});
  const std::string id = element.begin().value().get<std::string>();
  call("POST", "/session/" + session_ + "/element/" + id + "/value", {{"text", text}});
}

void WebDriver::click_in_frame(const std::string& frame_selector, const std::string& selector) {
  const nlohmann::json frame =
      call("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", frame_selector}});
  // The whole element object is passed on, not just its id, because the protocol wants an element
  // reference here. From now on selectors are looked up inside the frame, which is what lets
  // click() be reused.
  call("POST", "/session/" + session_ + "/frame", {{"id", frame}});
  click(selector);
  call("POST", "/session/" + session_ + "/frame/parent", nlohmann::json::object());
}

// All characters go out in one request: "ab" becomes a down, a up, b down, b up. The loop works on
// bytes, so keys has to be ASCII; a single byte of a longer UTF-8 character is not valid JSON
// text.
void WebDriver::press_keys(const std::string& keys) {
  nlohmann::json steps = nlohmann::json::array();
  for (const char key : keys) {
    steps.push_back({{"type", "keyDown"}, {"value", std::string(1, key)}});
    steps.push_back({{"type", "keyUp"}, {"value", std::string(1, key)}});
  }
  call("POST", "/session/" + session_ + "/actions",
       {{"actions", nlohmann::json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}});
}

void WebDriver::navigate(const std::string& url) { call("POST", "/session/" + session_ + "/url", {{"url", url}}); }

nlohmann::json WebDriver::cookies() { return call("GET", "/session/" + session_ + "/cookie", nullptr); }

std::string WebDriver::screenshot() {
  return base64_decode(call("GET", "/session/" + session_ + "/screenshot", nullptr).get<std::string>());
}

void WebDriver::set_window_size(int width, int height) {
  call("POST", "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
}

std::string app_binary() {
  const char* binary = std::getenv("QUELMAR_APP");
  return binary != nullptr ? binary : "quelmar-mail";
}

// The process id in the name keeps test processes running side by side apart; two objects within
// one process share the file. A leftover file is removed first, so that without a text the
// variable really names a missing file.
PolicyFile::PolicyFile(const std::optional<std::string>& text)
    : file_((std::filesystem::temp_directory_path() / ("quelmar-policy-" + std::to_string(::getpid()) + ".json"))
                .string()) {
  if (const char* before = std::getenv("QUELMAR_POLICY_FILE")) before_ = before;
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the variable points to the file.
  if (text) std::ofstream(file_) << *text;
  ::setenv("QUELMAR_POLICY_FILE", file_.c_str(), 1);
}

PolicyFile::~PolicyFile() {
  // An empty before_ means the variable was not set at all, which is restored by unsetting it
  // rather than by setting an empty value.
  if (before_) {
    ::setenv("QUELMAR_POLICY_FILE", before_->c_str(), 1);
  } else {
    ::unsetenv("QUELMAR_POLICY_FILE");
  }
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

// The result is the raw wait status, to be read with WIFEXITED and WEXITSTATUS. None is also
// returned when the program could not be spawned.
std::optional<int> run_second_start(const std::vector<std::string>& args) {
  const std::string binary = app_binary();
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = -1;
  const auto started = std::chrono::steady_clock::now();
  // With WNOHANG, waitpid() gives 0 as long as the child runs. After the kill below, a blocking
  // waitpid() collects it.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

namespace {

// The store in the run's data folder (XDG_DATA_HOME), made when missing.
std::shared_ptr<offline::OfflineStore> open_run_store() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr) throw std::runtime_error("XDG_DATA_HOME is not set");
  // Has to be the same path the program uses, or seeded settings would go unnoticed;
  // set_background() in window_test.cpp builds it too.
  const std::filesystem::path folder = std::filesystem::path(data_home) / "com.quelmar.mail";
  std::filesystem::create_directories(folder);
  auto store = offline::open_store((folder / "offline.db").string(), std::nullopt);
  if (!store.ok()) throw std::runtime_error(store.failure());
  return store.value();
}

}  // namespace

void seed_server_setting(const std::string& base_url) {
  // The slash is added here, so base_url comes without one at its end.
  offline::put_setting(*open_run_store(), "server", base_url + "/");
}

void clear_response_cache() {
  // The temporary store pointer lives until the end of the whole statement, so the connection
  // stays usable inside the lambda. Only the cache table is emptied; settings in the same database
  // stay.
  offline::locked_connection(*open_run_store()).with([](offline::Connection& connection) {
    offline::execute(connection, "delete from cache", {});
  });
}

std::string base64_decode(const std::string& text) {
  const auto bytes = util::decode_base64(text);
  if (!bytes) throw std::runtime_error("WebDriver: screenshot is not base64");
  return {bytes->begin(), bytes->end()};
}

// Time is checked before done is asked, so a limit of 0 gives false without asking, unlike
// wait_for().
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool program_ended() {
  for (int i = 0; i < 100; ++i) {
    FILE* out = ::popen(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.NameHasOwner com.quelmar.mail 2>/dev/null",
        "r");
    char line[64] = {};
    // gdbus prints "(true,)" while the name is owned. Everything else, including no output at all,
    // counts as ended.
    const bool owned = out != nullptr && std::fgets(line, sizeof line, out) != nullptr &&
                       std::string(line).find("true") != std::string::npos;
    if (out != nullptr) ::pclose(out);
    if (!owned) return true;
    ::usleep(100000);
  }
  return false;
}

std::string browser_received_file() {
  return (std::filesystem::path(std::getenv("HOME")) / "browser-received.txt").string();
}

// HOME and XDG_CONFIG_HOME must be set. The inner blocks close each stream, so a file is complete
// before the next step relies on it.
void install_fake_browser() {
  namespace fs = std::filesystem;
  const fs::path home = std::getenv("HOME");
  const fs::path share = home / "fake-share";
  fs::create_directories(share / "applications");
  const fs::path program = home / "fake-browser";
  {
    std::ofstream out(program);
    // The path of the record file is written into the script now, while "$1" is the address handed
    // over at run time, quoted so that it stays one line.
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << browser_received_file() << "'\n";
  }
  // A newly written file is not executable, and the desktop entry could not launch it without
  // this.
  fs::permissions(program, fs::perms::owner_all);
  {
    std::ofstream out(share / "applications" / "quelmar-test-browser.desktop");
    out << "[Desktop Entry]\nType=Application\nName=Testbrowser\nExec=" << program.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n";
  }
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home == nullptr) throw std::runtime_error("XDG_CONFIG_HOME unset");
  fs::create_directories(config_home);
  {
    std::ofstream out(fs::path(config_home) / "mimeapps.list");
    out << "[Default Applications]\nx-scheme-handler/http=quelmar-test-browser.desktop\n"
        << "x-scheme-handler/https=quelmar-test-browser.desktop\n"
        << "inode/directory=quelmar-test-browser.desktop\n";
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // The fake folder goes in front of the system's folders instead of replacing them, so the
  // program still finds its other shared data. An unset or empty variable stands for the usual
  // default.
  const std::string system = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  ::setenv("XDG_DATA_DIRS", (share.string() + ":" + system).c_str(), 1);
}

std::vector<std::string> browser_received() {
  std::ifstream in(browser_received_file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Each address is written by a process of its own, so the order of arrival is not fixed; sorting
  // makes results comparable. Duplicates are kept, and a missing file gives an empty list.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Runs a program (no shell) and gives what it wrote to stdout.
std::string output_of(const std::vector<std::string>& args) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the write end of the pipe; its stderr still goes where the test's
  // own does.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // This variant searches the PATH, so a plain name such as "xwininfo" works. args must hold at
  // least the program's name.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  std::string out;
  // The parent has closed its write end by now, otherwise read() would not report the end of the
  // output. Reading comes before waiting, since a child with more output than the pipe holds would
  // block and not exit. A failed spawn gives an empty string, and the exit status is dropped.
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(pipe_ends[0]);
  return out;
}

}  // namespace gui_test
