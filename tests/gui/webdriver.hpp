#pragma once
// A small client of WebKitGTK's WebDriver (WebKitWebDriver) for driving the
// real program in gui tests.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace gui_test {

class WebDriver {
 public:
  // Starts WebKitWebDriver on a free loopback port.
  WebDriver();
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Starts the program through the driver and opens a session on its main
  // web view.
  void start_app(const std::string& binary, const std::vector<std::string>& args = {});
  // The same, with the web view trusting the certificate in `certificate_file`
  // for `host` during this session (the driver's own option; the program's
  // verification stays as it is).
  void start_app_trusting(const std::string& binary, const std::string& host, const std::string& certificate_file);
  void end_session();

  std::string url();
  // Runs a script in the page and gives its return value.
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Runs an asynchronous script; it calls arguments[arguments.length-1] with
  // the result.
  nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Polls a script until it returns true (or the time runs out).
  bool wait_for(const std::string& script, int timeout_ms = 10000);
  // Clicks the first element matching the CSS selector as a user would (the
  // page sees a user gesture).
  void click(const std::string& selector);
  // The same for an element inside the frame `frame_selector` (of the top
  // document); the session is back on the top document afterwards.
  void click_in_frame(const std::string& frame_selector, const std::string& selector);
  // Presses and releases each character of `keys` in turn on whatever has
  // the focus, as a keyboard would.
  void press_keys(const std::string& keys);
  // Loads the URL in the main web view (through its navigation handler).
  void navigate(const std::string& url);
  // The cookies the web view holds for the current document's address, as
  // WebDriver lists them ({name, value, domain, path, secure, httpOnly, …}).
  nlohmann::json cookies();
  // PNG bytes of the page.
  std::string screenshot();
  // Resizes the session's window (outer size in CSS pixels).
  void set_window_size(int width, int height);
  // Types the text into the first element matching the CSS selector; on a
  // file input the text is a path, chosen as the user's file picker would.
  void send_keys(const std::string& selector, const std::string& text);
  // The driver's process; the program runs as its child.
  pid_t driver_pid() const { return driver_pid_; }

 private:
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body);
  // Starts the program with the driver's browser options and keeps the session.
  void open_session(const nlohmann::json& browser_options);
  pid_t driver_pid_ = -1;
  int port_ = 0;
  std::string session_;
};

// The program under test: $QUELMAR_APP, else "quelmar-mail" on the PATH.
std::string app_binary();

// Starts the program once more with the arguments, as a later start by the
// desktop would, and waits (at most 10 s) for it to end. Its wait status, or
// none when it did not end in time (it is then killed).
std::optional<int> run_second_start(const std::vector<std::string>& args);

// The policy file programs started from now on read (QUELMAR_POLICY_FILE):
// a file of the test's own with the text, or none (a missing file) when no
// text is given; the session's own file again when this ends.
class PolicyFile {
 public:
  explicit PolicyFile(const std::optional<std::string>& text);
  ~PolicyFile();
  PolicyFile(const PolicyFile&) = delete;
  PolicyFile& operator=(const PolicyFile&) = delete;

 private:
  std::string file_;
  std::optional<std::string> before_;
};

// Names the stand-in server at `base_url` as the server in the store of the
// run's data folder (XDG_DATA_HOME), as a user's earlier choice would.
void seed_server_setting(const std::string& base_url);

// Waits (bounded, about 10 s) until no instance holds the program's bus name,
// so the next start is a first start again; false when one still does.
bool program_ended();

// Empties the response cache in the store of the run's data folder, so a
// start without the server cannot fall back on answers of earlier tests.
void clear_response_cache();

// Asks `done` every 100 ms until it holds or `limit` has passed; whether it held.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A fake default browser for http and https, also the default opener of
// folders (a desktop entry on XDG_DATA_DIRS and mimeapps.list in
// XDG_CONFIG_HOME), that appends each address it gets as a line to
// browser_received_file(); set up before the program starts, so that it
// inherits the environment.
void install_fake_browser();
std::string browser_received_file();
// The addresses the fake browser got, sorted.
std::vector<std::string> browser_received();

// Runs a program (no shell) and gives what it wrote to stdout.
std::string output_of(const std::vector<std::string>& args);

// Base64 decoding for screenshots.
std::string base64_decode(const std::string& text);

// Waits until the page's module has rendered into #root.
inline bool page_rendered(WebDriver& driver, int timeout_ms = 15000) {
  return driver.wait_for("const root = document.getElementById('root'); return !!root && root.childElementCount > 0",
                         timeout_ms);
}

// Runs `call` (a fetch(...) expression of JavaScript) in a sandboxed frame
// with an opaque origin; "status N" when the frame could read an answer,
// "refused" when the fetch failed.
inline nlohmann::json opaque_origin_fetch(WebDriver& driver, const std::string& call) {
  return driver.execute_async(R"JS(
    const [call, done] = arguments;
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>
      ${call}
        .then(r => parent.postMessage('status ' + r.status, '*'))
        .catch(e => parent.postMessage('refused', '*'));
    </script>`;
    addEventListener('message', (e) => { frame.remove(); done(e.data); }, {once: true});
    document.body.appendChild(frame);
  )JS",
                              nlohmann::json::array({call}));
}

}  // namespace gui_test
