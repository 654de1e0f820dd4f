/*
 * Shows a notice through the session bus and turns the user's answer into a page event. Each
 * notice blocks one thread, which runs a private main context: it finds the service's owner,
 * subscribes to its signals, sends the notification and then iterates the context until a signal
 * with its id arrives. The signal callback only queues answers; the waiting loop judges them, and
 * the action callback runs after the bus objects are released. A failure along the way ends the
 * notice silently.
 */
#include "desktop/notifications.hpp"

#include <gio/gio.h>

#include <vector>

#include "desktop/run.hpp"
#include "platform/gobject_ptr.hpp"
#include "runtime/runtime.hpp"
#include "util/handle.hpp"

namespace desktop {
namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";

using VariantPtr = util::Owned<GVariant, g_variant_unref>;

// Makes the context the thread's default for as long as it lives, so that
// the signal subscriptions made meanwhile are delivered there.
class ThreadDefault {
 public:
  // Push and pop must pair up on the same thread, so the object lives in one scope and cannot be
  // copied.
  explicit ThreadDefault(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* context_;
};

// One signal of the notification service, as received.
struct Answer {
  guint32 id = 0;
  bool closed = false;
  std::string key;  // the action key of ActionInvoked
};

// Collects the signals of every notification, as the id of our own is unknown until Notify has
// replied. Only the thread that iterates the context touches it, so it needs no lock.
struct Waiter {
  std::vector<Answer> answers;
};

// Holds a signal subscription for one scope. The connection is borrowed and the data pointer goes
// to the callback unchanged, so both must outlive this object.
class Subscription {
 public:
  Subscription(GDBusConnection* bus, const char* sender, const char* member, GDBusSignalCallback callback,
               gpointer data)
      : bus_(bus),
        id_(g_dbus_connection_signal_subscribe(bus, sender, service, member, object_path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, callback, data, nullptr)) {}
  ~Subscription() { g_dbus_connection_signal_unsubscribe(bus_, id_); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  GDBusConnection* bus_;
  guint id_;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* parameters,
               gpointer data) {
  auto* waiter = static_cast<Waiter*>(data);
  Answer answer;
  // The type is checked first because g_variant_get requires a value that matches its format
  // string. The "&s" format only lends the key from the parameters, hence the copy into the
  // answer.
  if (g_strcmp0(name, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &answer.id, &key);
    answer.key = key;
  } else if (g_strcmp0(name, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &answer.id, &reason);
    answer.closed = true;
  } else {
    return;
  }
  waiter->answers.push_back(std::move(answer));
}

// The unique name that owns the notification service now; signals are taken
// only from it, so no other client of the bus can answer in its name.
std::optional<std::string> service_owner(GDBusConnection* bus) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", service),
                                               G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
  platform::GErrorPtr error(raw);
  // When nobody owns the name the bus replies with an error, and the caller gives the notice up.
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return std::string(owner);
}

// Builds the argument tuple of Notify. The result is a floating reference that the D-Bus call
// takes over, so the caller must not free it. The texts must have passed utf8_notice, since
// GVariant strings have to be valid UTF-8.
GVariant* notify_arguments(const api::Notice& notice) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions are a flat list of key and label in turn: "default" is the key that comes back in
  // ActionInvoked, "open" merely its label.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "open");
  if (notice.actions) {
    g_variant_builder_add(&actions, "s", "reply");
    g_variant_builder_add(&actions, "s", notice.reply_label.c_str());
    g_variant_builder_add(&actions, "s", "archive");
    g_variant_builder_add(&actions, "s", notice.archive_label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The 0 asks for a new notification instead of replacing an existing one, and the -1 leaves the
  // display time to the service. The builders are used up here.
  return g_variant_new("(susssasa{sv}i)", "Quelmar Mail", guint32{0}, "", notice.title.c_str(), notice.body.c_str(),
                       &actions, &hints, gint32{-1});
}

// Texts on the bus must be UTF-8; the page's texts always are, as they came
// as JSON strings.
bool utf8_notice(const api::Notice& n) {
  for (const std::string* text : {&n.id, &n.title, &n.body, &n.reply_label, &n.archive_label}) {
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) return false;
    // The texts are passed on as C strings, which would end at an embedded NUL.
    if (text->find('\0') != std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> notice_action(std::string_view key) {
  if (key == "default") return "open";
  if (key == "reply" || key == "archive") return std::string(key);
  // An unknown key still ends the wait in run_notice, but the action callback is not called.
  return std::nullopt;
}

void run_notice(const api::Notice& notice, const NotificationAction& on_action) {
  if (!utf8_notice(notice)) return;
  util::Owned<GMainContext, g_main_context_unref> context(g_main_context_new());
  std::optional<std::string> action;
  {
    // Must come before the subscriptions: GDBus delivers signals to the context that was the
    // thread's default when they were made.
    ThreadDefault thread_default(context.get());
    GError* raw = nullptr;
    platform::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    platform::GErrorPtr bus_error(raw);
    if (!bus) return;
    const std::optional<std::string> owner = service_owner(bus.get());
    if (!owner) return;

    // Subscribed before the notification exists, so that no answer is lost.
    Waiter waiter;
    // The waiter is declared before both subscriptions and is therefore destroyed after them, so
    // the callback's pointer stays valid while they exist.
    Subscription invoked(bus.get(), owner->c_str(), "ActionInvoked", on_signal, &waiter);
    Subscription closed(bus.get(), owner->c_str(), "NotificationClosed", on_signal, &waiter);

    raw = nullptr;
    // Addressed to the unique name, so the notification is made by the same client whose signals
    // are subscribed to.
    VariantPtr reply(g_dbus_connection_call_sync(bus.get(), owner->c_str(), object_path, service, "Notify",
                                                 notify_arguments(notice), G_VARIANT_TYPE("(u)"),
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    platform::GErrorPtr call_error(raw);
    if (reply) {
      guint32 id = 0;
      g_variant_get(reply.get(), "(u)", &id);
      bool answered = false;
      std::size_t seen = 0;
      // The queue is read before blocking, since an answer may already be there. With id 7 and the
      // queued answers 3 closed, 7 "reply", the first is skipped and the second sets the action.
      // The first match decides: a close that follows an action is not looked at, and a close
      // alone leaves no action.
      while (!answered) {
        for (; seen < waiter.answers.size() && !answered; ++seen) {
          const Answer& answer = waiter.answers[seen];
          if (answer.id != id) continue;
          answered = true;
          if (!answer.closed) action = notice_action(answer.key);
        }
        if (!answered) g_main_context_iteration(context.get(), TRUE);
      }
    }
  }
  if (action) on_action(notice.id, *action);
}

// The thread owns the notice and shares the callback, so the caller may drop both at once. The
// callback pointer must not be null.
void show_notice(api::Notice notice, std::shared_ptr<const NotificationAction> on_action) {
  // Without a thread for it the notice is not shown.
  runtime::spawn_blocking(
      [notice = std::move(notice), on_action = std::move(on_action)] { run_notice(notice, *on_action); });
}

// The app is captured by reference and must outlive the callback. The state is held weakly, so a
// notification left open does not keep it alive; once it is gone the event is dropped, but the
// window is still brought forward.
NotificationAction notification_action(platform::App& app, std::weak_ptr<api::State> weak_state) {
  return [&app, weak_state](const std::string& id, const std::string& action) {
    if (std::shared_ptr<api::State> state = weak_state.lock()) {
      api::push_event(*state, {{"action", action}, {"id", id}, {"kind", "notification"}});
    }
    if (action != "archive") focus_main_window(app);
  };
}

}  // namespace desktop
