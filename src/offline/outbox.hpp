#pragma once
// Reading the outbox: the waiting and failed rows of the current account as
// the page lists them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "offline/store.hpp"

namespace offline {

// One listed outbox row with its summary.
struct OutboxEntry {
  std::int64_t id = 0;
  std::string subject;
  std::vector<std::string> to;
  bool sending = false;
  std::int64_t created = 0;
  std::optional<std::string> error;
};

// The rows of the current account, ascending id, failed ones included. A
// summary that does not open or read gives an empty subject, no recipients
// and false; rows that cannot be read are skipped.
std::vector<OutboxEntry> outbox_list(OfflineStore& store);

}  // namespace offline
