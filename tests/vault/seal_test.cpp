/*
 * Exercises sealing through round trips with fixed keys, comparing what opens with the original
 * bytes. The layout relied on is a 12-byte nonce in front and a total 28 bytes longer than the
 * plaintext. Input that does not open yields an optional without a value. The last test leaves the
 * explicit keys and uses the process's own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vault/vault.hpp"

namespace {

vault::Key test_key(std::uint8_t seed) {
  vault::Key key{};
  // Steps of 7 modulo 256 make a repeatable pattern: seed 3 starts 3, 10, 17. Keys for seeds 3 and
  // 4 differ in every byte.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

vault::Bytes bytes_of(std::string_view text) { return vault::Bytes(text.begin(), text.end()); }

TEST(Seal, EmptyPlaintextGivesTwentyEightBytesThatOpenToEmpty) {
  const vault::Key key = test_key(1);
  const vault::Bytes sealed = vault::seal_with(key, {});
  EXPECT_EQ(sealed.size(), 28u);
  const auto opened = vault::unseal_with(key, sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

TEST(Seal, EverySealUsesAFreshNonce) {
  const vault::Key key = test_key(2);
  const vault::Bytes plain = bytes_of("Sitzungscookie=abc");
  const vault::Bytes a = vault::seal_with(key, plain);
  const vault::Bytes b = vault::seal_with(key, plain);
  ASSERT_EQ(a.size(), plain.size() + 28);
  EXPECT_NE(vault::Bytes(a.begin(), a.begin() + 12), vault::Bytes(b.begin(), b.begin() + 12));
  EXPECT_NE(vault::Bytes(a.begin() + 12, a.end()), vault::Bytes(b.begin() + 12, b.end()));
  EXPECT_EQ(vault::unseal_with(key, a), plain);
  EXPECT_EQ(vault::unseal_with(key, b), plain);
}

TEST(Unseal, RefusesShortInputAnyFlippedBitAndAnotherKey) {
  const vault::Key key = test_key(3);
  const vault::Bytes sealed = vault::seal_with(key, bytes_of("geheim"));
  // Lengths 0 to 27 fall below what even an empty plaintext seals to.
  for (std::size_t length = 0; length < 28; ++length) {
    EXPECT_FALSE(vault::unseal_with(key, std::span(sealed.data(), length)).has_value()) << length;
  }
  // Six plaintext bytes seal to 34, so 272 single-bit changes are tried, in the nonce as well as
  // behind it. Bit 13 flips mask 0x20 in byte 1.
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    vault::Bytes damaged = sealed;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(vault::unseal_with(key, damaged).has_value()) << bit;
  }
  EXPECT_FALSE(vault::unseal_with(test_key(4), sealed).has_value());
  EXPECT_EQ(vault::unseal_with(key, sealed), bytes_of("geheim"));
}

TEST(Seal, LargeValuesRoundTrip) {
  const vault::Key key = test_key(5);
  vault::Bytes plain(3 * 1024 * 1024 + 5);
  // The shifted term changes every 512 bytes, so byte 0 is 0 but byte 512 is 1, and swapped
  // 512-byte blocks would not go unnoticed.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
  EXPECT_EQ(vault::unseal_with(key, vault::seal_with(key, plain)), plain);
}

// Without a reachable session bus there is no keyring: the process runs with
// a key of its own, and sealing works within the run.
TEST(VaultKey, WithoutKeyringTheProcessKeySealsAndOpens) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quelmar-no-bus", 1);
  const vault::Key first = vault::vault_key();
  EXPECT_EQ(vault::vault_key(), first);
  const vault::Bytes sealed = vault::seal(bytes_of("nur fuer diesen Lauf"));
  EXPECT_EQ(vault::unseal(sealed), bytes_of("nur fuer diesen Lauf"));
  // Opening with the explicit key shows that seal() used the key vault_key() returned.
  EXPECT_EQ(vault::unseal_with(first, sealed), bytes_of("nur fuer diesen Lauf"));
}

}  // namespace
