#pragma once
// The system policy of a managed installation, read once at start-up.

#include <cstdint>
#include <optional>
#include <string>

namespace policy {

struct Policy {
  std::optional<std::string> server_url;        // "ServerUrl"
  std::optional<std::string> update_channel;    // "UpdateChannel"
  bool disable_updates = false;                 // "DisableUpdates"
  bool block_private_accounts = false;          // "BlockPrivateAccounts"
  std::optional<std::uint32_t> cache_max_mb;    // "CacheMaxMb"
  bool disable_gpu = false;                     // "DisableGpu"
};

}  // namespace policy
