#include "lib/setup.hpp"

#include "desktop/launch.hpp"
#include "platform/app.hpp"
#include "platform/main_thread.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <mutex>

namespace lib {
namespace {

constexpr unsigned show_later_ms = 5000;

// Events waiting for the page, in arrival order.
struct EventQueue {
  std::mutex mutex;
  std::vector<nlohmann::json> events;
};

EventQueue& event_queue() {
  static EventQueue* queue = new EventQueue();
  return *queue;
}

// Shows the main window once: after the page has loaded, or when the page
// takes longer than the show-later delay.
void show_main_once(platform::App& app) {
  static bool shown = false;
  if (shown) return;
  shown = true;
  app.show_window("main");
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) show_main_once(*static_cast<platform::App*>(data));
}

}  // namespace

api::LocalReply route_api(const api::ApiCall& call) {
  if (call.path.rfind("/app/", 0) == 0) return api::json_response(404, R"({"error":"not_found"})");
  return api::json_response(401, R"({"error":"no_server"})");
}

void queue_launch_requests(platform::App& app, std::vector<nlohmann::json> requests) {
  if (requests.empty()) return;
  {
    std::lock_guard lock(event_queue().mutex);
    for (auto& r : requests) event_queue().events.push_back(std::move(r));
  }
  platform::on_main_thread(
      [&app] { app.eval_script("main", "window.dispatchEvent(new Event('qm:app-events'))"); });
}

std::optional<std::string> setup(platform::App& app) {
  const auto& args = app.args();
  const bool minimized = std::find(args.begin(), args.end(), "--minimized") != args.end();
  platform::WindowOptions main{"main", api::app_url("/mail"), "Quelmar Mail", 1200, 800, false};
  if (!app.create_window(main)) return "Hauptfenster nicht angelegt";
  if (!minimized) {
    g_signal_connect(app.web_view("main"), "load-changed", G_CALLBACK(on_load_changed), &app);
    platform::after(show_later_ms, [&app] { show_main_once(app); });
  }
  queue_launch_requests(app, desktop::parse_launch_args(args));
  return std::nullopt;
}

}  // namespace lib
