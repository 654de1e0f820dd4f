#include "policy/policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "util/json.hpp"

namespace policy {
namespace {

using nlohmann::json;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One member into the policy; false when its value has the wrong type.
bool read_member(const std::string& name, const json& value, Policy& policy) {
  auto optional_text = [&](std::optional<std::string>& field) {
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    field = value.get<std::string>();
    return true;
  };
  auto flag = [&](bool& field) {
    if (!value.is_boolean()) return false;
    field = value.get<bool>();
    return true;
  };
  if (name == "ServerUrl") return optional_text(policy.server_url);
  if (name == "UpdateChannel") return optional_text(policy.update_channel);
  if (name == "DisableUpdates") return flag(policy.disable_updates);
  if (name == "BlockPrivateAccounts") return flag(policy.block_private_accounts);
  if (name == "DisableGpu") return flag(policy.disable_gpu);
  if (name == "CacheMaxMb") {
    if (value.is_null()) return true;
    // Written without sign, fraction or exponent, and within 32 bits.
    if (!value.is_number_unsigned()) return false;
    const auto mb = value.get<std::uint64_t>();
    if (mb > std::numeric_limits<std::uint32_t>::max()) return false;
    policy.cache_max_mb = static_cast<std::uint32_t>(mb);
    return true;
  }
  return true;  // another name: skipped with its value
}

}  // namespace

Policy parse_policy(std::string_view text) {
  // The JSON reader would step over a byte-order mark; the file must begin
  // with white space or the object itself.
  std::size_t first = 0;
  while (first < text.size() && json_space(text[first])) ++first;
  if (first == text.size() || text[first] != '{') return {};
  const auto value = util::read_json(text, util::DuplicateKeys::refuse_outermost);
  if (!value || !value->is_object()) return {};
  Policy policy;
  for (const auto& [name, member] : value->items()) {
    if (!read_member(name, member, policy)) return {};
  }
  return policy;
}

Policy read_policy_file(const std::string& path) {
  // Plain reads: a folder or a read error in place of the file must give the
  // empty policy, not an exception.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return failed ? Policy{} : parse_policy(text);
}

Policy read_policy() { return read_policy_file(policy_path); }

std::optional<server::ServerUrl> policy_server_url(const Policy& policy) {
  if (!policy.server_url) return std::nullopt;
  return server::parse_https_url(*policy.server_url);
}

}  // namespace policy
