#pragma once
// Desktop notifications over the session bus (org.freedesktop.Notifications),
// each waited for on a thread of its own, and the page events their answers
// become.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/notice.hpp"
#include "api/state.hpp"

namespace platform {
class App;
}

namespace desktop {

// Called with the notice's id and the action ("open", "reply", "archive")
// when the user answers a notification; may run on any thread.
using NotificationAction = std::function<void(const std::string& id, const std::string& action)>;

// Starts a detached thread that shows the notice and waits for its first
// answer; returns at once. Nothing is reported: a notice that cannot be shown
// ends its thread.
void show_notice(api::Notice notice, std::shared_ptr<const NotificationAction> on_action);

// The same on the calling thread, blocking until the notification is
// answered or closed, or cannot be shown.
void run_notice(const api::Notice& notice, const NotificationAction& on_action);

// "default" → "open", "reply" → "reply", "archive" → "archive"; any other
// key is no action.
std::optional<std::string> notice_action(std::string_view key);

// Queues the event {"kind":"notification","id":…,"action":…} for the page
// and, unless the action is "archive", brings the main window to the front.
NotificationAction notification_action(platform::App& app, std::weak_ptr<api::State> state);

}  // namespace desktop
