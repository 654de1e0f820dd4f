#pragma once
// EmailSubmission/set for external accounts: each submission's message
// (just created in the batch, else fetched) sent through the account's SMTP
// server without its Bcc field; no delayed sending. The email changes asked
// for on success come back for an implicit Email/set.

#include <optional>

#include <nlohmann/json.hpp>

#include "providers/account/session.hpp"
#include "providers/jmap/email_set.hpp"
#include "offline/store.hpp"
#include "util/result.hpp"

namespace providers::jmap {

struct SubmissionAnswer {
  nlohmann::json result;
  // Email id → patch, for the submissions that went out; none when empty.
  std::optional<nlohmann::json> email_updates;
};

util::Result<SubmissionAnswer> ext_submission_set(offline::OfflineStore& store, providers::account::ExtSession& session,
                                                  const nlohmann::json& args, BatchMaps& maps);

}  // namespace providers::jmap
