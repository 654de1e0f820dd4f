#pragma once
// The set-up the router's benchmarks share: a State over a fresh store in a
// temporary folder and a gate to the stand-in, whose CA the process trusts.
#include "outbox/offline_answer.hpp"
#include "session/follow_up.hpp"
#include "api/state.hpp"
#include "gate/gate.hpp"
#include "offline/store.hpp"
#include "tests/support/stand_in.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace bench {

struct BenchState {
  std::filesystem::path dir;  // removed by the caller
  std::shared_ptr<api::State> state;
};

// Nothing when the folder or the store cannot be made.
inline std::optional<BenchState> bench_state(const test_support::StandIn& server) {
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  char pattern[] = "/tmp/quelmar-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return std::nullopt;
  const std::filesystem::path dir = pattern;
  auto store = offline::open_store((dir / "offline.db").string(), std::nullopt);
  if (!store.ok()) return std::nullopt;
  auto gate = std::make_shared<gate::Gate>(std::nullopt, *server::parse_https_url(server.base_url()),
                                           gate::http_client(), gate::CookieJar{}, gate::RestingSessions{}, true);
  session::register_session_follow_ups();
  outbox::register_offline_answers();
  return BenchState{dir, std::make_shared<api::State>(policy::Policy{}, gate, store.value(), true)};
}

}  // namespace bench
