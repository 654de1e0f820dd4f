#pragma once
// EmailSubmission/set for external accounts: each submission's message
// (just created in the batch, else fetched) sent through the account's SMTP
// server without its Bcc field; no delayed sending. The email changes asked
// for on success come back for an implicit Email/set.

#include <optional>

#include <nlohmann/json.hpp>

#include "ext/session.hpp"
#include "extjmap/email_set.hpp"
#include "offline/store.hpp"
#include "util/result.hpp"

namespace extjmap {

struct SubmissionAnswer {
  nlohmann::json result;
  // Email id → patch, for the submissions that went out; none when empty.
  std::optional<nlohmann::json> email_updates;
};

util::Result<SubmissionAnswer> ext_submission_set(offline::OfflineStore& store, ext::ExtSession& session,
                                                  const nlohmann::json& args, BatchMaps& maps);

}  // namespace extjmap
