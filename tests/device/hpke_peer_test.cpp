// Items sealed to the device key by an independent HPKE implementation
// (npm @hpke/core, tests/device/hpke_seal) open; those sealed to another
// key or with another info text do not.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"

#include <sstream>
#include <string>
#include <vector>

#include "device/device_key.hpp"
#include "device/hpke.hpp"
#include "util/hex.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sealed {
  Bytes enc;
  Bytes ciphertext;
};

std::string public_point(const device::DeviceKey& key) {
  return "04" + util::encode_hex(device::public_x(key)) + util::encode_hex(device::public_y(key));
}

// Plaintexts as hex ("-" for an empty one).
std::vector<Sealed> seal(const std::string& point, const std::string& info,
                         const std::vector<std::string>& plaintexts) {
  std::string command = "node " + std::string(QUELMAR_SOURCE_DIR) + "/tests/device/hpke_seal/seal.mjs " + point + " " +
                        test_support::shell_quote(info);
  for (const std::string& plaintext : plaintexts) command += " " + plaintext;
  const test_support::CommandOutcome outcome = test_support::run_command(command + " 2>&1");
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  std::vector<Sealed> items;
  std::istringstream lines(outcome.out);
  for (std::string enc, ciphertext; lines >> enc >> ciphertext;) {
    items.push_back({*util::decode_hex(enc), *util::decode_hex(ciphertext)});
  }
  EXPECT_EQ(items.size(), plaintexts.size()) << outcome.out;
  return items;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(HpkePeer, ItemsSealedToTheDeviceOpen) {
  const device::SharedDeviceKey key = device::create_device_key();
  const device::SharedDeviceKey other = device::create_device_key();
  ASSERT_TRUE(key && other);
  const std::string json = R"({"armored":"-----BEGIN PGP PRIVATE KEY BLOCK-----","password":"geheim"})";
  const std::string big(5000, 'x');
  const std::vector<Sealed> items = seal(public_point(*key), "ezrkssf-ubgd-rmqh-o8",
                                         {util::encode_hex(bytes_of(json)), "-", util::encode_hex(bytes_of(big))});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(device::hpke_open_keys(*key, items[0].enc, items[0].ciphertext), bytes_of(json));
  // 16 bytes: an empty plaintext and its tag.
  EXPECT_EQ(items[1].ciphertext.size(), 16u);
  EXPECT_EQ(device::hpke_open_keys(*key, items[1].enc, items[1].ciphertext), Bytes{});
  EXPECT_EQ(device::hpke_open_keys(*key, items[2].enc, items[2].ciphertext), bytes_of(big));
  // Another device cannot open them.
  EXPECT_FALSE(device::hpke_open_keys(*other, items[0].enc, items[0].ciphertext));

  // Sealed with another info text: nothing.
  const std::vector<Sealed> foreign = seal(public_point(*key), "another info", {util::encode_hex(bytes_of(json))});
  ASSERT_EQ(foreign.size(), 1u);
  EXPECT_FALSE(device::hpke_open_keys(*key, foreign[0].enc, foreign[0].ciphertext));
}

}  // namespace
