/*
 * Turns a raw secret scalar into a P-256 key pair and signs DPoP proofs with it through OpenSSL.
 * New and stored keys both pass through parse_device_key, which checks the scalar, derives the
 * public point and prepares the encoded header that later proofs reuse. A finished key is
 * immutable and reference counted, so the gateway's slot can be given another one while other
 * holders keep theirs. gate_dpop joins the parts: it corrects the clock, reads the slot and signs
 * with the key it finds there.
 */
#include "device/device_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <nlohmann/json.hpp>

#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/random.hpp"
#include "util/time.hpp"

#include "util/handle.hpp"

namespace device {

struct DeviceKeyData {
  // EVP_PKEY_free ignores null, so the destructor also works while pkey is not yet set.
  ~DeviceKeyData() { EVP_PKEY_free(pkey); }
  EVP_PKEY* pkey = nullptr;
  // Both coordinates keep their leading zeros, because a JWK for P-256 needs exactly 32 bytes
  // each.
  std::array<std::uint8_t, 32> x{};
  std::array<std::uint8_t, 32> y{};
  // base64url of the header JSON: the same for every proof of this key.
  std::string header_part;
};

DeviceKey::DeviceKey(std::unique_ptr<DeviceKeyData> data) : data_(std::move(data)) {}
// Defined here and not in the header, because unique_ptr can delete DeviceKeyData only where that
// type is complete.
DeviceKey::~DeviceKey() = default;

namespace {

using Bn = util::Owned<BIGNUM, BN_clear_free>;

std::string base64url_text(std::string_view text) {
  return util::encode_base64url(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Depends on the public point alone, so parse_device_key computes it once and dpop_proof only has
// to join it to a payload.
std::string header_part_for(const std::array<std::uint8_t, 32>& x, const std::array<std::uint8_t, 32>& y) {
  const nlohmann::json header = {
      {"alg", "ES256"},
      {"jwk", {{"crv", "P-256"}, {"kty", "EC"}, {"x", util::encode_base64url(x)}, {"y", util::encode_base64url(y)}}},
      {"typ", "dpop+jwt"}};
  return base64url_text(util::write_json(header));
}

}  // namespace

SharedDeviceKey parse_device_key(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 24 || bytes.size() > 32) return nullptr;
  std::array<std::uint8_t, 32> scalar{};
  // Right-aligns the big-endian number: 30 bytes start at index 2 and leave two leading zeros, so
  // the value stays the same.
  std::copy(bytes.begin(), bytes.end(), scalar.begin() + static_cast<std::ptrdiff_t>(32 - bytes.size()));

  const util::Owned<BN_CTX, BN_CTX_free> ctx(BN_CTX_secure_new());
  const util::Owned<EC_GROUP, EC_GROUP_free> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Bn d(BN_secure_new());
  if (!ctx || !group || !d) return nullptr;
  const bool read = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) != nullptr;
  // Wiped before the result is looked at, so the failure path leaves no copy on the stack either.
  OPENSSL_cleanse(scalar.data(), scalar.size());
  if (!read) return nullptr;
  // A usable scalar d satisfies 0 < d < group order; 0 would give the point at infinity, which has
  // no coordinates.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return nullptr;

  const util::Owned<EC_POINT, EC_POINT_free> point(EC_POINT_new(group.get()));
  std::array<std::uint8_t, 65> public_octets{};
  // With d in the generator's place and no second point this computes d · G. The uncompressed form
  // is 0x04, then x, then y: 1 + 32 + 32 = 65 bytes.
  if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, public_octets.data(),
                         public_octets.size(), ctx.get()) != public_octets.size()) {
    return nullptr;
  }

  const util::Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> bld(OSSL_PARAM_BLD_new());
  // The builder keeps references to d and public_octets until OSSL_PARAM_BLD_to_param runs, so
  // both must outlive that call.
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_octets.data(),
                                       public_octets.size()) != 1) {
    return nullptr;
  }
  const util::Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(bld.get()));
  const util::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
      EVP_PKEY_fromdata(pctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return nullptr;
  }

  auto data = std::make_unique<DeviceKeyData>();
  // From here the data object owns pkey and frees it.
  data->pkey = pkey;
  // Index 0 holds the 0x04 marker, so x is at 1 to 32 and y at 33 to 64.
  std::copy(public_octets.begin() + 1, public_octets.begin() + 33, data->x.begin());
  std::copy(public_octets.begin() + 33, public_octets.end(), data->y.begin());
  data->header_part = header_part_for(data->x, data->y);
  return std::make_shared<const DeviceKey>(std::move(data));
}

SharedDeviceKey create_device_key() {
  std::array<std::uint8_t, 32> scalar{};
  // A draw outside the valid range is refused by parse_device_key and replaced by a new one.
  // Reducing it modulo the order instead would favour some scalars. For P-256 about one draw in
  // 2^32 is too large.
  while (true) {
    util::fill_random(scalar);
    SharedDeviceKey key = parse_device_key(scalar);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    if (key) return key;
  }
}

std::array<std::uint8_t, 32> scalar_bytes(const DeviceKey& key) {
  std::array<std::uint8_t, 32> out{};
  BIGNUM* raw = nullptr;
  // With raw null OpenSSL allocates the number itself and leaves it to the caller, so Bn takes it
  // over and clears it when it is freed.
  if (EVP_PKEY_get_bn_param(key.data().pkey, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) util::fatal("Geraet");
  const Bn d(raw);
  // Pads on the left to 32 bytes, so a scalar with leading zeros comes back unchanged through
  // parse_device_key.
  if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) != 32) util::fatal("Geraet");
  return out;
}

std::array<std::uint8_t, 32> public_x(const DeviceKey& key) { return key.data().x; }
std::array<std::uint8_t, 32> public_y(const DeviceKey& key) { return key.data().y; }

std::int64_t issue_time(std::int64_t now, std::int64_t clock_offset) {
  std::int64_t sum = 0;
  // The sum overflows upward only with a positive offset and is then held at the maximum; an
  // overflow downward gives 0. Without overflow, now = 1000 and offset = -1500 make -500, which
  // also becomes 0.
  if (__builtin_add_overflow(now, clock_offset, &sum)) return clock_offset > 0 ? INT64_MAX : 0;
  return sum > 0 ? sum : 0;
}

std::string dpop_proof(const DeviceKey& key, std::string_view method, const server::Url& url, std::int64_t issued_at,
                       std::span<const std::uint8_t, 16> jti) {
  // Works on a copy, so the caller's URL keeps the query and fragment it still needs for the
  // request.
  server::Url target = url;
  target.query.reset();
  target.fragment.reset();
  const nlohmann::json payload = {{"htm", std::string(method)},
                                  {"htu", server::serialize_url(target)},
                                  {"iat", issued_at},
                                  {"jti", util::encode_base64url(jti)}};
  // The signature covers exactly this text, so the same string is returned in front of it and not
  // built again.
  const std::string signing_input = key.data().header_part + "." + base64url_text(util::write_json(payload));

  const util::Owned<EVP_MD_CTX, EVP_MD_CTX_free> md(EVP_MD_CTX_new());
  // A DER signature for P-256 takes at most 72 bytes: 2 for the sequence and twice 2 + 33.
  // der_length goes in as the capacity and comes out as the real length.
  std::array<std::uint8_t, 80> der{};
  std::size_t der_length = der.size();
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.data().pkey) != 1 ||
      EVP_DigestSign(md.get(), der.data(), &der_length, reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    util::fatal("Geraet");
  }
  const unsigned char* cursor = der.data();
  const util::Owned<ECDSA_SIG, ECDSA_SIG_free> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_length)));
  std::array<std::uint8_t, 64> raw{};
  // ES256 wants r and s side by side as 32 bytes each, not DER. An r of 31 bytes gets one zero in
  // front, so s still starts at index 32.
  if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32) {
    util::fatal("Geraet");
  }
  return signing_input + "." + util::encode_base64url(raw);
}

std::string dpop_proof(const DeviceKey& key, std::string_view method, const server::Url& url, std::int64_t issued_at) {
  std::array<std::uint8_t, 16> jti{};
  util::fill_random(jti);
  return dpop_proof(key, method, url, issued_at, jti);
}

void set_device_key(LoadedDeviceKey& slot, SharedDeviceKey key) {
  // The exchange hands the old reference out of the locked section, so a last reference frees its
  // OpenSSL key only after waiting readers can go on.
  SharedDeviceKey previous = slot.write([&](SharedDeviceKey& loaded) { return std::exchange(loaded, std::move(key)); });
  // `previous` is released here, outside the lock.
}

void unload_device_key(LoadedDeviceKey& slot) { set_device_key(slot, nullptr); }

std::optional<std::string> gate_dpop(const LoadedDeviceKey& slot, std::int64_t clock_offset, std::string_view method,
                                     const server::Url& url) {
  // Read before the lock is asked for, so the time is that of the call.
  const std::int64_t issued_at = issue_time(util::unix_now(), clock_offset);
  return slot.read([&](const SharedDeviceKey& loaded) -> std::optional<std::string> {
    // An empty slot is a normal state and not an error: the caller gets no proof to attach.
    if (!loaded) return std::nullopt;
    return dpop_proof(*loaded, method, url, issued_at);
  });
}

}  // namespace device
