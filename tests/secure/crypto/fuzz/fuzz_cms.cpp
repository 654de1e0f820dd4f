// libFuzzer target for the CMS entry points: signature verification and
// decryption. The own certificate and key are the fixture files scripts/fuzz
// makes once with openssl (QUELMAR_FUZZ_CMS_KEYS names their folder, holding
// cert.der and key.der as PKCS#8), and the enveloped seeds are encrypted to
// that certificate, so inputs reach the content decryption.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "secure/crypto/cms_decrypt.hpp"
#include "secure/crypto/cms_verify.hpp"

namespace {

struct Material {
  secure::crypto::Bytes certificate;
  secure::crypto::Bytes private_key;
};

secure::crypto::Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return secure::crypto::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Material load_material() {
  const char* folder = std::getenv("QUELMAR_FUZZ_CMS_KEYS");
  Material m;
  if (folder != nullptr) {
    m.certificate = read_file(std::string(folder) + "/cert.der");
    m.private_key = read_file(std::string(folder) + "/key.der");
  }
  if (m.certificate.empty() || m.private_key.empty()) {
    std::fprintf(stderr, "QUELMAR_FUZZ_CMS_KEYS must name a folder with cert.der and key.der (see scripts/fuzz)\n");
    std::exit(2);
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Material material = load_material();
  static const secure::crypto::Bytes content = {'H', 'a', 'l', 'l', 'o', '\r', '\n'};
  const secure::crypto::ByteView input(data, size);
  (void)secure::crypto::verify_detached_signature(input, content);
  const secure::crypto::OwnIdentity identity{material.certificate, material.private_key};
  (void)secure::crypto::decrypt_enveloped(input, {&identity, 1});
  return 0;
}
