#include "commands/imports.hpp"

#include "importers/microsoft.hpp"
#include "importers/scan.hpp"

namespace commands {

api::LocalReply run_import_scan(api::State&, std::span<const std::uint8_t>) {
  return api::json_value_response(nlohmann::json{{"sources", importers::scan_mail_clients(importers::scan_places())}});
}

api::LocalReply run_import_microsoft(api::State& state, std::span<const std::uint8_t>) {
  // The browser is opened through the shell taken now; no lock is held
  // while the user signs in.
  const std::shared_ptr<api::Shell> desktop = api::shell(state);
  util::Result<nlohmann::json> source =
      importers::import_microsoft([&](const std::string& url) { desktop->open_url(url); });
  if (!source) return api::json_value_response(nlohmann::json{{"error", "sign_in"}});
  return api::json_value_response(nlohmann::json{{"source", std::move(source).value()}});
}

}  // namespace commands
