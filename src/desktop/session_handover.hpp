#pragma once
// The desktop's part of taking over the session that the server's sign-in
// pages left in a web view: reading and deleting the web view's cookies for
// the server, and the return to the mail view. What happens with the session
// itself is api/session_handover's.

#include <memory>
#include <string>

#include "api/state.hpp"

namespace platform {
class App;
}

namespace desktop {

// Runs on a thread of its own (never the main thread): reads the cookies
// that the window's web view holds for the current server, hands them to the
// gateway and deletes them from the web view, registers the device, then
// brings the window to the app's "/mail". A window that is gone ends it at
// once; cookies that cannot be read skip the take-over but not the rest.
void startup_session_handover(platform::App& app, std::shared_ptr<api::State> state, const std::string& label);

}  // namespace desktop
