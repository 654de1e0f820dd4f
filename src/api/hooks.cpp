#include "api/hooks.hpp"

#include "device/device_key.hpp"

#include <atomic>
#include "offline/store.hpp"
#include "util/json.hpp"

namespace api {

namespace {
std::atomic<AppEndpoint> app_endpoint{nullptr};
}  // namespace

void install_app_endpoint(AppEndpoint endpoint) { app_endpoint.store(endpoint); }

LocalReply handle_app_endpoint(State& state, std::string_view method, std::string_view path,
                               std::span<const std::uint8_t> body) {
  if (const AppEndpoint endpoint = app_endpoint.load()) return endpoint(state, method, path, body);
  return json_response(404, R"({"error":"not_found"})");
}

std::string server_key(const gate::Gate& gate, std::string_view name) {
  return std::string(name) + ":" + server::url_text(gate::server_url(gate));
}

bool is_device_bound(const gate::Gate& gate, offline::OfflineStore& store) {
  return device::is_device_bound(store, server::url_text(gate::server_url(gate)));
}

// The follow-ups of session changes live in api/follow_up.cpp.

void prefetch_hook(State&, std::span<const std::uint8_t>, const LocalReply&, const HeaderList&, std::uint64_t,
                   const std::string&) {}

void cache_put(offline::OfflineStore&, const std::string&, const std::string&, const LocalReply&) {}

LocalReply answer_offline(State&, const OfflineCall& call) {
  if (call.read_only) return json_response(503, R"({"error":"offline"})");
  // The detail is the failure text cut to 120 characters (code points).
  std::string detail;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < call.failure.size() && characters < 120; ++characters) {
    const auto lead = static_cast<unsigned char>(call.failure[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    detail.append(call.failure, i, length);
    i += length;
  }
  return json_response(503, util::write_json({{"detail", detail}, {"error", "offline"}}));
}

}  // namespace api

namespace api {

void move_legacy_device_identity(State& state) {
  device::move_legacy_device_settings(*state.store, server::url_text(gate::server_url(*state.gate)));
}

void load_device_key(State& state) {
  const std::string server_text = server::url_text(gate::server_url(*state.gate));
  if (auto key = device::bound_device_key(*state.store, server_text)) {
    device::set_device_key(state.gate->device_key, std::move(key));
  }
}
void update_check_task(std::shared_ptr<State>) {}
void push_listener_task(std::shared_ptr<State>) {}
void outbox_retry_task(std::shared_ptr<State>) {}

}  // namespace api
