/*
 * Answers calls to the external account interface with one fixed failure text; pruning leaves the
 * bridge unchanged.
 */
#include "ext/bridge.hpp"

namespace ext {

util::Result<gate::GateResponse> route_ext_api(Bridge&, std::string_view, std::string_view, std::string_view,
                                               const gate::Headers&, std::span<const std::uint8_t>) {
  return util::Failure{"Externe Konten sind noch nicht verfuegbar"};
}

void prune_ext_sessions(Bridge&) {}

}  // namespace ext
