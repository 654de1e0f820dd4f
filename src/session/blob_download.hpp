#pragma once
// The bytes of a blob named in a mail being sent or opened: a local blob of
// the store first, else the server's (or the external account's) download
// through `call_api`.

#include <optional>
#include <string_view>

#include "api/state.hpp"
#include "offline/store.hpp"

namespace session {

// The store's local blob under `blob_id`; otherwise a GET of
// "/api/blob/<id>?name=mail&type=application/octet-stream", with
// "&account=<id>" when an account is given (values form-encoded). Status 200
// gives the body; a failed exchange or any other status gives none.
std::optional<offline::Bytes> download_blob(api::State& state, std::string_view blob_id,
                                            std::optional<std::string_view> account_id);

}  // namespace session
