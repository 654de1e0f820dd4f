// Opening HPKE items with the device key: RFC 9180's vectors for
// DHKEM(P-256, HKDF-SHA256), HKDF-SHA256 (A.3.1, AES-128-GCM) and a table of
// damaged items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_key.hpp"
#include "device/hpke.hpp"
#include "util/hex.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The decoder's result is dereferenced without a check, so this helper is meant for literals that
// are valid hex.
Bytes hex(std::string_view text) { return *util::decode_hex(text); }
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

const Bytes sk_rm = hex("f3ce7fdae57e1a310d87f1ebbde6f328be0a99cdbcadf4d6589cf29de4b8ffd2");
// An uncompressed point of 65 bytes: 0x04, 32 bytes of x, 32 bytes of y. The damaged items below
// index into this layout, so enc[64] is the last byte of y.
const Bytes enc =
    hex("04a92719c6195d5085104f469a8b9814d5838ff72b60501e2c4466e5e67b325ac98536d7b61a1af4b78e5b7f951c0900be863c403ce6"
        "5c9bfcb9382657222d18c4");
const Bytes info = hex("4f6465206f6e2061204772656369616e2055726e");  // "Ode on a Grecian Urn"
const Bytes plaintext = hex("4265617574792069732074727574682c20747275746820626561757479");
const Bytes aad = hex("436f756e742d30");  // "Count-0"
// 45 bytes: 29 of encrypted text, as long as the plaintext, then the 16-byte GCM tag.
const Bytes ciphertext =
    hex("5ad590bb8baa577f8619db35a36311226a896e7342a6d836d8b7bcd2f20b6c7f9076ac232e3ab2523f39513434");

TEST(Hpke, OpensRfcVector) {
  const device::SharedDeviceKey key = device::parse_device_key(sk_rm);
  ASSERT_TRUE(key);
  // Checks the public point derived from the private key first, so a key parsed wrongly shows up
  // here rather than as a failed open.
  EXPECT_EQ(util::encode_hex(device::public_x(*key)) + util::encode_hex(device::public_y(*key)),
            "fe8c19ce0905191ebc298a9245792531f26f0cece2460639e8bc39cb7f706a826a779b4cf969b8a0e539c7f62fb3d30ad6aa8f80e"
            "30f1d128aafd68a2ce72ea0");
  const auto opened = device::hpke_open(*key, enc, ciphertext, info, aad, device::HpkeAead::aes_128_gcm);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plaintext);
}

TEST(Hpke, DamagedItemsGiveNothing) {
  const device::SharedDeviceKey key = device::parse_device_key(sk_rm);
  const device::SharedDeviceKey other = device::create_device_key();
  ASSERT_TRUE(key && other);
  Bytes compressed(enc.begin(), enc.begin() + 33);
  // y ends in 0xc4, which is even, so the prefix becomes 0x02. This is a correct compressed form
  // of the same point, and the case therefore tests that the form itself is refused.
  compressed[0] = 0x02 | (enc[64] & 1);
  Bytes off_curve = enc;
  // x stays and y ends in 0xc5 instead of 0xc4. Length and prefix are still right, so what has to
  // catch this is the curve equation.
  off_curve[64] ^= 0x01;
  Bytes wrong_prefix = enc;
  wrong_prefix[0] = 0x06;  // hybrid form, also 65 bytes
  Bytes flipped = ciphertext;
  // Byte 3 lies in the encrypted text, so the tag stays as it was and no longer matches.
  flipped[3] ^= 0x80;
  Bytes flipped_tag = ciphertext;
  flipped_tag.back() ^= 0x01;
  // Becomes 0x04 with x = y = 0, which has the right shape but is not a point of P-256.
  Bytes infinity(65, 0);
  infinity[0] = 0x04;
  struct Case {
    std::string what;
    // Not owned: key and other above must outlive the table.
    const device::DeviceKey* key;
    Bytes enc;
    Bytes ciphertext;
    Bytes info;
    Bytes aad;
  };
  // Apart from the shortened ciphertexts, each row changes one input of the vector that opens in
  // the test above, so a refusal can be put down to that input.
  const std::vector<Case> cases = {
      {"compressed enc (33 bytes)", key.get(), compressed, ciphertext, info, aad},
      {"64-byte enc", key.get(), Bytes(enc.begin() + 1, enc.end()), ciphertext, info, aad},
      {"66-byte enc", key.get(),
       [] {
         Bytes e = enc;
         e.push_back(0);
         return e;
       }(),
       ciphertext, info, aad},
      {"no 0x04", key.get(), wrong_prefix, ciphertext, info, aad},
      {"off the curve", key.get(), off_curve, ciphertext, info, aad},
      {"zero point", key.get(), infinity, ciphertext, info, aad},
      {"another device's key", other.get(), enc, ciphertext, info, aad},
      {"another info", key.get(), enc, ciphertext, text_bytes("ezrkssf-ubgd-rmqh-o8"), aad},
      {"another aad", key.get(), enc, ciphertext, info, {}},
      {"damaged ciphertext", key.get(), enc, flipped, info, aad},
      {"damaged tag", key.get(), enc, flipped_tag, info, aad},
      {"ciphertext of 15 bytes", key.get(), enc, Bytes(ciphertext.end() - 15, ciphertext.end()), info, aad},
      {"empty ciphertext", key.get(), enc, {}, info, aad},
      {"16 bytes that are no tag", key.get(), enc, Bytes(ciphertext.end() - 16, ciphertext.end()), info, aad},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(device::hpke_open(*c.key, c.enc, c.ciphertext, c.info, c.aad, device::HpkeAead::aes_128_gcm))
        << c.what;
  }
  // The delivery suite is AES-256-GCM with its own info: the vector does not open there.
  EXPECT_FALSE(device::hpke_open_keys(*key, enc, ciphertext));
}

}  // namespace
