/*
 * Hands closures to GLib's default main context: each function is moved to the heap, run once
 * through a shared callback and deleted by GLib's destroy notification.
 */
#include "platform/main_thread.hpp"

#include <glib.h>

namespace platform {
namespace {

gboolean run_once(gpointer data) {
  auto* function = static_cast<std::function<void()>*>(data);
  (*function)();
  // Without this result a timeout or idle source would fire again and repeat the function.
  return G_SOURCE_REMOVE;
}

// Also frees a function whose source is removed before it ran.
void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void on_main_thread(std::function<void()> function) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(function)),
                             destroy);
}

void when_idle(std::function<void()> function) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new std::function<void()>(std::move(function)), destroy);
}

void after(unsigned milliseconds, std::function<void()> function) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, run_once, new std::function<void()>(std::move(function)),
                     destroy);
}

}  // namespace platform
