/*
 * Runs the program as a GTK application whose windows each hold one WebKit web view and are found
 * by label. Plugins, URI schemes and hooks have to be in place before build(), which registers on
 * the session bus and hands them to the web context; run() then enters the main loop, where the
 * first local command line triggers the setup hook. A page's request to a registered scheme
 * reaches its handler as a SchemeRequest, which may be answered from another thread because the
 * WebKit calls are passed to the main thread. The window methods call GTK directly and belong on
 * the main thread.
 */
#include "platform/app.hpp"

#include "platform/gobject_ptr.hpp"
#include "platform/main_thread.hpp"
#include "platform/plugins.hpp"
#include "util/environment.hpp"
#include "util/time.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>

namespace platform {

std::string window_background_css(const Rgba& colour) {
  // Thousandths of the alpha, written by hand: printf would follow the locale's decimal sign.
  const unsigned thousandths = (static_cast<unsigned>(colour.alpha) * 1000 + 127) / 255;
  // Alpha 128 gives (128000 + 127) / 255 = 502, so "0.502"; alpha 255 gives 1000, so "1.000". The
  // longest text is five characters and its end mark, which fits.
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%u.%03u", thousandths / 1000, thousandths % 1000);
  return "window { background-color: rgba(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
         std::to_string(colour.blue) + "," + fraction + "); }";
}

// ---------------------------------------------------------------- requests

struct SchemeRequest::Shared {
  WebKitURISchemeRequest* request = nullptr;
  GInputStream* body = nullptr;
  // Set by the first answer, whether respond or fail; WebKit must be given one finish call per
  // request.
  std::atomic<bool> answered{false};

  ~Shared() {
    // WebKit objects are released on the main thread; a request that was
    // never answered gets an error so the page's call does not hang.
    WebKitURISchemeRequest* r = request;
    GInputStream* b = body;
    const bool unanswered = !answered.load();
    on_main_thread([r, b, unanswered] {
      if (unanswered) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "keine Antwort"));
        webkit_uri_scheme_request_finish_error(r, error.get());
      }
      if (b != nullptr) g_object_unref(b);
      g_object_unref(r);
    });
  }
};

// Method, address and headers are copied here, so a handler can read them later without touching
// WebKit objects.
SchemeRequest::SchemeRequest(WebKitURISchemeRequest* request) : shared_(std::make_shared<Shared>()) {
  shared_->request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
  // WebKit hands over a reference to the body stream, so there is no g_object_ref as for the
  // request; it is null when the request has no body.
  shared_->body = webkit_uri_scheme_request_get_http_body(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  method_ = method != nullptr ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  uri_ = uri != nullptr ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          static_cast<decltype(headers_)*>(data)->emplace_back(name, value);
        },
        &headers_);
  }
}

SchemeRequest::~SchemeRequest() = default;

// Blocks the calling thread until the stream ends. A request without a body gives an empty vector,
// while nullopt means a failed read. The stream is used up by the first call.
std::optional<std::vector<std::uint8_t>> SchemeRequest::read_body() const {
  std::vector<std::uint8_t> body;
  if (shared_->body == nullptr) return body;
  std::uint8_t buffer[65536];
  for (;;) {
    const gssize n = g_input_stream_read(shared_->body, buffer, sizeof buffer, nullptr, nullptr);
    if (n == 0) return body;
    // A read that fails leaves the body incomplete: never hand on a part.
    if (n < 0) return std::nullopt;
    body.insert(body.end(), buffer, buffer + n);
  }
}

void SchemeRequest::fail(const std::string& reason) const {
  // The exchange lets exactly one caller through, even when fail and respond race on different
  // threads; later answers are dropped.
  if (shared_->answered.exchange(true)) return;
  // The lambda keeps its own share, so the request stays alive until the main thread has finished
  // it, even if this SchemeRequest is gone by then.
  auto shared = shared_;
  on_main_thread([shared, reason] {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, reason.c_str()));
    webkit_uri_scheme_request_finish_error(shared->request, error.get());
  });
}

void SchemeRequest::respond(unsigned status, std::vector<std::pair<std::string, std::string>> headers,
                            std::vector<std::uint8_t> body) const {
  if (shared_->answered.exchange(true)) return;
  auto shared = shared_;
  on_main_thread([shared, status, headers = std::move(headers), body = std::move(body)]() mutable {
    // Read before the move below, which takes the contents out of body.
    const gsize size = body.size();
    // The vector moves to the heap and GBytes refers to its memory without copying; the free
    // function deletes it when the last reference goes.
    auto* owned = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
      // The content type is a property of the response object, so it is set there as well as in
      // the headers; the comparison ignores ASCII case.
      if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
        webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
      }
      // Appending instead of replacing keeps several headers of the same name.
      soup_message_headers_append(soup, name.c_str(), value.c_str());
    }
    // The response takes ownership of the header object, so it is not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), soup);
    webkit_uri_scheme_request_finish_with_response(shared->request, response.get());
  });
}

// ---------------------------------------------------------------- app

App& App::instance() {
  // Never deleted, so a callback that runs late in the process's exit still finds a live object.
  static App* app = new App();
  return *app;
}

void App::add_plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

void App::register_uri_scheme(std::string scheme, SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
}

void App::set_setup(SetupHook hook) { setup_ = std::move(hook); }

void App::set_early_start(std::function<void()> hook) { early_start_ = std::move(hook); }

namespace {

// Automation drives the existing window "main" instead of getting a new view; without that window
// it gets null.
WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<App*>(data)->web_view("main");
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context().product_name.c_str());
  webkit_application_info_set_version(info, 1, 0, 17);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), app);
}

// Compares whole words, so an extension whose name merely begins with the wanted one does not
// count. A null list, which EGL gives on error, reads as empty.
bool has_word(const char* list, std::string_view word) {
  std::istringstream words(list != nullptr ? list : "");
  std::string each;
  while (words >> each) {
    if (each == word) return true;
  }
  return false;
}

// Whether every OpenGL device on offer is a software renderer (Mesa's
// llvmpipe where there is no GPU: a virtual machine, a remote or virtual X
// server). Only the device list is read; no display is opened.
bool gl_is_software_only() {
  // Each doubtful case, such as a missing extension, a missing function or no device, answers
  // false and so leaves WebKit's painting as it is.
  if (!has_word(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration")) return false;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return false;
  EGLint count = 0;
  // The first call asks for the count only; the second fills the list and sets count to the number
  // really written.
  if (!query_devices(0, nullptr, &count) || count <= 0) return false;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!query_devices(count, devices.data(), &count) || count <= 0) return false;
  for (EGLint i = 0; i < count; ++i) {
    // One device without the software mark decides: llvmpipe next to a real GPU gives false.
    if (!has_word(query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS), "EGL_MESA_device_software")) {
      return false;
    }
  }
  return true;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<std::pair<std::string, SchemeHandler>*>(data);
  entry->second(App::instance(), SchemeRequest(request));
}

}  // namespace

// Gives an error text on failure. Nullopt means either ready or that another instance already
// runs; in the second case web_context_ stays unset and run() passes the arguments on.
std::optional<std::string> App::build(web::AppContext context) {
  context_ = std::move(context);
  // Without a GPU, the web process's "GPU" painting runs on an emulated GPU:
  // slower than painting on the CPU, and every painting thread holds a GL
  // context and glyph caches of its own. Compositing stays on the GL path
  // either way; a value the user set wins. Set while no other thread can
  // read the environment; the web process inherits it.
  if (gl_is_software_only()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) return "keine Anzeige verfuegbar";
  util::time_mark("display opened");

  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // Without the SingleInstance plugin each start is an application of its own, so the plugin has
  // to be added before this point.
  if (plugin<SingleInstance>() == nullptr) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  gtk_ = gtk_application_new(context_.identifier.c_str(), flags);
  if (gtk_ == nullptr) return "Anwendung nicht angelegt";
  g_signal_connect(gtk_, "command-line", G_CALLBACK(on_command_line), this);

  // The bus registration comes first: a later start only hands its arguments
  // to the running instance, and needs no web context (whose graphics set-up
  // alone takes longer than the whole hand-over).
  GError* raw = nullptr;
  const gboolean registered = g_application_register(G_APPLICATION(gtk_), nullptr, &raw);
  GErrorPtr error(raw);
  if (!registered) return std::string("Anmeldung am Sitzungsbus: ") + (error ? error->message : "");
  util::time_mark("registered");
  // Leaves before early_start_, so that hook runs only in the instance that stays.
  if (g_application_get_is_remote(G_APPLICATION(gtk_))) return std::nullopt;
  if (early_start_) early_start_();

  web_context_ = webkit_web_context_get_default();
  util::time_mark("web context");
  // The page comes from memory and never navigates back and forth through
  // web sites: no page cache and small memory caches are enough.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  automation_ = util::test_automation();
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  // Plugins see the context before the schemes are registered and before this class creates a
  // view.
  for (auto& plugin : plugins_) plugin->attach(*this, web_context_);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (auto& entry : schemes_) {
    webkit_security_manager_register_uri_scheme_as_secure(security, entry.first.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, entry.first.c_str());
    // WebKit keeps the address of the entry as callback data, so schemes_ must not grow or move
    // its entries after this.
    webkit_web_context_register_uri_scheme(web_context_, entry.first.c_str(), on_scheme_request, &entry, nullptr);
  }
  return std::nullopt;
}

int App::on_command_line(GtkApplication*, void* command_line, App* self) {
  auto* line = static_cast<GApplicationCommandLine*>(command_line);
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(line, &argc));
  std::vector<std::string> args(argv.get(), argv.get() + argc);
  util::time_mark(g_application_command_line_get_is_remote(line) ? "second start received" : "command line");
  // A command line from a later start: its arguments go to the plugin, and the 0 becomes that
  // other process's exit status.
  if (g_application_command_line_get_is_remote(line)) {
    const char* cwd = g_application_command_line_get_cwd(line);
    if (auto* single = self->plugin<SingleInstance>()) {
      single->hand_over(*self, std::move(args), cwd != nullptr ? cwd : "");
    }
    return 0;
  }
  if (!self->set_up_) {
    // Set before the hook runs, so a command line arriving during setup cannot start it a second
    // time.
    self->set_up_ = true;
    self->args_ = std::move(args);
    if (self->setup_) {
      // The hook returns a text on failure; the process then ends here without entering normal
      // operation.
      if (auto failure = self->setup_(*self)) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        std::abort();
      }
    }
  }
  return 0;
}

int App::run(int argc, char** argv) {
  const int status = g_application_run(G_APPLICATION(gtk_), argc, argv);
  // A code given to quit() wins unless it is 0: quit(3) gives 3, quit(0) gives the status of the
  // main loop.
  return exit_code_ != 0 ? exit_code_ : status;
}

void App::quit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(gtk_));
}

// ---------------------------------------------------------------- windows

bool App::create_window(const WindowOptions& options) {
  // A label names one window at a time; a second request with it changes nothing.
  if (windows_.count(options.label) != 0) return false;
  WebKitWebView* view = nullptr;
  // A related view shares the web process of the view it belongs to. The plugins' prepare_view is
  // not called for it.
  if (options.related_view != nullptr) {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", options.related_view,
                                        "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  } else {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (auto& plugin : plugins_) plugin->prepare_view(*this, content);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                        content, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    // The view holds its own reference to the content manager.
    g_object_unref(content);
  }
  if (view == nullptr) return false;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // No page of the program draws with WebGL or plays through Web Audio;
  // neither is set up in the web process then.
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  if (!options.hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  // The window belongs to the application, which keeps the main loop running while it has windows.
  GtkWidget* window = gtk_application_window_new(gtk_);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // The colour is set twice: on the view for the time before the page paints, and as CSS on the
  // window around it. GdkRGBA wants parts from 0 to 1, hence the division by 255.
  if (options.background) {
    const Rgba& c = *options.background;
    const GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
    const std::string css = window_background_css(c);
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    if (gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr)) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
  }
  if (!context_.window_icon_png.empty()) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (gdk_pixbuf_loader_write(loader.get(), context_.window_icon_png.data(), context_.window_icon_png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      // The picture belongs to the loader and is complete only after the close; the window takes
      // its own reference.
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
      }
    }
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Showing a window does not show its children, so the view is shown by itself.
  gtk_widget_show(GTK_WIDGET(view));
  windows_[options.label] = {window, view};
  // The map holds plain pointers without references, so the entry has to go when the window is
  // destroyed, or a lookup would give a dead widget. The signal brings just the widget, so the
  // entry is searched by pointer.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto* self = static_cast<App*>(data);
                     for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
                       if (it->second.first == w) {
                         self->windows_.erase(it);
                         break;
                       }
                     }
                   }),
                   this);
  // A page or the automation session that closes its web view closes the
  // window, as a browser does.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  // The first frame any window draws ends the start-up's time marks.
  static bool painted = false;
  // The flag is shared by all windows: several may connect before the first paint, but one of them
  // sets the mark. Returning FALSE lets the drawing go on.
  if (!painted) {
    g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, void*, gpointer) -> gboolean {
                             if (!painted) util::time_mark("first paint");
                             painted = true;
                             return FALSE;
                           }),
                           nullptr);
  }
  // For a related view options.url is not used; its content comes from the page that opened it.
  if (options.related_view == nullptr) webkit_web_view_load_uri(view, options.url.c_str());
  if (options.visible) gtk_widget_show(window);
  return true;
}

WebKitWebView* App::web_view(const std::string& label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.second;
}

GtkWidget* App::window(const std::string& label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.first;
}

// Gives copies of the labels, so a caller can close windows while going through the list.
std::vector<std::string> App::window_labels() const {
  std::vector<std::string> labels;
  labels.reserve(windows_.size());
  for (const auto& entry : windows_) labels.push_back(entry.first);
  return labels;
}

// An unknown label is ignored, as in the three methods below.
void App::show_window(const std::string& label) {
  if (GtkWidget* w = window(label)) gtk_widget_show(w);
}

// Hiding keeps the window's entry and its page, so show_window brings back the same view.
void App::hide_window(const std::string& label) {
  if (GtkWidget* w = window(label)) gtk_widget_hide(w);
}

void App::focus_window(const std::string& label) {
  if (GtkWidget* w = window(label)) {
    // Covers a hidden and a minimised window in turn, then raises it and asks for the focus.
    gtk_widget_show(w);
    gtk_window_deiconify(GTK_WINDOW(w));
    gtk_window_present(GTK_WINDOW(w));
  }
}

void App::eval_script(const std::string& label, const std::string& script) {
  if (WebKitWebView* view = web_view(label)) {
    // The length -1 means the script is read up to its zero byte. There is no callback, so its
    // result and any script error are dropped.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace platform
