// The device key: scalar rules, storage per server, the legacy move, and the
// byte form of DPoP proofs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "device/device_store.hpp"
#include "offline/sealed.hpp"
#include "tests/support/store_fixture.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* order_hex = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
constexpr const char* server_a = "https://a.example/";
constexpr const char* server_b = "https://b.example:8443/";

Bytes hex(std::string_view text) { return *util::decode_hex(text); }

std::string part_json(std::string_view part) {
  const Bytes bytes = *util::decode_base64url(part);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> parts(const std::string& proof) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t dot = proof.find('.'); dot != std::string::npos; dot = proof.find('.', start)) {
    out.push_back(proof.substr(start, dot - start));
    start = dot + 1;
  }
  out.push_back(proof.substr(start));
  return out;
}

TEST(ParseDeviceKey, ScalarRules) {
  Bytes n_minus_1 = hex(order_hex);
  n_minus_1.back() -= 1;
  struct Case {
    const char* name;
    Bytes bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"32 bytes", Bytes(32, 0x11), true},
      {"n - 1", n_minus_1, true},
      {"one",
       [] {
         Bytes b(32, 0);
         b.back() = 1;
         return b;
       }(),
       true},
      {"31 bytes", Bytes(31, 0x22), true},
      {"24 bytes", Bytes(24, 0x33), true},
      {"23 bytes", Bytes(23, 0x33), false},
      {"33 bytes", Bytes(33, 0x01), false},
      {"empty", Bytes(), false},
      {"zero", Bytes(32, 0), false},
      {"n", hex(order_hex), false},
      {"all ones", Bytes(32, 0xff), false},
  };
  for (const Case& c : cases) EXPECT_EQ(device::parse_device_key(c.bytes) != nullptr, c.valid) << c.name;
}

TEST(ParseDeviceKey, ShortScalarsArePaddedOnTheLeft) {
  const Bytes short_scalar(31, 0x5a);
  Bytes padded(32, 0x5a);
  padded[0] = 0;
  const auto a = device::parse_device_key(short_scalar);
  const auto b = device::parse_device_key(padded);
  ASSERT_TRUE(a && b);
  const auto scalar = device::scalar_bytes(*a);
  EXPECT_EQ(Bytes(scalar.begin(), scalar.end()), padded);
  EXPECT_EQ(device::public_x(*a), device::public_x(*b));
  EXPECT_EQ(device::public_y(*a), device::public_y(*b));
}

TEST(DpopProof, ByteForm) {
  const auto key = device::parse_device_key(Bytes(32, 0x42));
  ASSERT_TRUE(key);
  const server::Url url = *server::parse_url("https://mail.example.org:8443/api/jmap?x=1&y=%20#frag");
  std::array<std::uint8_t, 16> jti{};
  for (std::size_t i = 0; i < jti.size(); ++i) jti[i] = static_cast<std::uint8_t>(0xf0 + i);

  const std::string proof = device::dpop_proof(*key, "POST", url, 1'700'000'000, jti);
  const std::vector<std::string> p = parts(proof);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(part_json(p[0]), R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":")" +
                                 util::encode_base64url(device::public_x(*key)) + R"(","y":")" +
                                 util::encode_base64url(device::public_y(*key)) + R"("},"typ":"dpop+jwt"})");
  EXPECT_EQ(
      part_json(p[1]),
      R"({"htm":"POST","htu":"https://mail.example.org:8443/api/jmap","iat":1700000000,"jti":"8PHy8_T19vf4-fr7_P3-_w"})");
  EXPECT_EQ(p[2].size(), 86u);
  for (const std::string& part : p) EXPECT_EQ(part.find_first_of("=+/"), std::string::npos);

  // Lower-case methods are signed as given; "/" stays unescaped in htu.
  EXPECT_NE(part_json(parts(device::dpop_proof(*key, "get", url, 5, jti))[1]).find(R"("htm":"get")"),
            std::string::npos);
}

TEST(DpopProof, HeaderFixedPerKeyPayloadAndSignatureFresh) {
  const auto key = device::create_device_key();
  const server::Url url = *server::parse_url("https://mail.example.org/api/x");
  const std::string first = device::dpop_proof(*key, "GET", url, 100);
  const std::string second = device::dpop_proof(*key, "GET", url, 100);
  const auto a = parts(first);
  const auto b = parts(second);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_NE(a[1], b[1]);  // jti
  EXPECT_NE(a[2], b[2]);
  EXPECT_NE(parts(device::dpop_proof(*device::create_device_key(), "GET", url, 100))[0], a[0]);
}

TEST(IssueTime, OffsetAndFloor) {
  EXPECT_EQ(device::issue_time(1000, 25), 1025);
  EXPECT_EQ(device::issue_time(1000, -40), 960);
  EXPECT_EQ(device::issue_time(1000, -1000), 0);
  EXPECT_EQ(device::issue_time(1000, -5000), 0);
  EXPECT_EQ(device::issue_time(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(device::issue_time(0, INT64_MIN), 0);
}

TEST(GateDpop, OnlyWithALoadedKey) {
  device::LoadedDeviceKey slot("Geraet");
  const server::Url url = *server::parse_url("https://mail.example.org/api/x");
  EXPECT_EQ(device::gate_dpop(slot, 0, "GET", url), std::nullopt);
  device::set_device_key(slot, device::create_device_key());
  const std::optional<std::string> proof = device::gate_dpop(slot, -2'000'000'000'000, "GET", url);
  ASSERT_TRUE(proof);
  EXPECT_NE(part_json(parts(*proof)[1]).find(R"("iat":0,)"), std::string::npos);
  device::unload_device_key(slot);
  EXPECT_EQ(device::gate_dpop(slot, 0, "GET", url), std::nullopt);
}

class DeviceStoreTest : public test_support::StoreTest {
 protected:
  Bytes stored_scalar(const std::string& server) {
    return offline::get_sealed_setting(*store_, device::server_key("device_key", server)).value_or(Bytes());
  }
};

TEST_F(DeviceStoreTest, KeyIsMadeOncePerServerAndKeptSealed) {
  const auto a1 = device::device_signing_key(*store_, server_a);
  const auto a2 = device::device_signing_key(*store_, server_a);
  const auto b = device::device_signing_key(*store_, server_b);
  EXPECT_EQ(device::public_x(*a1), device::public_x(*a2));
  EXPECT_NE(device::public_x(*a1), device::public_x(*b));
  const auto scalar = device::scalar_bytes(*a1);
  EXPECT_EQ(stored_scalar(server_a), Bytes(scalar.begin(), scalar.end()));
  // The setting holds the sealed value only.
  const std::string text = *offline::get_setting(*store_, std::string("device_key:") + server_a);
  EXPECT_EQ(text.find(util::encode_base64(scalar)), std::string::npos);
}

TEST_F(DeviceStoreTest, BadStoredValuesAreReplaced) {
  Bytes short_scalar(31, 0x07);
  offline::put_sealed_setting(*store_, device::server_key("device_key", server_a), short_scalar);
  const auto kept = device::device_signing_key(*store_, server_a);
  EXPECT_EQ(device::public_x(*kept), device::public_x(*device::parse_device_key(short_scalar)));

  for (const Bytes& bad : {Bytes(32, 0), Bytes(33, 1)}) {
    offline::put_sealed_setting(*store_, device::server_key("device_key", server_b), bad);
    const auto fresh = device::device_signing_key(*store_, server_b);
    EXPECT_EQ(stored_scalar(server_b).size(), 32u);
    EXPECT_NE(stored_scalar(server_b), bad);
    EXPECT_EQ(device::public_x(*device::device_signing_key(*store_, server_b)), device::public_x(*fresh));
  }
  // A value that is not sealed at all.
  offline::put_setting(*store_, device::server_key("device_key", server_b), "kein Schluessel");
  EXPECT_TRUE(device::device_signing_key(*store_, server_b));
  EXPECT_EQ(stored_scalar(server_b).size(), 32u);
}

TEST_F(DeviceStoreTest, BoundKeyOnlyWhenBound) {
  const auto key = device::device_signing_key(*store_, server_a);
  EXPECT_EQ(device::bound_device_key(*store_, server_a), nullptr);
  EXPECT_EQ(device::bound_device_key(*store_, server_b), nullptr);
  offline::put_setting(*store_, device::server_key("device_bound", server_a), "1");
  offline::put_setting(*store_, device::server_key("device_bound", server_b), "1");
  const auto bound = device::bound_device_key(*store_, server_a);
  ASSERT_TRUE(bound);
  EXPECT_EQ(device::public_x(*bound), device::public_x(*key));
  // Bound but without a key: none, and none is made.
  EXPECT_EQ(device::bound_device_key(*store_, server_b), nullptr);
  EXPECT_FALSE(offline::get_setting(*store_, device::server_key("device_key", server_b)));
}

TEST_F(DeviceStoreTest, LegacySettingsMoveToTheServer) {
  const Bytes legacy(32, 0x31);
  offline::put_sealed_setting(*store_, "device_key", legacy);
  offline::put_setting(*store_, "device_bound", "1");
  device::move_legacy_device_settings(*store_, server_a);
  EXPECT_EQ(stored_scalar(server_a), legacy);
  EXPECT_EQ(offline::get_setting(*store_, std::string("device_bound:") + server_a), "1");
  EXPECT_FALSE(offline::get_setting(*store_, "device_key"));
  EXPECT_FALSE(offline::get_setting(*store_, "device_bound"));

  // A readable per-server key stays; the legacy one goes all the same.
  offline::put_sealed_setting(*store_, "device_key", Bytes(32, 0x55));
  device::move_legacy_device_settings(*store_, server_a);
  EXPECT_EQ(stored_scalar(server_a), legacy);
  EXPECT_FALSE(offline::get_setting(*store_, "device_key"));
}

}  // namespace
