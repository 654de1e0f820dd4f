// The policy file, read strictly: one bad member discards the whole file.
#include "policy/policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Each expected value starts from the default policy and names just the members its text should
// change, so a member set by mistake makes the comparison fail too.
policy::Policy with(auto change) {
  policy::Policy p;
  change(p);
  return p;
}

TEST(Policy, FilesByTable) {
  const policy::Policy empty;
  struct Case {
    const char* text;
    policy::Policy expected;
  };
  // The discarded rows mostly put a valid DisableGpu first: a reader that kept what it had read
  // before the bad member would return disable_gpu true and fail against the empty policy.
  const Case cases[] = {
      {"{}", empty},
      {" \t\r\n{\"DisableGpu\":true}\n ", with([](auto& p) { p.disable_gpu = true; })},
      {R"({"ServerUrl":"https://mail.example.org","CacheMaxMb":100})", with([](auto& p) {
         p.server_url = "https://mail.example.org";
         p.cache_max_mb = 100;
       })},
      {R"({"ServerUrl":null,"Other":{"a":1,"a":2},"UpdateChannel":"beta","DisableUpdates":true,)"
       R"("BlockPrivateAccounts":true,"CacheMaxMb":4294967295})",
       with([](auto& p) {
         // ServerUrl is null here and stays unset, and the repeated "a" inside the unknown member
         // does no harm, whereas a repeated DisableGpu further down discards the file.
         p.update_channel = "beta";
         p.disable_updates = true;
         p.block_private_accounts = true;
         // The largest 32-bit value is still taken; 4294967296, one more, discards the file in a
         // later row.
         p.cache_max_mb = 4294967295u;
       })},
      {R"({"CacheMaxMb":0})", with([](auto& p) { p.cache_max_mb = 0; })},
      {R"({"CacheMaxMb":null,"UpdateChannel":null})", empty},
      {R"({"serverurl":"https://x.example","disablegpu":"yes"})", empty},  // other names: skipped
      // Each of these discards the whole file, valid members included.
      {R"({"DisableGpu":true,"DisableUpdates":null})", empty},
      {R"({"DisableGpu":true,"DisableUpdates":"true"})", empty},
      {R"({"DisableGpu":true,"CacheMaxMb":-1})", empty},
      {R"({"DisableGpu":true,"CacheMaxMb":1.5})", empty},
      {R"({"DisableGpu":true,"CacheMaxMb":1e2})", empty},
      {R"({"DisableGpu":true,"CacheMaxMb":4294967296})", empty},
      {R"({"DisableGpu":true,"ServerUrl":5})", empty},
      {R"({"DisableGpu":true,"DisableGpu":true})", empty},
      {"{\"DisableGpu\":true} x", empty},
      {"\xEF\xBB\xBF{\"DisableGpu\":true}", empty},
      {"[false,null,true]", empty},
      {"", empty},
      {"{\"DisableGpu\":true", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(policy::parse_policy(c.text), c.expected);
  }
}

TEST(Policy, ServerUrlCountsOnlyWhenItIsHttps) {
  EXPECT_EQ(policy::policy_server_url(policy::Policy{}), std::nullopt);
  const auto fixed = policy::policy_server_url(with([](auto& p) { p.server_url = "https://Mail.example.org:8443"; }));
  ASSERT_TRUE(fixed.has_value());
  // The host comes back in lower case, the port is kept and an empty path becomes "/".
  EXPECT_EQ(server::url_text(*fixed), "https://mail.example.org:8443/");
  EXPECT_EQ(policy::policy_server_url(with([](auto& p) { p.server_url = "http://mail.example.org/"; })), std::nullopt);
  EXPECT_EQ(policy::policy_server_url(with([](auto& p) { p.server_url = "mail.example.org"; })), std::nullopt);
}

TEST(Policy, MissingOrUnreadableFilesGiveTheEmptyPolicy) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quelmar-policy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EQ(policy::read_policy_file((dir / "missing.json").string()), policy::Policy{});
  EXPECT_EQ(policy::read_policy_file(dir.string()), policy::Policy{});  // a folder
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line reads it.
  std::ofstream(dir / "policy.json") << R"({"DisableUpdates":true})";
  EXPECT_TRUE(policy::read_policy_file((dir / "policy.json").string()).disable_updates);
  std::filesystem::remove_all(dir);
}

}  // namespace
