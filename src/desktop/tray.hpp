#pragma once
// The tray icon and its menu ("Quelmar Mail öffnen", "Neue Mail",
// "Beenden") through Ayatana AppIndicator, loaded at run time: without the
// library or a tray area the program runs on without a tray.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "api/state.hpp"

namespace platform {
class App;
}

namespace desktop {

// What the menu entries do, by entry id.
struct TrayActions {
  std::function<void()> open;     // "open"
  std::function<void()> compose;  // "compose"
  std::function<void()> quit;     // "quit"
};

struct TrayParts;

// A tray icon with its menu. Main thread only.
class Tray {
 public:
  explicit Tray(std::unique_ptr<TrayParts> parts);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  const std::string& id() const;
  void set_tooltip(const std::string& text);
  // What the desktop shows as the icon's text now.
  std::string tooltip() const;

 private:
  std::unique_ptr<TrayParts> parts_;
};

// Creates the tray icon "main" with the menu; the icon is the PNG when one
// is given. False when the library or the tray cannot be had.
bool build_tray_with(TrayActions actions, std::span<const unsigned char> icon_png);

// Builds the program's tray: "open" shows the main window, "compose" queues
// an empty compose request for the page and shows the window, "quit" ends
// the program with exit code 0. Main thread, during the setup step.
bool build_tray(platform::App& app, const std::shared_ptr<api::State>& state);

// The tray icon with the id, or none (main thread).
Tray* find_tray(std::string_view id);

// Runs a menu entry's action by its id; unknown ids do nothing.
void on_menu_event(const TrayActions& actions, std::string_view id);

}  // namespace desktop
