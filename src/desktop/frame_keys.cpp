#include "desktop/frame_keys.hpp"

#include "api/state.hpp"
#include "desktop/setup.hpp"
#include "platform/app.hpp"
#include "platform/gobject_ptr.hpp"

#include <gdk/gdkkeysyms.h>
#include <webkit2/webkit2.h>

#include <array>
#include <utility>

namespace desktop {
namespace {

struct NamedKey {
  unsigned keyval;
  const char* name;
};

constexpr std::array<NamedKey, 21> named_keys{{
    {GDK_KEY_Delete, "Delete"},  {GDK_KEY_KP_Delete, "Delete"}, {GDK_KEY_BackSpace, "Backspace"},
    {GDK_KEY_Insert, "Insert"},  {GDK_KEY_KP_Insert, "Insert"}, {GDK_KEY_Up, "ArrowUp"},
    {GDK_KEY_KP_Up, "ArrowUp"},  {GDK_KEY_Down, "ArrowDown"},   {GDK_KEY_KP_Down, "ArrowDown"},
    {GDK_KEY_Left, "ArrowLeft"}, {GDK_KEY_Right, "ArrowRight"}, {GDK_KEY_Escape, "Escape"},
    {GDK_KEY_Return, "Enter"},   {GDK_KEY_KP_Enter, "Enter"},   {GDK_KEY_Home, "Home"},
    {GDK_KEY_End, "End"},        {GDK_KEY_Page_Up, "PageUp"},   {GDK_KEY_Page_Down, "PageDown"},
    {GDK_KEY_Tab, "Tab"},        {GDK_KEY_ISO_Left_Tab, "Tab"}, {GDK_KEY_space, " "},
}};

// Answers whether the focus of the window's page rests on a mail's frame:
// the top document's focused element is the frame while focus is inside it.
// It runs in a script world of its own, beside the page's scripts.
constexpr const char* focus_script =
    "(() => { const e = document.activeElement; return !!e && e.localName === 'iframe' && "
    "e.hasAttribute('data-mail-frame'); })()";
constexpr const char* keys_world = "quelmar-keys";

struct PendingKey {
  nlohmann::json event;
};

void on_focus_answer(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PendingKey> pending(static_cast<PendingKey*>(data));
  GError* raw_error = nullptr;
  const platform::GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  const platform::GErrorPtr error(raw_error);
  if (!value || !jsc_value_is_boolean(value.get()) || !jsc_value_to_boolean(value.get())) return;
  if (const std::shared_ptr<api::State> state = shared_state()) api::push_event(*state, std::move(pending->event));
}

// Runs after the web engine's own handling, and only for a key it left
// unused: a key the page or the frame used (typing, scrolling) never gets here.
gboolean on_unused_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  const std::optional<std::string> key = dom_key_of(event->keyval);
  if (!key) return FALSE;
  auto pending = std::make_unique<PendingKey>();
  pending->event = {{"kind", "key"},
                    {"key", *key},
                    {"ctrlKey", (event->state & GDK_CONTROL_MASK) != 0},
                    {"shiftKey", (event->state & GDK_SHIFT_MASK) != 0},
                    {"altKey", (event->state & GDK_MOD1_MASK) != 0},
                    {"metaKey", (event->state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0}};
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget), focus_script, -1, keys_world, nullptr, nullptr,
                                      on_focus_answer, pending.release());
  return FALSE;
}

}  // namespace

std::optional<std::string> dom_key_of(unsigned keyval) {
  for (const NamedKey& named : named_keys) {
    if (named.keyval == keyval) return std::string(named.name);
  }
  const gunichar character = gdk_keyval_to_unicode(keyval);
  if (character == 0 || g_unichar_iscntrl(character)) return std::nullopt;
  std::array<gchar, 8> utf8{};
  const gint length = g_unichar_to_utf8(character, utf8.data());
  return std::string(utf8.data(), static_cast<std::size_t>(length));
}

void attach_frame_keys(platform::App& app, const std::string& label) {
  WebKitWebView* view = app.web_view(label);
  if (view == nullptr) return;
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_unused_key), nullptr);
}

}  // namespace desktop
