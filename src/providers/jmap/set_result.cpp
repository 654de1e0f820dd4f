/*
 * Builds the JSON of a /set answer and of its error entries from what the caller collected.
 */
#include "providers/jmap/set_result.hpp"

#include <utility>

namespace providers::jmap {

using json = nlohmann::json;

json set_error(const std::string& type, std::optional<std::string> description) {
  json error = {{"type", type}};
  if (description) error["description"] = std::move(*description);
  return error;
}

// The outcome is taken by value so that its parts can be moved into the answer; a caller that no
// longer needs it should pass it with std::move.
json set_response(const std::string& account_id, SetOutcome outcome) {
  return json{{"accountId", account_id},
              {"created", std::move(outcome.created)},
              {"destroyed", std::move(outcome.destroyed)},
              {"newState", "1"},
              {"notCreated", std::move(outcome.not_created)},
              {"notDestroyed", std::move(outcome.not_destroyed)},
              {"notUpdated", std::move(outcome.not_updated)},
              {"oldState", "1"},
              {"updated", std::move(outcome.updated)}};
}

}  // namespace providers::jmap
