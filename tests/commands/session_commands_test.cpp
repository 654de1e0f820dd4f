/*
 * Checks the query that session::login_page_query gives the sign-in page, building a new state for
 * each combination of fixed server, account being added, pending return and address hint.
 */
#include "command_fixture.hpp"

#include "commands/session.hpp"
#include "session/workflow.hpp"
#include "server/address.hpp"

namespace commands_test {
namespace {

TEST_F(CommandTest, SignInPageQueryFollowsTheAddingStateAndThePolicy) {
  const server::Url page = *server::parse_url("https://mail.example.org/login?alt=1#x");
  struct Case {
    const char* name;
    bool fixed_server;
    bool adding;
    bool return_pending;
    std::optional<std::string> hint;
    std::string query;
  };
  const Case cases[] = {
      {"first sign-in", false, false, false, std::nullopt, "app=1&anderer=1"},
      {"further account", false, true, false, std::nullopt, "app=1&weiteres=1"},
      {"way back pending", false, false, true, "a b+c@x.de", "app=1&weiteres=1&login_hint=a+b%2Bc%40x.de"},
      {"managed", true, false, false, "anna@x.de", "app=1&login_hint=anna%40x.de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    policy::Policy policy;
    if (c.fixed_server) policy.server_url = "https://mail.example.org/";
    // A new state per row keeps the return address and flags of one case out of the next.
    make_state(policy);
    state_->adding_account = c.adding;
    if (c.return_pending) state_->return_session.with([](auto& r) { r = "https://other.example/"; });
    state_->sign_in_address.with([&](auto& a) { a = c.hint; });
    const server::Url decorated = session::login_page_query(page, "/login", *state_);
    // The page's own alt=1 is replaced, not added to. In the hint a space becomes + and a real +
    // becomes %2B.
    EXPECT_EQ(decorated.query, c.query);
    EXPECT_EQ(decorated.path, "/login");
    // Any path but the exact one leaves the address as it was, alt=1 and fragment included.
    for (const char* other : {"/login/", "/LOGIN", "/login2", "/"}) {
      EXPECT_EQ(server::serialize_url(session::login_page_query(page, other, *state_)), server::serialize_url(page));
    }
  }
}

}  // namespace
}  // namespace commands_test
