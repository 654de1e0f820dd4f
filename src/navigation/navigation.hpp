#pragma once
// The navigation decision of the program's web views: keep the page on the
// app origin, let the server's sign-in pages load, hand the way back from the
// server to the app, and send everything else to the system browser. Pure:
// the caller supplies the state it reads and carries out the steps.

#include <functional>
#include <string>
#include <string_view>

#include "server/url.hpp"

namespace navigation {

struct NavigationContext {
  std::string label;           // "main" or the label of a message window
  server::Url server;          // the gateway's active server
  bool server_chosen = false;  // false while only the built-in default is held
  bool device_revoked = false;
  // Read and cleared in one step; asked only when the decision needs them.
  std::function<bool()> take_start_server_choice;
  std::function<bool()> take_start_mail;
};

enum class NavigationStep {
  none,           // nothing more to do
  open_external,  // hand `url` to the external link opener
  navigate,       // load `url` in the window (app URL or server page)
  login_page,     // load `url` (a server page) after adding the sign-in query
  hand_over,      // start the session hand-over for the window
};

struct NavigationDecision {
  bool allow = false;
  NavigationStep step = NavigationStep::none;
  std::string url;
  // Restore the return session (before the step when one is asked for).
  bool restore_return_session = false;

  bool operator==(const NavigationDecision&) const = default;
};

// True for "/login", "/einrichten", "/kennwort-vergessen" and paths below
// them.
bool is_server_page(std::string_view path);

// The decision for the top-level target `target` (the web view's URI text).
NavigationDecision decide_navigation(const NavigationContext& context, std::string_view target);

// The window name the page gives the links of a mail that came from a file
// rather than the user's mailbox: the page asks before such a link opens.
inline constexpr std::string_view file_link_target = "qm-file-link";

// What a web view's request for a new window becomes: a message window for
// an app path under "/window/" (at least one character after it); a compose
// request in the page for a "mailto:" link (any case), such as a link in a
// mail's frame; for a link aimed at `file_link_target` (`frame_name`) an
// http(s) address the page asks about first (`ask_url`; any other target
// opens nothing); else the URL to hand to the external link opener: for
// another app path the same path and query on the server (the fragment
// dropped), for anything else the target itself. An empty URL opens nothing.
struct NewWindowDecision {
  bool message_window = false;
  std::string external_url;
  bool compose = false;
  std::string ask_url = {};

  bool operator==(const NewWindowDecision&) const = default;
};
NewWindowDecision decide_new_window(const server::Url& server, std::string_view target,
                                    std::string_view frame_name = {});

// True for a "mailto:" link, in any case.
bool is_mailto(std::string_view target);

}  // namespace navigation
