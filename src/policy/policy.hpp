#pragma once
// The system policy of a managed installation: one JSON file read once at
// start-up; a copy lives in the shared state for the rest of the run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/address.hpp"

namespace policy {

inline constexpr const char* policy_path = "/etc/quelmar-mail/policy.json";

struct Policy {
  std::optional<std::string> server_url;      // "ServerUrl"
  std::optional<std::string> update_channel;  // "UpdateChannel"
  bool disable_updates = false;               // "DisableUpdates"
  bool block_private_accounts = false;        // "BlockPrivateAccounts"
  std::optional<std::uint32_t> cache_max_mb;  // "CacheMaxMb"
  bool disable_gpu = false;                   // "DisableGpu"

  bool operator==(const Policy&) const = default;
};

// Reads the policy file; a missing, unreadable or invalid file gives the
// empty policy.
Policy read_policy();
Policy read_policy_file(const std::string& path);

// The file's text as a policy, strictly: one JSON object (white space around
// it allowed), known members in their type (null only for the three optional
// ones), other members skipped, no member twice. Anything else gives the
// empty policy.
Policy parse_policy(std::string_view text);

// The policy's server: `ServerUrl` as an absolute URL, only when it is https.
std::optional<server::ServerUrl> policy_server_url(const Policy& policy);

}  // namespace policy
