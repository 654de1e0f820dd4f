/*
 * Puts an icon with a menu into the desktop's tray area, through AppIndicator functions looked up
 * at run time. build_tray turns the app and the shared state into three actions, and
 * build_tray_with puts the GTK menu and the indicator around them. A click travels from the item's
 * "activate" signal through on_menu_event to the action with the same id. Finished trays stay in a
 * process-wide list that has no lock, so building and finding them belongs on the main thread.
 */
#include "desktop/tray.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "handoff/mailto.hpp"
#include "desktop/run.hpp"
#include "platform/app.hpp"
#include "platform/main_thread.hpp"
#include "util/shared_library.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// The few AppIndicator functions used, resolved from the library.
struct IndicatorApi {
  using New = GObject* (*)(const gchar* id, const gchar* icon_name, int category);
  using SetStatus = void (*)(GObject*, int status);
  using SetMenu = void (*)(GObject*, GtkMenu*);
  using SetText = void (*)(GObject*, const gchar*);
  using SetIcon = void (*)(GObject*, const gchar* name, const gchar* description);

  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_title = nullptr;
  SetText set_icon_theme_path = nullptr;
  SetIcon set_icon_full = nullptr;
};

// The library's header is not included, so its enum values are written out as the plain ints the
// function pointers take.
constexpr int category_communications = 1;
constexpr int status_active = 1;

// Loads the library once; nothing when neither variant is installed.
const IndicatorApi* indicator_api() {
  // The result is kept either way: after a failed search, a library installed later is noticed
  // only by the next start of the program.
  static const IndicatorApi* loaded = []() -> const IndicatorApi* {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      util::SharedLibrary library(name);
      if (library.handle() == nullptr) continue;
      auto api = std::make_unique<IndicatorApi>();
      // All six functions or none: a library that lacks one is passed over and the next name is
      // tried, so users of the table need no null checks.
      if (library.resolve("app_indicator_new", api->create) &&
          library.resolve("app_indicator_set_status", api->set_status) &&
          library.resolve("app_indicator_set_menu", api->set_menu) &&
          library.resolve("app_indicator_set_title", api->set_title) &&
          library.resolve("app_indicator_set_icon_theme_path", api->set_icon_theme_path) &&
          library.resolve("app_indicator_set_icon_full", api->set_icon_full)) {
        // The table's pointers lead into the library, which must stay loaded after `library` goes
        // out of scope.
        library.keep();
        return api.release();
      }
    }
    return nullptr;
  }();
  return loaded;
}

// The trays of the process by id; lives as long as the process.
std::vector<std::unique_ptr<Tray>>& trays() {
  // Allocated and not freed, so no tray is torn down by static destructors at process exit.
  static auto* all = new std::vector<std::unique_ptr<Tray>>();
  return *all;
}

struct MenuEntry {
  const char* id;
  const char* label;
};
// In the order shown in the menu; the ids must match those on_menu_event knows.
constexpr MenuEntry menu_entries[] = {
    {"open", "Quelmar Mail öffnen"},
    {"compose", "Neue Mail"},
    {"quit", "Beenden"},
};

// The icon as a file the indicator can name: the PNG written to the user's
// runtime (else cache) folder.
std::optional<fs::path> icon_file(std::span<const unsigned char> png) {
  if (png.empty()) return std::nullopt;
  std::error_code error;
  const fs::path folder = fs::path(g_get_user_runtime_dir()) / "quelmar-mail" / "tray";
  fs::create_directories(folder, error);
  if (error) return std::nullopt;
  // The name without ".png" is the icon name build_tray_with gives the indicator; change both
  // together.
  const fs::path file = folder / "quelmar-mail-tray.png";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Flushed before the test, so that a failure to write buffered bytes, such as on a full disk,
  // shows in the stream's state.
  out.flush();
  if (!out) return std::nullopt;
  return file;
}

}  // namespace

// The menu's signal handlers hold this object's address, so it must stay where it was allocated;
// only the unique_ptr to it is passed on.
struct TrayParts {
  std::string id;
  std::string tooltip;
  TrayActions actions;
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  const IndicatorApi* api = nullptr;

  // Drops the one reference held on each object; the indicator is still null when its creation
  // failed after the menu was made.
  ~TrayParts() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
  }
};

Tray::Tray(std::unique_ptr<TrayParts> parts) : parts_(std::move(parts)) {}
// Defaulted here because deleting TrayParts needs its full definition, which the header does not
// have.
Tray::~Tray() = default;

const std::string& Tray::id() const { return parts_->id; }

void Tray::set_tooltip(const std::string& text) {
  parts_->tooltip = text;
  // The indicator has no tooltip of its own; its title is the text the tray
  // area shows for it.
  parts_->api->set_title(parts_->indicator, text.c_str());
}

std::string Tray::tooltip() const { return parts_->tooltip; }

// Chooses a pointer to the action, so nothing is copied: "compose" gives &actions.compose, an id
// such as "help" gives null. An action left empty does nothing either.
void on_menu_event(const TrayActions& actions, std::string_view id) {
  const std::function<void()>* action = id == "open"      ? &actions.open
                                        : id == "compose" ? &actions.compose
                                        : id == "quit"    ? &actions.quit
                                                          : nullptr;
  if (action != nullptr && *action) (*action)();
}

bool build_tray_with(TrayActions actions, std::span<const unsigned char> icon_png) {
  const IndicatorApi* api = indicator_api();
  if (api == nullptr || find_tray("main") != nullptr) return false;
  auto parts = std::make_unique<TrayParts>();
  parts->id = "main";
  parts->api = api;
  parts->actions = std::move(actions);

  parts->menu = gtk_menu_new();
  // A new menu comes with a floating reference; sinking it makes it the one ~TrayParts releases.
  g_object_ref_sink(parts->menu);
  for (const MenuEntry& entry : menu_entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label);
    // Stores the pointer, not a copy of the text, which works because the ids are string literals.
    g_object_set_data(G_OBJECT(item), "quelmar-menu-id", const_cast<char*>(entry.id));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                       const auto* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "quelmar-menu-id"));
                       on_menu_event(static_cast<TrayParts*>(data)->actions, id != nullptr ? id : "");
                     }),
                     parts.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), item);
    gtk_widget_show(item);
  }

  const std::optional<fs::path> icon = icon_file(icon_png);
  // Without a written file the indicator gets the plain name "quelmar-mail", to be found in the
  // desktop's icon theme.
  parts->indicator = api->create("quelmar-mail", icon ? "quelmar-mail-tray" : "quelmar-mail", category_communications);
  if (parts->indicator == nullptr) return false;
  if (icon) {
    api->set_icon_theme_path(parts->indicator, icon->parent_path().c_str());
    api->set_icon_full(parts->indicator, "quelmar-mail-tray", "Quelmar Mail");
  }
  api->set_menu(parts->indicator, GTK_MENU(parts->menu));
  // A new indicator is passive and stays hidden; it is made active only once its icon and menu are
  // in place.
  api->set_status(parts->indicator, status_active);
  auto tray = std::make_unique<Tray>(std::move(parts));
  tray->set_tooltip("Quelmar Mail");
  trays().push_back(std::move(tray));
  return true;
}

bool build_tray(platform::App& app, const std::shared_ptr<api::State>& state) {
  // The tray stays in the list until the process ends, so a shared pointer in its action would
  // keep the state alive as long.
  std::weak_ptr<api::State> weak_state = state;
  TrayActions actions{
      [&app] { focus_main_window(app); },
      [&app, weak_state] {
        // Once the state is gone no request is queued, but the window still comes forward.
        if (std::shared_ptr<api::State> shared = weak_state.lock()) api::push_event(*shared, handoff::empty_compose());
        focus_main_window(app);
      },
      [&app] { app.quit(0); },
  };
  return build_tray_with(std::move(actions), app.context().window_icon_png);
}

Tray* find_tray(std::string_view id) {
  for (const auto& tray : trays()) {
    // Each Tray has its own allocation, so a returned pointer stays good when the list grows.
    if (tray->id() == id) return tray.get();
  }
  return nullptr;
}

}  // namespace desktop
