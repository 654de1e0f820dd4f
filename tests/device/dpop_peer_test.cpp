// DPoP proofs checked by an independent JOSE reading: Python's cryptography
// package (verify_dpop.py) verifies signature, header, key and claims.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/device/verify_dpop.hpp"
#include "device/device_key.hpp"
#include "util/hex.hpp"
#include "util/time.hpp"

namespace {

TEST(DpopPeer, ProofsVerifyWithPythonCryptography) {
  const std::vector<std::tuple<std::string, std::string, std::string>> requests = {
      {"GET", "https://mail.example.org/api/app/bootstrap", "https://mail.example.org/api/app/bootstrap"},
      {"POST", "https://mail.example.org:8443/api/jmap?using=x#top", "https://mail.example.org:8443/api/jmap"},
      {"delete", "https://[2001:db8::1]/api/devices/7?", "https://[2001:db8::1]/api/devices/7"},
      {"PUT", "https://xn--bcher-kva.example/api/files/a%20b", "https://xn--bcher-kva.example/api/files/a%20b"},
  };
  nlohmann::json items = nlohmann::json::array();
  std::vector<std::string> expected_problems;
  for (int round = 0; round < 8; ++round) {
    const auto key = device::create_device_key();
    const auto scalar = device::scalar_bytes(*key);
    for (const auto& [method, url, htu] : requests) {
      const std::int64_t offset = round * 7 - 20;
      const std::int64_t now = util::unix_now();
      items.push_back(
          {{"proof", device::dpop_proof(*key, method, *server::parse_url(url), device::issue_time(now, offset))},
           {"method", method},
           {"url", htu},
           {"now", now + offset},
           {"skew", 5},
           {"scalar_hex", util::encode_hex(scalar)}});
    }
  }
  // Control: a proof checked against another method must be refused.
  const auto key = device::create_device_key();
  items.push_back(
      {{"proof", device::dpop_proof(*key, "GET", *server::parse_url("https://a.example/x"), util::unix_now())},
       {"method", "POST"},
       {"url", "https://a.example/x"},
       {"now", util::unix_now()},
       {"skew", 5},
       {"scalar_hex", ""}});
  const nlohmann::json results = test_support::verify_dpop_proofs(items);
  ASSERT_TRUE(results.is_array()) << results;
  ASSERT_EQ(results.size(), items.size());
  for (std::size_t i = 0; i + 1 < results.size(); ++i) EXPECT_EQ(results[i], "ok") << items[i]["proof"];
  EXPECT_EQ(results.back(), "htm 'GET'");
}

}  // namespace
