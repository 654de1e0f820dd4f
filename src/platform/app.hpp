#pragma once
// The program's small desktop application layer on GTK 3 and WebKitGTK 4.1:
// an application builder with plugins, the private URI scheme with an
// asynchronous responder, a setup hook that runs once the event loop is
// ready, web-view windows addressed by label, and the event loop.
#include "web/native/app_context.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace platform {

class App;

// A plugin is attached in registration order while the application is built.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once the web context exists, before any web view.
  virtual void attach(App& app, WebKitWebContext* context) = 0;
  // Called for the content manager of every new web view.
  virtual void prepare_view(App& /*app*/, WebKitUserContentManager* /*content*/) {}
};

// One request of the web view on the private scheme. Copyable; the responder
// part answers exactly once, from any thread.
class SchemeRequest {
 public:
  explicit SchemeRequest(WebKitURISchemeRequest* request);
  SchemeRequest(const SchemeRequest&) = default;
  SchemeRequest& operator=(const SchemeRequest&) = default;
  ~SchemeRequest();

  const std::string& method() const { return method_; }
  const std::string& uri() const { return uri_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  // Reads the whole request body (blocking; call off the main thread);
  // nothing when the read fails before its end.
  std::optional<std::vector<std::uint8_t>> read_body() const;
  // Ends the request with a failure instead of a response (the page's call
  // fails as a network error). Ignored after an answer.
  void fail(const std::string& reason) const;
  // Hands the response to the web view on the main thread. Later calls are
  // ignored.
  void respond(unsigned status, std::vector<std::pair<std::string, std::string>> headers,
               std::vector<std::uint8_t> body) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::string method_;
  std::string uri_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

using SchemeHandler = std::function<void(App&, SchemeRequest)>;
// Returns the failure text when the setup cannot complete.
using SetupHook = std::function<std::optional<std::string>(App&)>;

struct Rgba {
  std::uint8_t red = 255, green = 255, blue = 255, alpha = 255;
};

// The window's style sheet for the colour: "window { background-color:
// rgba(r,g,b,a); }" with the alpha as a decimal fraction with a point, in
// any locale (GTK's parser takes no decimal comma).
std::string window_background_css(const Rgba& colour);

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 1200;
  int height = 800;
  bool visible = false;
  int min_width = 0;
  int min_height = 0;
  // Of the window and of its web view.
  std::optional<Rgba> background;
  // False: the web view never uses GPU acceleration.
  bool hardware_acceleration = true;
  // A web view that asked for this window (window.open): the new view is
  // related to it (same web process, settings and content manager) and the
  // web engine loads the requested page into it; `url` is not loaded.
  WebKitWebView* related_view = nullptr;
};

class App {
 public:
  // The one application of the process.
  static App& instance();

  void add_plugin(std::unique_ptr<Plugin> plugin);
  void register_uri_scheme(std::string scheme, SchemeHandler handler);
  void set_setup(SetupHook hook);
  // Work of the first instance that needs neither the display nor the web
  // context: started right after the bus registration showed that no other
  // instance runs, before the web context is built, so both proceed side by
  // side. A later start never runs it.
  void set_early_start(std::function<void()> hook);

  // Builds the application from the context and registers it on the
  // session bus; the failure description when the desktop cannot be reached.
  // In a later start (another instance runs) it builds no web context:
  // run() then only hands the arguments over.
  std::optional<std::string> build(web::AppContext context);
  // Runs the event loop; gives its exit code.
  int run(int argc, char** argv);
  // Ends the event loop with the exit code (main thread).
  void quit(int code);

  const web::AppContext& context() const { return context_; }
  // The launch arguments of this process (first the program path).
  const std::vector<std::string>& args() const { return args_; }
  template <typename T>
  T* plugin() const {
    for (const auto& p : plugins_) {
      if (auto* typed = dynamic_cast<T*>(p.get())) return typed;
    }
    return nullptr;
  }

  // Web-view windows (main thread only).
  bool create_window(const WindowOptions& options);
  WebKitWebView* web_view(const std::string& label) const;
  GtkWidget* window(const std::string& label) const;
  // The labels of all web-view windows, in label order.
  std::vector<std::string> window_labels() const;
  void show_window(const std::string& label);
  void hide_window(const std::string& label);
  void focus_window(const std::string& label);
  void eval_script(const std::string& label, const std::string& script);
  bool automation_allowed() const { return automation_; }
  WebKitWebContext* web_context() const { return web_context_; }

 private:
  App() = default;
  static int on_command_line(GtkApplication* gtk, void* command_line, App* self);

  GtkApplication* gtk_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  web::AppContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  SetupHook setup_;
  std::function<void()> early_start_;
  std::vector<std::string> args_;
  std::map<std::string, std::pair<GtkWidget*, WebKitWebView*>> windows_;
  bool set_up_ = false;
  bool automation_ = false;
  int exit_code_ = 0;
};

}  // namespace platform
