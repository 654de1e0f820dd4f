#include "device/device_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <map>

#include <nlohmann/json.hpp>

#include "offline/sealed.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/random.hpp"
#include "util/time.hpp"

namespace device {

struct DeviceKeyData {
  ~DeviceKeyData() { EVP_PKEY_free(pkey); }
  EVP_PKEY* pkey = nullptr;
  std::array<std::uint8_t, 32> x{};
  std::array<std::uint8_t, 32> y{};
  // base64url of the header JSON: the same for every proof of this key.
  std::string header_part;
};

DeviceKey::DeviceKey(std::unique_ptr<DeviceKeyData> data) : data_(std::move(data)) {}
DeviceKey::~DeviceKey() = default;

namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct GroupFree {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
  void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct SigFree {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

std::string base64url_text(std::string_view text) {
  return util::encode_base64url(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string header_part_for(const std::array<std::uint8_t, 32>& x, const std::array<std::uint8_t, 32>& y) {
  const nlohmann::json header = {
      {"alg", "ES256"},
      {"jwk", {{"crv", "P-256"}, {"kty", "EC"}, {"x", util::encode_base64url(x)}, {"y", util::encode_base64url(y)}}},
      {"typ", "dpop+jwt"}};
  return base64url_text(util::write_json(header));
}

// Keys made while the vault key is the run's own and the stored key of that
// server belongs to the keyring's key: storing them would replace it, so
// they live here for this run only, one per server address text.
util::Locked<std::map<std::string, SharedDeviceKey, std::less<>>>& run_keys() {
  static util::Locked<std::map<std::string, SharedDeviceKey, std::less<>>> keys("Laufschluessel");
  return keys;
}

SharedDeviceKey run_key(std::string_view server_text) {
  return run_keys().with([&](const auto& keys) -> SharedDeviceKey {
    const auto found = keys.find(server_text);
    return found == keys.end() ? nullptr : found->second;
  });
}

// The stored key of that server when it opens and reads as a key.
SharedDeviceKey stored_key(offline::OfflineStore& store, std::string_view server_text) {
  std::optional<offline::Bytes> stored = offline::get_sealed_setting(store, server_key(device_key_setting, server_text));
  if (!stored) return nullptr;
  SharedDeviceKey key = parse_device_key(*stored);
  OPENSSL_cleanse(stored->data(), stored->size());
  return key;
}

}  // namespace

std::string server_key(std::string_view name, std::string_view server_text) {
  std::string key(name);
  key.push_back(':');
  key.append(server_text);
  return key;
}

SharedDeviceKey parse_device_key(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 24 || bytes.size() > 32) return nullptr;
  std::array<std::uint8_t, 32> scalar{};
  std::copy(bytes.begin(), bytes.end(), scalar.begin() + static_cast<std::ptrdiff_t>(32 - bytes.size()));

  const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
  const std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Bn d(BN_secure_new());
  if (!ctx || !group || !d) return nullptr;
  const bool read = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) != nullptr;
  OPENSSL_cleanse(scalar.data(), scalar.size());
  if (!read) return nullptr;
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return nullptr;

  const std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
  std::array<std::uint8_t, 65> public_octets{};
  if (!point || EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, public_octets.data(),
                         public_octets.size(), ctx.get()) != public_octets.size()) {
    return nullptr;
  }

  const std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_octets.data(),
                                       public_octets.size()) != 1) {
    return nullptr;
  }
  const std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
      EVP_PKEY_fromdata(pctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return nullptr;
  }

  auto data = std::make_unique<DeviceKeyData>();
  data->pkey = pkey;
  std::copy(public_octets.begin() + 1, public_octets.begin() + 33, data->x.begin());
  std::copy(public_octets.begin() + 33, public_octets.end(), data->y.begin());
  data->header_part = header_part_for(data->x, data->y);
  return std::make_shared<const DeviceKey>(std::move(data));
}

SharedDeviceKey create_device_key() {
  std::array<std::uint8_t, 32> scalar{};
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
  if (EVP_PKEY_get_bn_param(key.data().pkey, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) util::fatal("Geraet");
  const Bn d(raw);
  if (BN_bn2binpad(d.get(), out.data(), static_cast<int>(out.size())) != 32) util::fatal("Geraet");
  return out;
}

std::array<std::uint8_t, 32> public_x(const DeviceKey& key) { return key.data().x; }
std::array<std::uint8_t, 32> public_y(const DeviceKey& key) { return key.data().y; }

SharedDeviceKey device_signing_key(offline::OfflineStore& store, std::string_view server_text) {
  if (SharedDeviceKey key = stored_key(store, server_text)) return key;
  if (SharedDeviceKey key = run_key(server_text)) return key;
  SharedDeviceKey key = create_device_key();
  std::array<std::uint8_t, 32> scalar = scalar_bytes(*key);
  const bool stored = offline::put_sealed_setting(store, server_key(device_key_setting, server_text), scalar);
  OPENSSL_cleanse(scalar.data(), scalar.size());
  if (!stored) run_keys().with([&](auto& keys) { keys.insert_or_assign(std::string(server_text), key); });
  return key;
}

bool is_device_bound(offline::OfflineStore& store, std::string_view server_text) {
  return offline::get_setting(store, server_key(device_bound_setting, server_text)).has_value();
}

SharedDeviceKey bound_device_key(offline::OfflineStore& store, std::string_view server_text) {
  if (!is_device_bound(store, server_text)) return nullptr;
  if (SharedDeviceKey key = stored_key(store, server_text)) return key;
  return run_key(server_text);
}

void forget_device_key(offline::OfflineStore& store, std::string_view server_text) {
  offline::delete_setting(store, server_key(device_key_setting, server_text));
  offline::delete_setting(store, server_key(device_bound_setting, server_text));
  run_keys().with([&](auto& keys) {
    if (const auto found = keys.find(server_text); found != keys.end()) keys.erase(found);
  });
}

void forget_all_device_keys(offline::OfflineStore& store) {
  offline::delete_setting_family(store, device_key_setting);
  offline::delete_setting_family(store, device_bound_setting);
  run_keys().with([](auto& keys) { keys.clear(); });
}

void move_legacy_device_settings(offline::OfflineStore& store, std::string_view server_text) {
  if (std::optional<offline::Bytes> legacy = offline::get_sealed_setting(store, device_key_setting)) {
    const std::string scoped = server_key(device_key_setting, server_text);
    if (!offline::get_sealed_setting(store, scoped)) offline::put_sealed_setting(store, scoped, *legacy);
    OPENSSL_cleanse(legacy->data(), legacy->size());
    offline::delete_setting(store, device_key_setting);
  }
  if (std::optional<std::string> bound = offline::get_setting(store, device_bound_setting)) {
    offline::put_setting(store, server_key(device_bound_setting, server_text), *bound);
    offline::delete_setting(store, device_bound_setting);
  }
}

std::int64_t issue_time(std::int64_t now, std::int64_t clock_offset) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(now, clock_offset, &sum)) return clock_offset > 0 ? INT64_MAX : 0;
  return sum > 0 ? sum : 0;
}

std::string dpop_proof(const DeviceKey& key, std::string_view method, const server::Url& url, std::int64_t issued_at,
                       std::span<const std::uint8_t, 16> jti) {
  server::Url target = url;
  target.query.reset();
  target.fragment.reset();
  const nlohmann::json payload = {{"htm", std::string(method)},
                                  {"htu", server::serialize_url(target)},
                                  {"iat", issued_at},
                                  {"jti", util::encode_base64url(jti)}};
  const std::string signing_input = key.data().header_part + "." + base64url_text(util::write_json(payload));

  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  std::array<std::uint8_t, 80> der{};
  std::size_t der_length = der.size();
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.data().pkey) != 1 ||
      EVP_DigestSign(md.get(), der.data(), &der_length, reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    util::fatal("Geraet");
  }
  const unsigned char* cursor = der.data();
  const std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_length)));
  std::array<std::uint8_t, 64> raw{};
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
  SharedDeviceKey previous = slot.write([&](SharedDeviceKey& loaded) { return std::exchange(loaded, std::move(key)); });
  // `previous` is released here, outside the lock.
}

void unload_device_key(LoadedDeviceKey& slot) { set_device_key(slot, nullptr); }

std::optional<std::string> gate_dpop(const LoadedDeviceKey& slot, std::int64_t clock_offset, std::string_view method,
                                     const server::Url& url) {
  const std::int64_t issued_at = issue_time(util::unix_now(), clock_offset);
  return slot.read([&](const SharedDeviceKey& loaded) -> std::optional<std::string> {
    if (!loaded) return std::nullopt;
    return dpop_proof(*loaded, method, url, issued_at);
  });
}

}  // namespace device
