#pragma once
// Helpers for gui tests that drive the page like a user: typing into React
// fields, pressing buttons, routing inside the page, stand-in rules and the
// page's own calls to the local API, and the fixtures running the program
// against one or two stand-ins.
#include "tests/support/stand_in.hpp"
#include "util/text.hpp"
#include "webdriver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace gui_test {

// A stand-in rule answering JSON, optionally setting a session cookie.
inline nlohmann::json json_rule(const char* method, const char* path, int status, const nlohmann::json& body,
                                const std::string& cookie = "", bool once = true) {
  nlohmann::json headers = nlohmann::json::array({nlohmann::json::array({"Content-Type", "application/json"})});
  if (!cookie.empty()) headers.push_back(nlohmann::json::array({"Set-Cookie", cookie + "; Secure; HttpOnly"}));
  nlohmann::json made{
      {"method", method}, {"path", path}, {"status", status}, {"headers", headers}, {"body", body.dump()}};
  if (once) made["times"] = 1;
  return made;
}

// Types `value` into the input found by `selector` so that React sees it.
inline bool type_into(WebDriver& driver, const std::string& selector, const std::string& value) {
  return driver.execute(R"JS(
    const [selector, value] = arguments;
    const field = document.querySelector(selector);
    if (!field) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);
    field.dispatchEvent(new Event('input', {bubbles: true}));
    return true;
  )JS",
                        nlohmann::json::array({selector, value})) == true;
}

// Submits the form that holds the element found by `selector`.
inline bool submit_form(WebDriver& driver, const std::string& selector) {
  return driver.execute(R"JS(
    const field = document.querySelector(arguments[0]);
    if (!field || !field.form) return false;
    field.form.requestSubmit();
    return true;
  )JS",
                        nlohmann::json::array({selector})) == true;
}

inline bool click(WebDriver& driver, const std::string& selector) {
  return driver.execute(R"JS(
    const element = document.querySelector(arguments[0]);
    if (!element || element.disabled) return false;
    element.click();
    return true;
  )JS",
                        nlohmann::json::array({selector})) == true;
}

// Opens the menu whose trigger is found by `selector` as a mouse press does
// (menu triggers open on the press, not on a click).
inline bool open_menu(WebDriver& driver, const std::string& selector) {
  return driver.execute(R"JS(
    const trigger = document.querySelector(arguments[0]);
    if (!trigger || trigger.disabled) return false;
    trigger.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, button: 0, pointerType: 'mouse'}));
    return true;
  )JS",
                        nlohmann::json::array({selector})) == true;
}

// A script expression that is true while an element matching `selector` exists.
inline std::string exists_js(const std::string& selector) {
  return "!!document.querySelector(" + nlohmann::json(selector).dump() + ")";
}

// Whether an element matching `selector` exists now.
inline bool present(WebDriver& driver, const std::string& selector) {
  return driver.execute("return " + exists_js(selector)) == true;
}

// Waits until an element matching `selector` exists.
inline bool wait_for_element(WebDriver& driver, const std::string& selector, int timeout_ms = 15000) {
  return driver.wait_for("return document.querySelector(" + nlohmann::json(selector).dump() + ") !== null", timeout_ms);
}

inline std::string text_of(WebDriver& driver, const std::string& selector) {
  const nlohmann::json text =
      driver.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                     nlohmann::json::array({selector}));
  return text.is_string() ? text.get<std::string>() : std::string("<none>");
}

// Waits until the element found by `selector` shows exactly `text`.
inline bool wait_for_text(WebDriver& driver, const std::string& selector, const std::string& text,
                          int timeout_ms = 15000) {
  return driver.wait_for("const e = document.querySelector(" + nlohmann::json(selector).dump() +
                             "); return !!e && e.textContent === " + nlohmann::json(text).dump(),
                         timeout_ms);
}

// Opens the settings dialog on `tab`: asks the frame with `qm:open-settings`
// until the dialog shows `shown` (the tab's panel when empty), since the frame
// listens only once it is up.
inline bool open_settings(WebDriver& driver, const std::string& tab, const std::string& shown = "") {
  const std::string target = shown.empty() ? "[data-qm-settings-panel='" + tab + "']" : shown;
  return driver.wait_for("if (!" + exists_js(target) + ") dispatchEvent(new CustomEvent('qm:open-settings', {detail: " +
                             nlohmann::json(tab).dump() + "})); return " + exists_js(target) + ";",
                         20000);
}

// Puts the page into German (the web view's own language may differ) and
// waits until the reloaded document has rendered. The document before the
// reload is marked: when it was German already, it would pass the same check
// until the reload replaces it under the test's next steps.
inline bool use_german(WebDriver& driver) {
  if (!page_rendered(driver, 20000)) return false;
  driver.execute("window.__qmBeforeReload = true; localStorage.setItem('vek_lang', 'de'); location.reload();");
  return driver.wait_for(
      "const root = document.getElementById('root'); "
      "return !window.__qmBeforeReload && document.readyState === 'complete' && !!root && root.childElementCount > 0 "
      "&& "
      "document.documentElement.lang === 'de'",
      20000);
}

// Answers every JMAP batch of the page alike: a query with the one id "m42"
// and a get with that mail ("Quartalsbericht" from Bea Kurz), so a search
// of the frame suggests it.
inline void answer_searches_with_one_mail(test_support::StandIn& server) {
  const nlohmann::json mail = {{"id", "m42"},
                               {"subject", "Quartalsbericht"},
                               {"from", nlohmann::json::array({{{"name", "Bea Kurz"}, {"email", "bea@example.org"}}})},
                               {"receivedAt", "2026-01-05T09:00:00Z"}};
  const nlohmann::json answer = {
      {"methodResponses",
       nlohmann::json::array({nlohmann::json::array({"Email/query", {{"ids", nlohmann::json::array({"m42"})}}, "q"}),
                              nlohmann::json::array({"Email/get", {{"list", nlohmann::json::array({mail})}}, "g"})})}};
  server.script(json_rule("POST", "/api/jmap", 200, answer, "", false));
}

// The stand-in's mail store: `action` "" fills it, "switch" sets how it
// answers, "state" reads it; gives its answer (discarded when not JSON).
inline nlohmann::json mail_store(test_support::StandIn& server, const std::string& action,
                                 const nlohmann::json& config = nlohmann::json::object()) {
  test_support::HttpRequest request;
  request.method = action == "state" ? "GET" : "POST";
  request.url = "/__stand_in/mail" + (action.empty() ? "" : "/" + action);
  request.body = config.dump();
  const auto answer = server.request(request);
  EXPECT_EQ(answer.status, 200) << action;
  return nlohmann::json::parse(answer.body, nullptr, false);
}

// The preferences of every `prefs.set` the page sent since log entry `from`, in order.
inline std::vector<nlohmann::json> prefs_copies_since(test_support::StandIn& server, std::size_t from) {
  std::vector<nlohmann::json> found;
  const nlohmann::json log = server.log();
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i]["path"] != "/api/workspace") continue;
    const nlohmann::json body =
        nlohmann::json::parse(test_support::base64_decode(log[i]["body_b64"].get<std::string>()), nullptr, false);
    if (body.is_object() && body.value("op", "") == "prefs.set") found.push_back(body["data"]["prefs"]);
  }
  return found;
}

// Types `text` into the rich-text editor inside `within`, as the keyboard would.
inline void type_into_editor(WebDriver& driver, const std::string& within, const std::string& text) {
  driver.execute(
      "const editor = document.querySelector(arguments[0] + ' [contenteditable=true]'); editor.focus(); "
      "document.execCommand('insertText', false, arguments[1]);",
      nlohmann::json::array({within, text}));
}

// Every JMAP call the page sent since log entry `from`, as [name, args, id].
inline std::vector<nlohmann::json> jmap_calls_since(test_support::StandIn& server, std::size_t from) {
  std::vector<nlohmann::json> found;
  const nlohmann::json log = server.log();
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i]["path"] != "/api/jmap") continue;
    const nlohmann::json body =
        nlohmann::json::parse(test_support::base64_decode(log[i]["body_b64"].get<std::string>()), nullptr, false);
    if (body.is_object() && body.contains("calls"))
      for (const nlohmann::json& call : body["calls"]) found.push_back(call);
  }
  return found;
}

// Opens the mail view in German with "Rückgängig" after sending set to
// `undo_seconds`, and waits for its first rows.
inline void open_mail_view(WebDriver& driver, int undo_seconds) {
  driver.navigate("quelmar://localhost/mail");
  ASSERT_TRUE(use_german(driver));
  driver.execute(R"JS(
    for (const key of ['qm:mail-prefs', 'qm:mail-prefs:anna@example.org']) {
      const prefs = JSON.parse(localStorage.getItem(key) || '{}');
      prefs.undoSend = arguments[0];
      localStorage.setItem(key, JSON.stringify(prefs));
    }
    dispatchEvent(new Event('qm:mail-prefs-changed'));
  )JS",
                 nlohmann::json::array({undo_seconds}));
  ASSERT_TRUE(wait_for_element(driver, "[data-qm-row]", 20000)) << text_of(driver, "#root").substr(0, 300);
}

// Types `text` into the frame's search box, focused as a user's typing leaves it.
inline void search_for(WebDriver& driver, const std::string& text) {
  driver.execute(R"JS(
    const field = document.getElementById('qm-search');
    field.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[0]);
    field.dispatchEvent(new Event('input', {bubbles: true}));
  )JS",
                 nlohmann::json::array({text}));
}

// Moves the page to `path` with its own router (no window navigation).
inline void route_to(WebDriver& driver, const std::string& path) {
  driver.execute("history.pushState(null, '', arguments[0]); dispatchEvent(new Event('qm:route'));",
                 nlohmann::json::array({path}));
}

// The accessibility faults of impact "serious" or "critical" that axe-core
// finds on the page as it is now, one line each (rule, help, the elements and
// why), in the part of the page found by `within` (the whole document when
// empty). axe-core comes from the page's npm packages; it is put into the
// page when the document does not have it yet.
inline std::vector<std::string> serious_accessibility_faults(WebDriver& driver, const std::string& within = "") {
  if (driver.execute("return typeof window.axe === 'object'") != true) {
    static const std::string source = [] {
      std::ifstream in(std::string(QUELMAR_SOURCE_DIR) + "/web/node_modules/axe-core/axe.min.js", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    if (source.empty()) return {"axe-core is missing: run npm ci in web/"};
    driver.execute(source + "\nreturn typeof window.axe;");
    // Initials of one or two letters are text to read as well; axe-core
    // leaves texts that short undecided unless told otherwise.
    driver.execute(R"JS(
      const contrast = axe._audit.checks['color-contrast'];
      axe.configure({checks: [{id: 'color-contrast', options: {...contrast.options, ignoreLength: true}}]});
    )JS");
  }
  // Colours are judged when they have settled: no transition or finite
  // animation (a theme change fades some of them) may be running.
  driver.wait_for(
      "return document.getAnimations().every((a) => a.playState !== 'running' || "
      "a.effect.getTiming().iterations === Infinity)",
      3000);
  const nlohmann::json found = driver.execute_async(R"JS(
    const [within, done] = arguments;
    axe.run(within ? document.querySelector(within) : document, {resultTypes: ['violations']}).then(
      (result) => done(result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.help} -- ` + v.nodes
          .map((n) => n.target.join(' ') + ' [' + (n.failureSummary || '').replace(/\s+/g, ' ') + ']')
          .join('; '))),
      (error) => done(['axe-core failed: ' + error]));
  )JS",
                                                    nlohmann::json::array({within}));
  std::vector<std::string> faults;
  for (const nlohmann::json& line : found) faults.push_back(line.is_string() ? line.get<std::string>() : line.dump());
  return faults;
}

// One call as the page makes it: {status, body} (body parsed when JSON). The
// page marks its calls once its main script has run, which follows the
// document's load; the call waits for that.
inline nlohmann::json page_call(WebDriver& driver, const std::string& method, const std::string& path,
                                const nlohmann::json& body = nullptr) {
  return driver.execute_async(R"JS(
    const [method, path, body, done] = arguments;
    const init = {method};
    if (body !== null) { init.body = JSON.stringify(body); init.headers = {'content-type': 'application/json'}; }
    const call = () => fetch(path, init).then(async (r) => {
      const text = await r.text();
      let parsed = text;
      try { parsed = JSON.parse(text); } catch (e) {}
      done({status: r.status, body: parsed});
    }).catch((e) => done({error: String(e)}));
    const whenMarked = () => window[Symbol.for('quelmar.requestOverride')] ? call() : setTimeout(whenMarked, 20);
    whenMarked();
  )JS",
                              nlohmann::json::array({method, path, body}));
}

// A local command called as the page calls it; its reply must be 200.
inline nlohmann::json local_command(WebDriver& driver, const std::string& name,
                                    const nlohmann::json& body = nlohmann::json::object()) {
  const nlohmann::json reply = page_call(driver, "POST", "/app/" + name, body);
  EXPECT_EQ(reply["status"], 200) << name << " " << reply.dump();
  return reply["body"];
}

// The first header named `name` (in any case) of one logged stand-in
// request, or none.
inline std::optional<std::string> logged_header(const nlohmann::json& entry, const std::string& name) {
  for (const nlohmann::json& header : entry["headers"]) {
    if (util::ascii_equal_ignoring_case(header[0].get<std::string>(), name)) return header[1].get<std::string>();
  }
  return std::nullopt;
}

// The last logged Cookie header of a request to the stand-in (empty text
// when the request carried none), or none when no such request was made.
inline std::optional<std::string> logged_cookie(test_support::StandIn& server, const std::string& method,
                                                const std::string& path) {
  std::optional<std::string> cookie;
  for (const nlohmann::json& entry : server.log()) {
    if (entry["method"] != method || entry["path"] != path) continue;
    cookie = "";
    for (const nlohmann::json& header : entry["headers"]) {
      if (header[0] == "Cookie") cookie = header[1].get<std::string>();
    }
  }
  return cookie;
}

// A session on the program's current server as its sign-in would leave it:
// the login sets the session cookie, the bootstrap names the user (whose
// account becomes the current one).
inline void sign_in(WebDriver& driver, test_support::StandIn& server, const std::string& cookie,
                    const std::string& user) {
  server.script(json_rule("POST", "/api/login", 200, nlohmann::json::object(), cookie));
  server.script(json_rule("GET", "/api/app/bootstrap", 200, nlohmann::json{{"user", user}}, "", false));
  ASSERT_EQ(page_call(driver, "POST", "/api/login")["status"], 200);
  const nlohmann::json bootstrap = page_call(driver, "GET", "/api/app/bootstrap");
  ASSERT_EQ(bootstrap["status"], 200) << bootstrap.dump();
  ASSERT_EQ(bootstrap["body"]["user"], user);
}

// Trusts the test CAs of both stand-ins through SSL_CERT_FILE: writes them into
// one bundle named after `name` in the temporary folder and gives its path
// (the suite removes it at its end).
inline std::filesystem::path trust_both(const test_support::StandIn& a, const test_support::StandIn& b,
                                        const std::string& name) {
  const std::filesystem::path bundle =
      std::filesystem::temp_directory_path() / ("quelmar-gui-" + name + "-ca-" + std::to_string(::getpid()) + ".pem");
  {
    std::ofstream out(bundle);
    out << std::ifstream(a.ca_file()).rdbuf() << std::ifstream(b.ca_file()).rdbuf();
  }
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  return bundle;
}

// One stand-in as the program's server (its CA trusted through SSL_CERT_FILE,
// named in the store's settings) and one run of the program for the whole
// suite. A suite that seeds more into the store before the start defines its
// own SetUpTestSuite from start_server() and start_program().
class StandInAppTest : public ::testing::Test {
 protected:
  static void start_server() {
    server_ = std::make_unique<test_support::StandIn>();
    ::setenv("SSL_CERT_FILE", server_->ca_file().c_str(), 1);
    seed_server_setting(server_->base_url());
  }
  static void start_program() {
    driver_ = std::make_unique<WebDriver>();
    driver_->start_app(app_binary());
  }
  static void SetUpTestSuite() {
    start_server();
    start_program();
  }
  static void TearDownTestSuite() {
    driver_.reset();
    server_.reset();
  }
  static nlohmann::json command(const std::string& name, const nlohmann::json& body = nlohmann::json::object()) {
    return local_command(*driver_, name, body);
  }
  static void sign_in(const std::string& cookie, const std::string& user) {
    gui_test::sign_in(*driver_, *server_, cookie, user);
  }

  static inline std::unique_ptr<test_support::StandIn> server_;
  static inline std::unique_ptr<WebDriver> driver_;
};

// The program signed in as anna@example.org (the server's start answer names
// her) in a window wide enough for list and reading pane side by side.
class SignedInAppTest : public StandInAppTest {
 protected:
  static void SetUpTestSuite() {
    start_server();
    server_->script(
        json_rule("GET", "/api/app/bootstrap", 200, nlohmann::json{{"user", "anna@example.org"}}, "", false));
    start_program();
    driver_->set_window_size(1400, 900);
  }

  static nlohmann::json store(const std::string& action, const nlohmann::json& config = nlohmann::json::object()) {
    return mail_store(*server_, action, config);
  }
};

// Two stand-ins, A and B, both trusted through one CA bundle, with A named
// in the store's settings, and one run of the program for the whole suite.
// A suite names itself and the stand-in whose own pages the window shows
// in its SetUpTestSuite.
class TwoStandInAppTest : public ::testing::Test {
 protected:
  enum class WindowShows { own_page_only, pages_of_a, pages_of_b };

  static void start(const std::string& name, WindowShows window_shows) {
    a_ = std::make_unique<test_support::StandIn>();
    b_ = std::make_unique<test_support::StandIn>();
    bundle_ = trust_both(*a_, *b_, name);
    seed_server_setting(a_->base_url());
    driver_ = std::make_unique<WebDriver>();
    if (window_shows == WindowShows::own_page_only) {
      driver_->start_app(app_binary());
    } else {
      const test_support::StandIn& shown = window_shows == WindowShows::pages_of_a ? *a_ : *b_;
      driver_->start_app_trusting(app_binary(), "127.0.0.1", (shown.state_dir() / "server.pem").string());
    }
  }
  static void TearDownTestSuite() {
    driver_.reset();
    a_.reset();
    b_.reset();
    std::filesystem::remove(bundle_);
  }

  static nlohmann::json command(const std::string& name, const nlohmann::json& body = nlohmann::json::object()) {
    return local_command(*driver_, name, body);
  }
  static void sign_in(test_support::StandIn& server, const std::string& cookie, const std::string& user) {
    gui_test::sign_in(*driver_, server, cookie, user);
  }

  static inline std::unique_ptr<test_support::StandIn> a_;
  static inline std::unique_ptr<test_support::StandIn> b_;
  static inline std::unique_ptr<WebDriver> driver_;
  static inline std::filesystem::path bundle_;
};

}  // namespace gui_test
