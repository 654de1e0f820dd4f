// The navigation decision of the web views, rule by rule and flag by flag.
#include "navigation/navigation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using navigation::NavigationDecision;
using navigation::NavigationStep;

// One case of the decision table: the inputs, then the expected decision, then both flags
// afterwards. The rows fill it by position, so swapping two of the bool fields still compiles but
// changes what each row means. In the row "revoked" the first four values read: server chosen,
// device revoked, server choice flag set, mail flag set.
struct Row {
  const char* name;
  const char* label;
  const char* target;
  bool server_chosen;
  bool device_revoked;
  // The two start flags as they stand before the decision. Each row's test run copies them,
  // because taking a flag clears it.
  bool server_choice_flag;
  bool mail_flag;
  NavigationDecision expected;
  // The flags left after the decision.
  bool server_choice_after;
  bool mail_after;
};

// The port belongs to the origin: the same host without 8443, or over http, counts as foreign in
// the table below. A variable may share its name with the namespace here, since the lookup before
// "::" ignores variables, so server::parse_url(server) finds both.
constexpr const char* server = "https://mail.example.org:8443/";

// An allowed navigation carries no step and an empty address, so comparing with it also proves
// that nothing else is asked of the caller. The argument ends up in restore_return_session.
NavigationDecision allow(bool restore = false) { return {true, NavigationStep::none, {}, restore}; }
// The address is the one the step acts on; hand_over rows pass "" because they expect none. Only
// "accounts in main" asks for the session to be restored on a denied navigation, the same path in
// a message window does not.
NavigationDecision deny(NavigationStep step, const char* url, bool restore = false) {
  return {false, step, url, restore};
}

// Neighbouring rows mark the edges of a rule: "/login" and "/login/" load in the view, while
// "/loginx" goes to the system browser, so a bare prefix match would fail. The app's links to
// "/login" show the precedence: a revoked device first, then a missing server, the server choice
// flag, the mail flag, and last the server's own page. That last step drops query and fragment, so
// "/login?x=1#y" becomes "/login" on the server.
const Row rows[] = {
    // About, blob and data stay in the web view.
    {"about", "main", "about:blank", true, false, false, false, allow(), false, false},
    {"blob", "main", "blob:quelmar://localhost/1f2e", true, false, false, false, allow(), false, false},
    {"data", "mail-1", "DATA:text/plain,x", true, false, false, false, allow(), false, false},
    // Another origin goes to the system browser, the text as parsed.
    {"other host", "main", "https://a.example/x?y=1#z", true, false, false, false,
     deny(NavigationStep::open_external, "https://a.example/x?y=1#z"), false, false},
    {"upper-case scheme", "main", "HTTPS://A.example/x", true, false, false, false,
     deny(NavigationStep::open_external, "https://a.example/x"), false, false},
    {"server host, other port", "main", "https://mail.example.org/login", true, false, false, false,
     deny(NavigationStep::open_external, "https://mail.example.org/login"), false, false},
    {"server host over http", "main", "http://mail.example.org:8443/login", true, false, false, false,
     deny(NavigationStep::open_external, "http://mail.example.org:8443/login"), false, false},
    {"mailto", "main", "mailto:a@b.example", true, false, false, false,
     deny(NavigationStep::open_external, "mailto:a@b.example"), false, false},
    {"file", "main", "file:///etc/passwd", true, false, false, false,
     deny(NavigationStep::open_external, "file:///etc/passwd"), false, false},
    {"app host with a port", "main", "quelmar://localhost:1/mail", true, false, false, false,
     deny(NavigationStep::open_external, "quelmar://localhost:1/mail"), false, false},
    // The way back from the server's pages.
    {"other server", "mail-2", "https://mail.example.org:8443/anderer-server", true, false, false, false,
     deny(NavigationStep::navigate, "quelmar://localhost/start"), false, false},
    {"accounts in main", "main", "https://mail.example.org:8443/konten", true, false, false, false,
     deny(NavigationStep::navigate, "quelmar://localhost/konten", true), false, false},
    {"accounts in a message window", "mail-3", "https://mail.example.org:8443/konten", true, false, false, false,
     deny(NavigationStep::navigate, "quelmar://localhost/konten"), false, false},
    // Sign-in pages, scripts and the server's API load in the view.
    {"login", "main", "https://mail.example.org:8443/login", true, false, false, false, allow(), false, false},
    {"login/", "main", "https://mail.example.org:8443/login/", true, false, false, false, allow(), false, false},
    {"setup step", "main", "https://mail.example.org:8443/einrichten/schritt", true, false, false, false, allow(),
     false, false},
    {"password", "main", "https://mail.example.org:8443/kennwort-vergessen", true, false, false, false, allow(), false,
     false},
    {"api", "main", "https://mail.example.org:8443/api/x", true, false, false, false, allow(), false, false},
    {"scripts", "main", "https://mail.example.org:8443/_next/static/a.js", true, false, false, false, allow(), false,
     false},
    // The server's start and mail pages start the hand-over.
    {"server root", "main", "https://mail.example.org:8443/", true, false, false, false,
     deny(NavigationStep::hand_over, ""), false, false},
    {"server mail", "mail-4", "https://mail.example.org:8443/mail/inbox", true, false, false, false,
     deny(NavigationStep::hand_over, ""), false, false},
    // Every other server path goes to the system browser.
    {"_next alone", "main", "https://mail.example.org:8443/_next", true, false, false, false,
     deny(NavigationStep::open_external, "https://mail.example.org:8443/_next"), false, false},
    {"api alone", "main", "https://mail.example.org:8443/api", true, false, false, false,
     deny(NavigationStep::open_external, "https://mail.example.org:8443/api"), false, false},
    {"loginx", "main", "https://mail.example.org:8443/loginx", true, false, false, false,
     deny(NavigationStep::open_external, "https://mail.example.org:8443/loginx"), false, false},
    // The app's links to server pages.
    {"revoked", "main", "quelmar://localhost/login", true, true, true, true,
     deny(NavigationStep::navigate, "quelmar://localhost/mail"), true, true},
    {"no server chosen", "main", "quelmar://localhost/login", false, false, true, true,
     deny(NavigationStep::navigate, "quelmar://localhost/start"), true, true},
    {"server choice flag", "main", "quelmar://localhost/login", true, false, true, true,
     deny(NavigationStep::navigate, "quelmar://localhost/start"), false, true},
    {"mail flag", "main", "quelmar://localhost/login", true, false, false, true,
     deny(NavigationStep::navigate, "quelmar://localhost/mail"), false, false},
    {"to the server's login", "main", "quelmar://localhost/login?x=1#y", true, false, false, false,
     deny(NavigationStep::login_page, "https://mail.example.org:8443/login"), false, false},
    {"to the server's setup", "mail-5", "quelmar://localhost/einrichten/a", true, false, false, false,
     deny(NavigationStep::login_page, "https://mail.example.org:8443/einrichten/a"), false, false},
    // In-app navigation; the main window restores.
    {"app in main", "main", "quelmar://localhost/mail", true, false, true, true, allow(true), true, true},
    {"app root", "main", "quelmar://localhost", true, false, false, false, allow(true), false, false},
    {"app in a message window", "mail-6", "quelmar://localhost/mail/1", true, false, false, false, allow(), false,
     false},
    {"app loginx", "main", "quelmar://localhost/loginx", true, false, false, false, allow(true), false, false},
};

// Each row gets its own flags and its own context, so a flag taken in one row can't change the
// result of the next.
TEST(Navigation, EveryRuleAndFlag) {
  const std::optional<server::Url> server_url = server::parse_url(server);
  // Stops the test here when the address doesn't parse, since the loop dereferences the optional.
  ASSERT_TRUE(server_url);
  for (const Row& row : rows) {
    // The callbacks below hold references to these two locals and change them, so both must live
    // until the decision has been made and checked.
    bool server_choice = row.server_choice_flag;
    bool mail = row.mail_flag;
    navigation::NavigationContext context;
    context.label = row.label;
    context.server = *server_url;
    context.server_chosen = row.server_chosen;
    context.device_revoked = row.device_revoked;
    // std::exchange returns the old value and leaves false, so asking for a flag also uses it up.
    // A decision may therefore ask only when it has come to that rule. The row "server choice
    // flag" starts with both set and must end with false and true: the mail flag was not asked
    // for.
    context.take_start_server_choice = [&server_choice] { return std::exchange(server_choice, false); };
    context.take_start_mail = [&mail] { return std::exchange(mail, false); };
    const NavigationDecision got = navigation::decide_navigation(context, row.target);
    // The fields are compared one by one, and without stopping, so a failure names both the row
    // and the field that differs.
    EXPECT_EQ(got.allow, row.expected.allow) << row.name;
    EXPECT_EQ(got.step, row.expected.step) << row.name;
    EXPECT_EQ(got.url, row.expected.url) << row.name;
    EXPECT_EQ(got.restore_return_session, row.expected.restore_return_session) << row.name;
    // These two catch a flag that was taken without need. In "app in main" both are set before and
    // must still be set after, though the navigation is allowed.
    EXPECT_EQ(server_choice, row.server_choice_after) << row.name;
    EXPECT_EQ(mail, row.mail_after) << row.name;
  }
}

// Three decisions on one context, whose state lives on in the two locals. The first call takes the
// server choice and leads to "/start", the second finds it used up, takes the mail flag and leads
// to "/mail", and the third finds neither and goes to the server's login.
TEST(Navigation, StartViewFlagsAreTakenOnce) {
  const std::optional<server::Url> server_url = server::parse_url(server);
  ASSERT_TRUE(server_url);
  bool server_choice = true;
  bool mail = true;
  navigation::NavigationContext context;
  context.label = "main";
  context.server = *server_url;
  // Without a chosen server each call would end at "/start" with the flags untouched, as in the
  // row "no server chosen", and the order could not be seen.
  context.server_chosen = true;
  context.take_start_server_choice = [&server_choice] { return std::exchange(server_choice, false); };
  context.take_start_mail = [&mail] { return std::exchange(mail, false); };
  // Listed in the order of the calls; the loop asks for the same target each time, so only the
  // flags can make the results differ.
  const char* const expected[] = {"quelmar://localhost/start", "quelmar://localhost/mail",
                                  "https://mail.example.org:8443/login"};
  for (const char* url : expected)
    EXPECT_EQ(navigation::decide_navigation(context, "quelmar://localhost/login").url, url);
}

}  // namespace

namespace {

// The expected decisions are filled by position: first whether the app opens its own window, then
// the address to open outside, then whether a mail is composed.
TEST(NewWindow, MessageWindowsAndEverythingElse) {
  const auto server_url = server::parse_url("https://mail.example.org:8443/unter/pfad?x=1");
  ASSERT_TRUE(server_url);
  struct Case {
    const char* target;
    navigation::NewWindowDecision expected;
  };
  // "/window/" with nothing after it still counts as a message window, "/window" and "/windows"
  // don't. An app address loses its fragment when it moves to the server, a foreign one keeps it.
  // The mailto scheme matches in any letter case but only as a whole, so "mailtoo:" is opened like
  // other addresses.
  const std::vector<Case> cases = {
      {"quelmar://localhost/window/x", {true, {}}},
      {"quelmar://localhost/window/", {true, {}}},
      {"quelmar://localhost/window/mail?id=5#oben", {true, {}}},
      {"quelmar://localhost/window", {false, "https://mail.example.org:8443/window"}},
      {"quelmar://localhost/windows", {false, "https://mail.example.org:8443/windows"}},
      {"quelmar://localhost/mail/compose?to=a%40b.de#x",
       {false, "https://mail.example.org:8443/mail/compose?to=a%40b.de"}},
      {"quelmar://localhost", {false, "https://mail.example.org:8443/"}},
      {"https://andere.example/seite#f", {false, "https://andere.example/seite#f"}},
      {"mailto:a@b.de", {false, {}, true}},
      {"MailTo:a@b.de?subject=Hallo", {false, {}, true}},
      {"mailtoo:a@b.de", {false, "mailtoo:a@b.de"}},
      {"quelmar://andere/window/x", {false, "quelmar://andere/window/x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(navigation::decide_new_window(*server_url, c.target), c.expected) << c.target;
}

}  // namespace

namespace {

// Links of a mail that came from a file are asked about in the page first;
// only web addresses get that far, and a mailto: link still composes.
TEST(NewWindow, LinksOfAMailFromAFileAreAskedAboutFirst) {
  // The server's address appears in no expected value below, since none of these links is moved to
  // it.
  const auto server_url = server::parse_url("https://mail.example.org");
  ASSERT_TRUE(server_url);
  struct Case {
    const char* target;
    // Has to match "qm-file-link" exactly: "qm-file-linkx" and "_blank" take the ordinary way,
    // straight to the outside address.
    const char* frame_name;
    navigation::NewWindowDecision expected;
  };
  const std::vector<Case> cases = {
      {"https://example.net/angebot?x=1#teil",
       "qm-file-link",
       {false, {}, false, "https://example.net/angebot?x=1#teil"}},
      {"HTTP://Example.NET/a b", "qm-file-link", {false, {}, false, "http://example.net/a%20b"}},
      {"mailto:bert@example.org", "qm-file-link", {false, {}, true}},
      {"quelmar://localhost/window/x", "qm-file-link", {}},
      {"file:///etc/passwd", "qm-file-link", {}},
      {"javascript:alert(1)", "qm-file-link", {}},
      {"kein link", "qm-file-link", {}},
      {"https://example.net/angebot", "_blank", {false, "https://example.net/angebot"}},
      {"https://example.net/angebot", "qm-file-linkx", {false, "https://example.net/angebot"}},
  };
  for (const Case& c : cases) {
    // The frame name goes into the message too, because the same target stands in more than one
    // case.
    EXPECT_EQ(navigation::decide_new_window(*server_url, c.target, c.frame_name), c.expected)
        << c.target << " " << c.frame_name;
  }
}

}  // namespace
