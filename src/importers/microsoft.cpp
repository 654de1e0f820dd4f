/*
 * Runs a whole mailbox import in one blocking sequence: provider lookup, browser sign-in, three
 * Graph reads, conversion. The provider comes first because it supplies both the resource for the
 * scope and the host for the requests. The first step that fails ends the import with its message,
 * so a caller gets a complete source or none.
 */
#include "importers/microsoft.hpp"

#include <optional>

#include "importers/graph_rules.hpp"
#include "providers/oauth/graph.hpp"
#include "providers/oauth/oauth.hpp"

namespace importers {

std::string graph_import_scope(const std::string& graph_resource) {
  // The resource is joined directly to each permission name, so it has to bring its own trailing
  // separator.
  return "offline_access openid email " + graph_resource + "MailboxSettings.Read " + graph_resource + "Mail.Read";
}

util::Result<nlohmann::json> import_microsoft(const std::function<void(const std::string&)>& open_url) {
  const std::optional<providers::oauth::OAuthProvider> provider = providers::oauth::oauth_provider("microsoft");
  if (!provider || provider->graph_host.empty()) return util::Failure{"Anbieter unbekannt"};
  util::Result<providers::oauth::SignedIn> signed_in =
      providers::oauth::oauth_sign_in(*provider, graph_import_scope(provider->graph_resource), open_url);
  if (!signed_in) return util::Failure{signed_in.failure()};
  // This reference leads into `signed_in`, which therefore has to live until the last request.
  const std::string& token = signed_in.value().tokens.access;
  nlohmann::json documents[3];
  // The order fixes the indices used below: 0 is rules, 1 folders, 2 categories.
  const char* const paths[3] = {graph_rules_path, graph_folders_path, graph_categories_path};
  for (int i = 0; i < 3; ++i) {
    util::Result<nlohmann::json> document = providers::oauth::graph_get(provider->graph_host, paths[i], token);
    if (!document) return util::Failure{document.failure()};
    documents[i] = std::move(document).value();
  }
  const FolderMap folders = graph_folder_map(documents[1]);
  // A named null, because the reference below binds to it when the answer has no "value".
  const nlohmann::json no_categories;
  const nlohmann::json& categories =
      documents[2].is_object() && documents[2].contains("value") ? documents[2]["value"] : no_categories;
  return nlohmann::json{{"app", "microsoft"},
                        {"categories", providers::oauth::graph_categories(categories)},
                        {"rules", graph_rules(documents[0], folders)},
                        {"signatures", nlohmann::json::array()}};
}

}  // namespace importers
