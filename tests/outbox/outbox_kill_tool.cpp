// The process the crash test kills: it opens the store the way the program
// does, takes up the signed-in account, and either queues submissions with
// attachments while the server is away (as the offline answerer does for
// the page) or replays the outbox until nothing waits.
//
//   outbox_kill_tool setup  DB SERVER IMAP_PORT SMTP_PORT   also stores the other provider's mailbox
//   outbox_kill_tool queue  DB SERVER FROM TO   prints each queued number
//   outbox_kill_tool replay DB SERVER
//   outbox_kill_tool retry  DB SERVER           the user sends every failed row again
#include <cstdio>
#include <cstdlib>
#include <string>

#include "providers/account/account.hpp"
#include "session/accounts.hpp"
#include "outbox/offline_answer.hpp"
#include "outbox/outbox_replay.hpp"
#include "api/state.hpp"
#include "offline/accounts.hpp"
#include "offline/outbox.hpp"
#include "offline/store.hpp"
#include "tests/outbox/outbox_kill.hpp"
#include "tests/support/peer_account.hpp"
#include "util/json.hpp"

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

api::LocalReply offline_post(api::State& state, const std::string& path, api::HeaderList headers,
                             const std::vector<std::uint8_t>& body) {
  return outbox::answer_offline(
      state, outbox::OfflineCall{offline::current_account(*state.store), "POST", path, std::move(headers), body, "",
                                 false, "Verbindung fehlgeschlagen"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  auto store = offline::open_store(argv[2], std::nullopt);
  if (!store.ok()) return 3;
  const auto url = server::parse_https_url(argv[3]);
  if (!url) return 4;
  auto gate = std::make_shared<gate::Gate>(std::nullopt, *url, gate::http_client(), gate::CookieJar{},
                                           gate::RestingSessions{}, true);
  api::State state(policy::Policy{}, gate, store.value(), true);

  if (mode == "setup" && argc == 6) {
    const std::string account = offline::remember_account(*state.store, argv[3], "anna@example.org");
    session::rekey_local_data(state, account, gate->session_epoch.load());
    providers::account::store_ext_account(
        *state.store, test_support::peer_account(outbox_kill::mailbox, outbox_kill::user, outbox_kill::password,
                                                 std::atoi(argv[4]), std::atoi(argv[5])));
    return 0;
  }
  // The session of the stored account is taken up again.
  session::rekey_local_data(state, offline::current_account(*state.store), gate->session_epoch.load());

  if (mode == "queue" && argc == 6) {
    for (int i = std::atoi(argv[4]); i < std::atoi(argv[5]); ++i) {
      const api::LocalReply uploaded = offline_post(
          state, "/api/upload", {{"content-type", "application/octet-stream"}}, bytes(outbox_kill::attachment(i)));
      if (uploaded.status != 200) return 5;
      const auto blob = util::read_json(std::string(uploaded.body.begin(), uploaded.body.end()));
      if (!blob || !blob->contains("blobId")) return 6;
      const api::LocalReply queued =
          offline_post(state, "/api/jmap", {{"content-type", "application/json"}},
                       bytes(outbox_kill::submission(i, (*blob)["blobId"].get<std::string>())));
      if (queued.status != 200) return 7;
      std::printf("%d\n", i);
      std::fflush(stdout);
    }
    return 0;
  }
  if (mode == "replay") {
    while (!offline::pending_outbox(*state.store).empty()) {
      if (outbox::replay_outbox(state) == 0 && !offline::pending_outbox(*state.store).empty()) return 8;
    }
    return 0;
  }
  if (mode == "retry") {
    for (const offline::OutboxEntry& entry : offline::outbox_list(*state.store)) {
      if (entry.error) outbox::retry_outbox_row(state, entry.id);
    }
    return offline::outbox_list(*state.store).empty() ? 0 : 9;
  }
  return 2;
}
