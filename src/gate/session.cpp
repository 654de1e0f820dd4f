#include "gate/session.hpp"

namespace gate {

void save_session(const Gate&, const CookieJar&) {}

std::optional<std::string> gate_dpop(const Gate&, std::string_view, const server::ServerUrl&) {
  // `DeviceKey` is only declared so far, so no key can be loaded and there is
  // never a proof to sign.
  return std::nullopt;
}

}  // namespace gate
