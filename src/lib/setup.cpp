#include "lib/setup.hpp"

#include "api/scheme.hpp"
#include "desktop/launch.hpp"
#include "commands/dispatch.hpp"
#include "desktop/desktop_entry.hpp"
#include "lib/desktop_shell.hpp"
#include "lib/tray.hpp"
#include "lib/startup.hpp"
#include "lib/web_view.hpp"
#include "platform/app.hpp"
#include "platform/main_thread.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace lib {
namespace {

constexpr unsigned show_later_ms = 5000;
constexpr platform::Rgba window_background{10, 20, 64, 255};

// The process's shared state: set once by the setup step, then read by every
// request task.
std::mutex state_lock;
std::shared_ptr<api::State> the_state;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) show_main_window_once(*static_cast<platform::App*>(data), "main");
}

}  // namespace

std::shared_ptr<api::State> shared_state() {
  std::lock_guard guard(state_lock);
  return the_state;
}

void queue_launch_requests(api::State& state, std::vector<nlohmann::json> requests) {
  for (auto& request : requests) api::push_event(state, std::move(request));
}

std::optional<std::string> setup(platform::App& app) {
  auto started = start_state(environment_now());
  if (!started) return started.failure();
  std::shared_ptr<api::State> state = started.value().state;

  // The desktop shell replaces the placeholder before anything reaches it.
  install_desktop_shell(app, state);
  commands::register_routes();
  {
    std::lock_guard guard(state_lock);
    if (!the_state) the_state = state;
  }
  // Keeps the desktop entry of an application image current (never creates
  // one here); a failure changes nothing for the start.
  desktop::ensure_desktop_entry(false);
  // A desktop without a tray area starts without the icon.
  build_tray(app, state);

  const auto& args = app.args();
  const std::vector<std::string> launch_args(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  platform::WindowOptions main;
  main.label = "main";
  main.url = api::app_url("/mail");
  main.title = main_window_title(*state);
  main.width = 1360;
  main.height = 860;
  main.visible = false;
  main.min_width = 420;
  main.min_height = 600;
  main.background = window_background;
  // WebKitGTK has no browser arguments; the policy's wish for no GPU is its
  // hardware-acceleration policy "never".
  main.hardware_acceleration = !state->policy.disable_gpu;
  const bool minimized = std::find(launch_args.begin(), launch_args.end(), "--minimized") != launch_args.end();
  if (!app.create_window(main)) return "Hauptfenster nicht angelegt";
  attach_navigation(app, state, "main");
  attach_main_window_close(app, state);
  if (!minimized) {
    g_signal_connect(app.web_view("main"), "load-changed", G_CALLBACK(on_load_changed), &app);
    platform::after(show_later_ms, [&app] { show_main_window_once(app, "main"); });
  }
  if (!started.value().server_unchanged) api::shell(*state)->clear_browsing_data();
  queue_launch_requests(*state, desktop::parse_launch_args(args));
  return std::nullopt;
}

}  // namespace lib
