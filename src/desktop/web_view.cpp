#include "desktop/web_view.hpp"

#include "api/state.hpp"
#include "handoff/mailto.hpp"
#include "session/servers.hpp"
#include "session/workflow.hpp"
#include "navigation/navigation.hpp"
#include "desktop/session_handover.hpp"
#include "desktop/setup.hpp"
#include "platform/app.hpp"
#include "platform/main_thread.hpp"
#include "runtime/runtime.hpp"
#include "platform/plugins.hpp"
#include "server/url.hpp"
#include "startup/startup.hpp"
#include "util/time.hpp"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>

namespace desktop {
namespace {

// What a handler attached to a window holds; the shared state is looked up
// when an event comes, since the window exists before the state.
struct Attached {
  platform::App* app;
  std::string label;
};

void release_attached(gpointer data, GClosure*) { delete static_cast<Attached*>(data); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  const auto* attached = static_cast<const Attached*>(data);
  // Before the state exists the setting is unknown; background is the default.
  const std::shared_ptr<api::State> state = shared_state();
  if (state && !state->background.load()) return FALSE;
  attached->app->hide_window(attached->label);
  return TRUE;
}

// Decides one navigation of the window's web view with the shared state and
// carries the steps out (main thread).
void decide(platform::App& app, const std::string& label, const std::shared_ptr<api::State>& shared,
            WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) {
    webkit_policy_decision_ignore(decision);
    return;
  }
  api::State& state = *shared;
  navigation::NavigationContext context;
  context.label = label;
  context.server = gate::server_url(*state.gate);
  context.server_chosen = state.gate->server_configured.load();
  context.device_revoked = state.device_revoked.load();
  context.take_start_server_choice = [&state] { return state.start_view_server_choice.exchange(false); };
  context.take_start_mail = [&state] { return state.start_view_mail.exchange(false); };
  navigation::NavigationDecision decided = navigation::decide_navigation(context, uri);
  if (decided.allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  switch (decided.step) {
    case navigation::NavigationStep::open_external:
      open_external_link(app, decided.url);
      break;
    case navigation::NavigationStep::navigate:
    case navigation::NavigationStep::login_page:
      runtime::spawn_blocking([&app, shared, label, decided] {
        if (decided.restore_return_session) restore_return_session(*shared);
        std::string target = decided.url;
        const std::optional<server::Url> page =
            decided.step == navigation::NavigationStep::login_page ? server::parse_url(decided.url) : std::nullopt;
        if (page) target = server::serialize_url(session::login_page_query(*page, page->path, *shared));
        request_navigation(app, label, target);
      });
      break;
    case navigation::NavigationStep::none:
      if (decided.restore_return_session) runtime::spawn_blocking([shared] { restore_return_session(*shared); });
      break;
    case navigation::NavigationStep::hand_over:
      runtime::spawn_blocking([&app, shared, label] { startup_session_handover(app, shared, label); });
      break;
  }
}

// A link of a mail that came from a file: the window's page asks whether to
// open it (the mail's frame runs no script of its own). The page hears of it
// once the engine is done with the decision: a script run inside it may be
// lost.
void ask_in_page(platform::App& app, const std::string& label, const std::string& url) {
  const std::string script = "window.dispatchEvent(new CustomEvent(\"qm:file-link\", {detail: " +
                             nlohmann::json(url).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "}));";
  platform::when_idle([&app, label, script] { app.eval_script(label, script); });
}

std::string frame_name_of(WebKitNavigationAction* action) {
  const char* name = action != nullptr ? webkit_navigation_action_get_frame_name(action) : nullptr;
  return name != nullptr ? std::string(name) : std::string();
}

std::string target_of(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// The window name of a link is known only to the decision about its new
// window, not to the window request that follows: a link of a mail from a
// file ends here, apart from a mailto: link, which composes as any other.
gboolean decide_new_window_action(const Attached& attached, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string frame_name = frame_name_of(action);
  if (frame_name != navigation::file_link_target) return FALSE;
  const navigation::NewWindowDecision decided =
      navigation::decide_new_window(server::Url{}, target_of(action), frame_name);
  if (decided.compose) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (!decided.ask_url.empty()) ask_in_page(*attached.app, attached.label, decided.ask_url);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* attached = static_cast<const Attached*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return decide_new_window_action(*attached, decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  platform::App& app = *attached->app;
  // A navigation that comes before the state is decided once it is there.
  g_object_ref(decision);
  when_state([&app, label = attached->label, decision](const std::shared_ptr<api::State>& state) {
    decide(app, label, state, decision);
    g_object_unref(decision);
  });
  return TRUE;
}

// Message windows are numbered from 1 for the life of the process; a number
// is never given twice.
std::atomic<std::uint32_t> next_message_window{1};

// A message window's new view is shown once the engine knows the features
// the page asked for: their size and position, else the defaults.
void on_ready_to_show(WebKitWebView* view, gpointer data) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(window)) return;
  const auto* attached = static_cast<const Attached*>(data);
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{};
  if (properties != nullptr) webkit_window_properties_get_geometry(properties, &geometry);
  if (geometry.width > 0 && geometry.height > 0) gtk_window_resize(GTK_WINDOW(window), geometry.width, geometry.height);
  if (geometry.x != 0 || geometry.y != 0) gtk_window_move(GTK_WINDOW(window), geometry.x, geometry.y);
  attached->app->focus_window(attached->label);
}

// A "mailto:" link that asks for a new window (every link in a mail's frame
// does) becomes a composer in the page, as a mailto: link from the desktop.
// The page hears of it once the engine is done with the window request: a
// script run inside that request may be lost.
void compose_in_page(std::string_view target) {
  const std::shared_ptr<api::State> state = shared_state();
  if (!state) return;
  std::optional<nlohmann::json> request = handoff::compose_from_mailto(target);
  if (!request) return;
  platform::when_idle(
      [state, request = std::move(*request)]() mutable { api::push_event(*state, std::move(request)); });
}

GtkWidget* deny_new_window(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const std::string target = target_of(action);
  if (navigation::is_mailto(target)) {
    compose_in_page(target);
  } else {
    open_external_link(*static_cast<const Attached*>(data)->app, target);
  }
  return nullptr;
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
  platform::App& app = *static_cast<const Attached*>(data)->app;
  const std::string target = target_of(action);
  const std::shared_ptr<api::State> state = shared_state();
  const server::Url server = state ? gate::server_url(*state->gate) : server::Url{};
  const navigation::NewWindowDecision decided = navigation::decide_new_window(server, target);
  if (decided.compose) {
    compose_in_page(target);
    return nullptr;
  }
  if (!decided.message_window) {
    if (state) open_external_link(app, decided.external_url);
    return nullptr;
  }
  platform::WindowOptions options;
  options.label = "mail-" + std::to_string(next_message_window.fetch_add(1));
  options.url = "about:blank";
  options.title = state ? startup::main_window_title(*state) : api::window_title(std::nullopt);
  options.related_view = opener;
  if (!app.create_window(options)) return nullptr;
  WebKitWebView* view = app.web_view(options.label);
  attach_navigation(app, options.label);
  g_signal_connect_data(view, "create", G_CALLBACK(deny_new_window), new Attached{&app, options.label},
                        release_attached, GConnectFlags{});
  g_signal_connect_data(view, "ready-to-show", G_CALLBACK(on_ready_to_show), new Attached{&app, options.label},
                        release_attached, GConnectFlags{});
  return GTK_WIDGET(view);
}

}  // namespace

void attach_new_windows(platform::App& app, const std::string& label) {
  WebKitWebView* view = app.web_view(label);
  if (view == nullptr) return;
  // A mail file opened on the desktop gets its window from the page without a
  // click; where any new window goes is decided in on_create all the same.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view), TRUE);
  g_signal_connect_data(view, "create", G_CALLBACK(on_create), new Attached{&app, label}, release_attached,
                        GConnectFlags{});
}

void request_navigation(platform::App& app, const std::string& label, std::string url) {
  platform::on_main_thread([&app, label, url = std::move(url)] {
    if (WebKitWebView* view = app.web_view(label)) webkit_web_view_load_uri(view, url.c_str());
  });
}

void open_external_link(platform::App& app, std::string_view url) {
  const std::optional<server::Url> parsed = server::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return;
  const auto* opener = app.plugin<platform::Opener>();
  if (opener == nullptr) return;
  runtime::spawn_blocking([opener, text = server::serialize_url(*parsed)] { opener->open_url(text); });
}

void show_main_window_once(platform::App& app, const std::string& label) {
  static std::once_flag shown;
  std::call_once(shown, [&app, &label] {
    platform::on_main_thread([&app, label] {
      util::time_mark("window shown");
      app.focus_window(label);
    });
  });
}

void attach_main_window_close(platform::App& app) {
  GtkWidget* window = app.window("main");
  if (window == nullptr) return;
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), new Attached{&app, "main"}, release_attached,
                        GConnectFlags{});
}

void attach_navigation(platform::App& app, const std::string& label) {
  WebKitWebView* view = app.web_view(label);
  if (view == nullptr) return;
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new Attached{&app, label},
                        release_attached, GConnectFlags{});
}

void restore_return_session(api::State& state) {
  state.adding_account.store(false);
  std::optional<std::string> pending =
      state.return_session.with([](std::optional<std::string>& value) { return std::exchange(value, std::nullopt); });
  if (!pending) return;
  if (const std::optional<server::Url> url = server::parse_url(*pending)) session::switch_server(state, *url);
}

}  // namespace desktop
