/*
 * Implements the desktop side of the program on GTK, WebKit and GLib. Work on windows, the tray
 * and web views is queued to the main thread, while update checks and installs run as blocking
 * jobs and answer through futures. Queued closures capture the app by reference and not the shell,
 * so the app has to outlive them. The two update jobs share one pending update, one installation
 * record and one key, which the shell fixes when it is constructed.
 */
#include "desktop/desktop_shell.hpp"

#include <memory>
#include <set>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "handoff/desktop_entry.hpp"
#include "desktop/tray.hpp"
#include "desktop/web_view.hpp"
#include "platform/app.hpp"
#include "platform/gobject_ptr.hpp"
#include "platform/main_thread.hpp"
#include "platform/plugins.hpp"
#include "runtime/runtime.hpp"
#include "server/address.hpp"
#include "util/text.hpp"

namespace desktop {
namespace {

constexpr const char* app_events_script = "window.dispatchEvent(new Event('qm:app-events'))";

// Runs a program (searched in PATH, no shell) and waits for it; its standard
// output when it could be started.
std::optional<std::string> run_program(std::initializer_list<const char*> arguments, bool capture) {
  std::vector<gchar*> argv;
  // The cast only satisfies the signature of g_spawn_sync, which does not write to the arguments.
  for (const char* argument : arguments) argv.push_back(const_cast<gchar*>(argument));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  GError* raw = nullptr;
  const GSpawnFlags flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL |
                                                     (capture ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL));
  // The exit status is not requested, so a program that started and then failed still counts as
  // run. Without capture the result is an empty string, and nullopt means it could not be started.
  const gboolean started = g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr,
                                        capture ? &out : nullptr, nullptr, nullptr, &raw);
  platform::GCharPtr output(out);
  platform::GErrorPtr error(raw);
  if (!started) return std::nullopt;
  return std::string(output ? output.get() : "");
}

// Publishes the unread count for the launcher of this program's desktop
// entry (com.canonical.Unity.LauncherEntry).
void publish_launcher_count(std::uint32_t count) {
  GError* raw = nullptr;
  platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  platform::GErrorPtr error(raw);
  // Without a session bus the count is simply not published.
  if (!bus) return;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  // A count of 0 also hides the badge, so the launcher does not show a zero.
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  const std::string uri = "application://" + std::string(desktop_entry_id);
  // g_variant_new finishes the builder, and the signal takes over the floating variant, so neither
  // needs freeing here.
  g_dbus_connection_emit_signal(bus.get(), nullptr, "/com/quelmar/mail/launcher", "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
}

}  // namespace

std::string unread_tooltip(std::uint32_t count) {
  return count > 0 ? "Quelmar Mail: " + std::to_string(count) : "Quelmar Mail";
}

bool names_this_program(std::string_view output) {
  // Program output may hold any bytes. Invalid UTF-8 is replaced, and the copy is NUL-terminated,
  // which a string_view need not be. The trim then removes the line break, so the id followed by
  // "\n" matches.
  platform::GCharPtr valid(g_utf8_make_valid(output.data(), static_cast<gssize>(output.size())));
  return util::ascii_trim(valid.get()) == desktop_entry_id;
}

namespace {

// The launch arguments without the program path.
std::vector<std::string> launch_arguments(const platform::App& app) {
  const std::vector<std::string>& args = app.args();
  // The begin() + 1 is valid only for a non-empty list, hence the test.
  return args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end());
}

// Without the updater plugin the key is an empty string.
std::string configured_update_key(const platform::App& app) {
  const auto* plugin = app.plugin<platform::Updater>();
  return plugin != nullptr ? plugin->public_key() : std::string();
}

}  // namespace

DesktopShell::DesktopShell(platform::App& app, std::shared_ptr<const NotificationAction> on_action,
                           std::shared_ptr<gate::Gate> gate)
    : app_(app),
      on_action_(std::move(on_action)),
      gate_(std::move(gate)),
      pending_update_(std::make_shared<updater::PendingUpdate>()),
      installation_(std::make_shared<const updater::Installation>(updater::this_installation(launch_arguments(app)))),
      update_key_(configured_update_key(app)) {}

void DesktopShell::notify(api::Notice notice) { show_notice(std::move(notice), on_action_); }

// No prompt exists here: the answer is a fixed yes and agrees with the fixed "granted" below.
bool DesktopShell::ask_notification_permission() { return true; }

std::string DesktopShell::notification_permission() { return "granted"; }

void DesktopShell::open_notification_settings() {}

void DesktopShell::account_signed_out() {}

void DesktopShell::set_unread_badge(std::uint32_t count) {
  platform::App& app = app_;
  platform::on_main_thread([&app, count] {
    // The main window may have closed between queueing and running, so it is looked up on the main
    // thread.
    if (app.window("main") == nullptr) return;
    publish_launcher_count(count);
    if (Tray* tray = find_tray("main")) tray->set_tooltip(unread_tooltip(count));
  });
}

void DesktopShell::emit_app_events() {
  // One signal at a time waits for the main thread: the page takes the
  // whole queue when it runs, so one signal covers every event before it.
  if (signal_waiting_->exchange(true)) return;
  platform::App& app = app_;
  platform::on_main_thread([&app, waiting = signal_waiting_] {
    // Cleared before the script is started. An event that arrives from here on queues a new
    // signal; clearing afterwards could lose one that came in between.
    waiting->store(false);
    app.eval_script("main", app_events_script);
  });
}

bool DesktopShell::autostart_enabled() {
  const auto* autostart = app_.plugin<platform::Autostart>();
  // Without the autostart plugin this reports off, and set_autostart does nothing.
  return autostart != nullptr && autostart->is_enabled();
}

void DesktopShell::set_autostart(bool enabled) {
  const auto* autostart = app_.plugin<platform::Autostart>();
  if (autostart == nullptr) return;
  if (enabled) {
    autostart->enable();
  } else {
    autostart->disable();
  }
}

bool DesktopShell::is_default_mail_app() {
  const std::optional<std::string> output =
      run_program({"xdg-mime", "query", "default", "x-scheme-handler/mailto"}, true);
  // If xdg-mime cannot be started, the answer is no.
  return output && names_this_program(*output);
}

void DesktopShell::set_default_mail_app() {
  // The entry is ensured first because xdg-mime registers it by its id, which has to name a
  // desktop entry.
  handoff::ensure_desktop_entry(true);
  // data() is passed on as a C string, so desktop_entry_id has to be NUL-terminated.
  run_program({"xdg-mime", "default", desktop_entry_id.data(), "x-scheme-handler/mailto"}, false);
}

// Both run as blocking jobs: they wait on the network, never on a worker of
// the pool.
std::future<nlohmann::json> DesktopShell::check_update(std::string channel) {
  // The job's closure holds the promise, so the future stays usable after this method returns. If
  // the job were discarded unrun, get() would throw broken_promise instead of waiting forever.
  auto promise = std::make_shared<std::promise<nlohmann::json>>();
  std::future<nlohmann::json> answer = promise->get_future();
  // The server address is read now, on the calling thread; a later change of server does not
  // affect a job already queued.
  runtime::spawn_blocking([promise, server = server::url_text(gate::server_url(*gate_)), channel = std::move(channel),
                           key = update_key_, installation = installation_, pending = pending_update_] {
    promise->set_value(updater::fetch_update(server, channel, key, *installation, *pending));
  });
  return answer;
}

std::future<nlohmann::json> DesktopShell::install_update() {
  auto promise = std::make_shared<std::promise<nlohmann::json>>();
  std::future<nlohmann::json> answer = promise->get_future();
  // No server or channel is passed here: the install works from the same pending update object
  // that check_update hands to its job.
  runtime::spawn_blocking([promise, key = update_key_, installation = installation_, pending = pending_update_] {
    promise->set_value(updater::download_and_install_update(key, *installation, *pending));
  });
  return answer;
}

void DesktopShell::open_url(std::string_view url) { open_external_link(app_, url); }

void DesktopShell::set_window_titles(std::optional<std::string> label) {
  platform::App& app = app_;
  // The title is built before queueing and owned by the closure, so the label need not live on.
  platform::on_main_thread([&app, title = api::window_title(label)] {
    for (const std::string& window_label : app.window_labels()) {
      if (GtkWidget* window = app.window(window_label)) gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    }
  });
}

namespace {

// Shared by the data managers still clearing: the promise is kept when the
// last of them lets go (also when none was asked, or the main loop ended
// before the clearing could start).
struct Clearing {
  std::promise<void> done;
  // shared_ptr destroys the record exactly once, so set_value cannot run twice.
  ~Clearing() { done.set_value(); }
};

// Each clearing callback owns one reference of the shared record.
void clearing_finished(GObject* manager, GAsyncResult* result, gpointer data) {
  // Takes back the reference released to WebKit, so it is dropped on return, even if clearing
  // failed.
  const std::unique_ptr<std::shared_ptr<Clearing>> reference(static_cast<std::shared_ptr<Clearing>*>(data));
  // The error is not asked for: the future reports that clearing has ended, not that it succeeded.
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
}

}  // namespace

std::future<void> DesktopShell::clear_browsing_data() {
  auto clearing = std::make_shared<Clearing>();
  std::future<void> done = clearing->done.get_future();
  platform::App& app = app_;
  // Once this method returns, only the queued closure and the callbacks hold the record. With two
  // managers, the closure lets go after starting both, and the second callback to finish fulfils
  // the promise.
  platform::on_main_thread([&app, clearing = std::move(clearing)] {
    // Several windows can share one data manager; the set makes sure each is cleared once.
    std::set<WebKitWebsiteDataManager*> managers;
    for (const std::string& label : app.window_labels()) {
      WebKitWebView* view = app.web_view(label);
      if (view == nullptr) continue;
      if (WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view)) managers.insert(data);
    }
    for (WebKitWebsiteDataManager* data : managers) {
      // A timespan of 0 clears data of any age. Each call gets its own heap-allocated reference,
      // which release() hands over to clearing_finished.
      webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, clearing_finished,
                                        std::make_unique<std::shared_ptr<Clearing>>(clearing).release());
    }
  });
  return done;
}

void install_desktop_shell(platform::App& app, const std::shared_ptr<api::State>& state) {
  auto on_action = std::make_shared<const NotificationAction>(notification_action(app, state));
  // The shell shares ownership of the gate with the state, but keeps only a reference to the app.
  api::install_shell(*state, std::make_shared<DesktopShell>(app, std::move(on_action), state->gate));
}

}  // namespace desktop
