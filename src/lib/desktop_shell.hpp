#pragma once
// The desktop side of Shell. So far it signals the page and clears browsing
// data; every other operation still answers as the placeholder does, until
// notifications, badge, autostart, default mail program, updates, links and
// titles are built.

#include "api/shell.hpp"

namespace platform {
class App;
}

namespace lib {

class DesktopShell : public api::NoShell {
 public:
  explicit DesktopShell(platform::App& app) : app_(app) {}

  // Runs window.dispatchEvent(new Event('qm:app-events')) in the main window.
  void emit_app_events() override;
  void clear_browsing_data() override;

 private:
  platform::App& app_;
};

}  // namespace lib
