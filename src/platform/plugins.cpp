/*
 * Implements the autostart, updater and opener plugins. Autostart keeps no state of its own about
 * the entry: it works out the path anew and asks or changes the file system on each call. The
 * updater copies its key out of the context when attached. For the opener, a clicked link travels
 * from the injected script through the message handler to a worker, where open_url checks the
 * permission table before asking the desktop. The opener must be attached first, since open_url
 * refuses every address until it knows the application.
 */
#include "platform/plugins.hpp"

#include "platform/gobject_ptr.hpp"
#include "runtime/runtime.hpp"
#include "util/environment.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

fs::path config_home() {
  // A relative or empty value counts as unset, so the entry then goes below HOME, or below the
  // root folder when HOME is missing too.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / ".config";
}

// The image this process runs from, else the executable; APPIMAGE naming
// another file is not taken.
fs::path program_path() {
  if (std::optional<fs::path> image = util::this_image()) return *image;
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  // If the link cannot be read, the bare name leaves it to the desktop to find the program through
  // PATH.
  return error ? fs::path("quelmar-mail") : self;
}

// Quotes one argument of a desktop entry's Exec line.
std::string exec_quote(const std::string& arg) {
  // An empty argument needs quotes, otherwise it would vanish from the Exec line.
  if (arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos && !arg.empty()) return arg;
  std::string out = "\"";
  for (const char c : arg) {
    // For example, a$5% becomes "a\$5%%": the dollar sign gets a backslash, while the percent sign
    // is doubled so that it is not read as a field code.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

// ---------------------------------------------------------------- autostart

fs::path Autostart::entry_path() const { return config_home() / "autostart" / "quelmar-mail.desktop"; }

bool Autostart::is_enabled() const {
  std::error_code error;
  return fs::is_regular_file(entry_path(), error);
}

bool Autostart::enable() const {
  std::error_code error;
  fs::create_directories(entry_path().parent_path(), error);
  if (error) return false;
  std::string exec = exec_quote(program_path().string());
  for (const auto& arg : args_) exec += " " + exec_quote(arg);
  // Written beside the entry so that the rename stays within one folder and replaces the old entry
  // in one step; a failed write leaves the old entry as it was.
  const fs::path temp = entry_path().string() + ".neu";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Quelmar Mail\n"
        << "Comment=E-Mail, Kalender und Kontakte\nExec=" << exec << "\nStartupNotify=false\n"
        << "Terminal=false\n";
    // Catches a failed open as well as a failed write, because the stream keeps its error state,
    // and so stops before the rename.
    if (!out.flush()) return false;
  }
  fs::rename(temp, entry_path(), error);
  return !error;
}

bool Autostart::disable() const {
  std::error_code error;
  // A missing entry is not an error here, so disabling twice still succeeds.
  fs::remove(entry_path(), error);
  return !error;
}

// ---------------------------------------------------------------- updater

void Updater::attach(App& app, WebKitWebContext*) {
  const auto& settings = app.context().plugin_settings;
  // The contains checks must come first, because indexing a constant JSON object with a missing
  // key is undefined. A missing or non-text key leaves public_key_ unchanged.
  if (settings.contains("updater") && settings["updater"].contains("pubkey") &&
      settings["updater"]["pubkey"].is_string()) {
    public_key_ = settings["updater"]["pubkey"].get<std::string>();
  }
}

// ---------------------------------------------------------------- opener

// Runs in a script world of its own, so neither the page's scripts nor mail
// frames can post to the opener's channel.
const char* const opener_script = R"JS(
document.addEventListener('click', function (event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  var target = event.target;
  var link = target && target.closest ? target.closest('a') : null;
  if (!link || !link.href) return;
  if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
  var url;
  try { url = new URL(link.href, location.href); } catch (e) { return; }
  if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
  event.preventDefault();
  window.webkit.messageHandlers.qmOpener.postMessage(url.href);
});
)JS";

namespace {
constexpr const char* opener_world = "quelmar-opener";

void on_opener_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* opener = static_cast<Opener*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::string url = text ? text.get() : "";
  // The launch call is synchronous, so it does not run inside the signal handler. The task holds a
  // plain pointer, so the plugin must outlive it; the result is dropped.
  runtime::spawn_blocking([opener, url] { opener->open_url(url); });
}
}  // namespace

void Opener::attach(App& app, WebKitWebContext*) { app_ = &app; }

void Opener::prepare_view(App&, WebKitUserContentManager* content) {
  // Pages of other origins (a server's sign-in pages in the same view) never
  // get the script, so they cannot reach the opener.
  const std::string pattern = page_origin_ + "/*";
  const char* const allowed[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new_for_world(opener_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, opener_world, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The world must be the one the script was added to, and the name must match both the script's
  // postMessage call and the signal detail below.
  webkit_user_content_manager_register_script_message_handler_in_world(content, "qmOpener", opener_world);
  g_signal_connect(content, "script-message-received::qmOpener", G_CALLBACK(on_opener_message), this);
}

bool Opener::open_url(const std::string& url) const {
  if (app_ == nullptr || !web::opener_allows(app_->context(), url)) return false;
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  return ok == TRUE;
}

}  // namespace platform
