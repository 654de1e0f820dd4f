#include "desktop/setup.hpp"

#include "api/router.hpp"
#include "api/scheme.hpp"
#include "handoff/launch.hpp"
#include "commands/dispatch.hpp"
#include "handoff/desktop_entry.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/downloads.hpp"
#include "desktop/frame_keys.hpp"
#include "desktop/tray.hpp"
#include "startup/startup.hpp"
#include "desktop/web_view.hpp"
#include "platform/app.hpp"
#include "platform/main_thread.hpp"
#include "runtime/runtime.hpp"
#include "util/time.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

namespace desktop {
namespace {

constexpr unsigned show_later_ms = 5000;
constexpr platform::Rgba window_background{10, 20, 64, 255};

// The process's shared state: set once, on the main thread, when it has been
// built and the desktop shell is in it; read by every request task. What
// needs it earlier waits in `waiting`.
std::mutex state_lock;
std::shared_ptr<api::State> the_state;
std::vector<std::function<void(const std::shared_ptr<api::State>&)>> waiting;

// The first instance builds its state on a thread of its own, beside the web
// context and the main window: opening the store and reading the saved
// session (the keyring, which may ask the user to unlock it) never hold up
// the window. The policy comes first, for the window's GPU choice.
std::promise<policy::Policy> policy_read;
std::shared_future<policy::Policy> early_policy = policy_read.get_future().share();
std::future<util::Result<startup::Started>> early_state;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  util::time_mark("page loaded");
  show_main_window_once(*static_cast<platform::App*>(data), "main");
}

// Publishes the state, gives the window its title and the page the launch
// arguments; the desktop entry and the tray come last, when the event loop
// is idle (main thread).
void go_live(platform::App& app, const startup::Started& started) {
  const std::shared_ptr<api::State>& state = started.state;
  publish_state(state);
  util::time_mark("state published");
  if (GtkWidget* window = app.window("main")) {
    gtk_window_set_title(GTK_WINDOW(window), startup::main_window_title(*state).c_str());
  }
  queue_launch_requests(*state, handoff::parse_launch_args(app.args()));
  // Keeps the desktop entry of an application image current (never creates
  // one here; a failure changes nothing); a desktop without a tray area
  // starts without the icon.
  platform::when_idle([&app, state] {
    handoff::ensure_desktop_entry(false);
    build_tray(app, state);
    util::time_mark("tray built");
  });
}

// The rest of the setup step once the state exists (main thread): the
// desktop shell replaces the placeholder before anything reaches it, and the
// background work starts only then. A start on another server than the
// stored data's clears the former server's browsing data first: the page,
// loaded meanwhile from the old storage and still waiting for the state,
// starts again once the clearing is over, and only then gets the state.
void finish_setup(platform::App& app, const startup::Started& started) {
  const std::shared_ptr<api::State>& state = started.state;
  install_desktop_shell(app, state);
  commands::register_routes();
  startup::start_background_work(state);
  if (started.server_unchanged) {
    go_live(app, started);
    return;
  }
  runtime::spawn_blocking([&app, started, cleared = api::shell(*state)->clear_browsing_data().share()] {
    (void)cleared.wait_for(std::chrono::seconds(10));
    platform::on_main_thread([&app, started] {
      if (WebKitWebView* view = app.web_view("main")) webkit_web_view_reload(view);
      go_live(app, started);
    });
  });
}

}  // namespace

std::shared_ptr<api::State> shared_state() {
  std::lock_guard guard(state_lock);
  return the_state;
}

void publish_state(const std::shared_ptr<api::State>& state) {
  std::vector<std::function<void(const std::shared_ptr<api::State>&)>> ready;
  {
    std::lock_guard guard(state_lock);
    if (the_state) return;
    the_state = state;
    ready.swap(waiting);
  }
  for (auto& function : ready) function(state);
}

void route_page_call(api::ApiCall call, api::ReplyTo done) {
  if (std::shared_ptr<api::State> state = shared_state()) {
    api::route_api_async(std::move(state), std::move(call), std::move(done));
    return;
  }
  auto kept = std::make_shared<api::ApiCall>(std::move(call));
  when_state([kept, done = std::move(done)](const std::shared_ptr<api::State>& state) {
    runtime::spawn([state, kept, done] { api::route_api_async(state, std::move(*kept), done); });
  });
}

void serve_page_request(std::string method, std::string uri, api::HeaderList headers,
                        std::optional<std::vector<std::uint8_t>> body, api::ReplyTo respond,
                        std::function<void(const std::string&)> fail) {
  if (!body) {
    fail("Anfrage nicht vollstaendig gelesen");
    return;
  }
  api::SchemeRequest in{std::move(method), std::move(uri), std::move(headers), std::move(*body)};
  api::handle_scheme_request(
      in, [](api::ApiCall call, api::ReplyTo done) { route_page_call(std::move(call), std::move(done)); },
      std::move(respond));
}

void when_state(std::function<void(const std::shared_ptr<api::State>&)> function) {
  std::shared_ptr<api::State> state;
  {
    std::lock_guard guard(state_lock);
    if (!the_state) {
      waiting.push_back(std::move(function));
      return;
    }
    state = the_state;
  }
  function(state);
}

void queue_launch_requests(api::State& state, std::vector<nlohmann::json> requests) {
  for (auto& request : requests) api::push_event(state, std::move(request));
}

void start_state_early() {
  early_state = std::async(std::launch::async, [] {
    bool told = false;
    auto started = startup::start_state(startup::environment_now(), [&told](const policy::Policy& policy) {
      told = true;
      policy_read.set_value(policy);
    });
    if (!told) policy_read.set_value(policy::Policy{});
    return started;
  });
}

std::optional<std::string> setup(platform::App& app) {
  util::time_mark("setup");
  if (!early_state.valid()) start_state_early();
  // The policy is the early start's first step: ready at once or nearly.
  const policy::Policy policy = early_policy.get();

  const auto& args = app.args();
  const std::vector<std::string> launch_args(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  platform::WindowOptions main;
  main.label = "main";
  main.url = api::app_url("/mail");
  // The server's label joins the title once the state is there.
  main.title = api::window_title(std::nullopt);
  main.width = 1360;
  main.height = 860;
  main.visible = false;
  main.min_width = 420;
  main.min_height = 600;
  main.background = window_background;
  // WebKitGTK has no browser arguments; the policy's wish for no GPU is its
  // hardware-acceleration policy "never".
  main.hardware_acceleration = !policy.disable_gpu;
  const bool minimized = std::find(launch_args.begin(), launch_args.end(), "--minimized") != launch_args.end();
  if (!app.create_window(main)) return "Hauptfenster nicht angelegt";
  util::time_mark("window created");
  attach_navigation(app, "main");
  attach_new_windows(app, "main");
  attach_frame_keys(app, "main");
  attach_downloads(app);
  attach_main_window_close(app);
  if (!minimized) {
    g_signal_connect(app.web_view("main"), "load-changed", G_CALLBACK(on_load_changed), &app);
    platform::after(show_later_ms, [&app] { show_main_window_once(app, "main"); });
  }
  // The state is taken off the main thread; a store that cannot be opened
  // ends the process like a failed setup step.
  runtime::spawn_blocking([&app] {
    util::Result<startup::Started> started = util::Failure{"Start abgebrochen"};
    try {
      started = early_state.get();
    } catch (const std::exception& e) {
      started = util::Failure{e.what()};
    }
    if (!started) {
      std::fprintf(stderr, "%s\n", started.failure().c_str());
      std::abort();
    }
    platform::on_main_thread([&app, done = std::move(started).value()] { finish_setup(app, done); });
  });
  return std::nullopt;
}

}  // namespace desktop
