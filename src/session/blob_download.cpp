/*
 * Gets a blob's bytes from the local store and falls back to a GET through call_api, without
 * storing what was downloaded.
 */
#include "session/blob_download.hpp"

#include <string>

#include "offline/blobs.hpp"
#include "server/url.hpp"
#include "session/servers.hpp"

namespace session {

std::optional<offline::Bytes> download_blob(api::State& state, std::string_view blob_id,
                                            std::optional<std::string_view> account_id) {
  if (auto local = offline::get_blob(*state.store, blob_id)) return std::move(local->content);
  std::string path = "/api/blob/" + server::form_encode(blob_id) + "?name=mail&type=application/octet-stream";
  if (account_id) path += "&account=" + server::form_encode(*account_id);
  auto answer = call_api(state, std::nullopt, "GET", path, {}, {});
  // An empty body with status 200 still counts as found; failures of any kind look alike to the
  // caller.
  if (!answer || answer.value().status != 200) return std::nullopt;
  return std::move(answer.value().body);
}

}  // namespace session
