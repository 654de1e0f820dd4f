/*
 * Forwards two shell operations to the "main" window, running both through
 * platform::on_main_thread.
 */
#include "lib/desktop_shell.hpp"

#include "platform/app.hpp"
#include "platform/main_thread.hpp"

namespace lib {

void DesktopShell::emit_app_events() {
  // Captures the app, not this, so the task does not depend on the shell object.
  platform::App& app = app_;
  platform::on_main_thread([&app] { app.eval_script("main", "window.dispatchEvent(new Event('qm:app-events'))"); });
}

void DesktopShell::clear_browsing_data() {
  platform::App& app = app_;
  platform::on_main_thread([&app] { app.clear_browsing_data("main"); });
}

}  // namespace lib
