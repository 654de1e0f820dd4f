// Protecting outgoing mail of 10 MiB, both sides in-process on the same
// bytes:
//   S/MIME: smime_sign_encrypt (split, sign, encrypt, join) against OpenSSL's
//     CMS_sign + SMIME_write_CMS, then CMS_encrypt + SMIME_write_CMS of that
//     signed entity (streaming, the way OpenSSL writes S/MIME);
//   PGP/MIME: pgp_mime_encrypt of the entity against librnp's own armoured
//     encryption (rnp_op_encrypt with armour) of the same entity to the same
//     subkey, key import included on both sides.
//   secure_send_bench DIR COUNT
// DIR holds message.eml (the built message), anna.der/.p8/.pem/.key and
// root.der/.pem (the signer and its root), own1.der/.pem (the second
// recipient) from tests/secure/smime/make_mail_pki.sh, and bert.pub.asc from
// tests/secure/openpgp/make_protect_keys.sh. Each side runs COUNT times per round,
// the order alternating, over two rounds of which the first warms up; the
// medians are reported as
//   smime_ours_us <microseconds>
//   smime_openssl_us <microseconds>
//   pgp_ours_us <microseconds>
//   pgp_rnp_us <microseconds>
// A failure on either side ends the run with status 1.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/paired.hpp"
#include "mime/secured.hpp"
#include "secure/openpgp/protect.hpp"
#include "secure/smime/protect.hpp"
#include "util/time.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using secure::crypto::Bytes;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
Bytes read_bytes(const std::string& path) {
  const std::string text = read_text(path);
  return Bytes(text.begin(), text.end());
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

X509* read_pem_cert(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return cert;
}

// OpenSSL's own S/MIME: the signed entity written out, then enveloped and
// written out; the size of the result, 0 on failure.
std::size_t openssl_sign_encrypt(const std::string& entity, X509* signer, EVP_PKEY* key, STACK_OF(X509) * chain,
                                 STACK_OF(X509) * recipients) {
  const int sign_flags = CMS_DETACHED | CMS_BINARY | CMS_STREAM | CMS_NOSMIMECAP;
  BIO* in = BIO_new_mem_buf(entity.data(), static_cast<int>(entity.size()));
  BIO* signed_text = BIO_new(BIO_s_mem());
  CMS_ContentInfo* signed_data = CMS_sign(signer, key, chain, in, sign_flags);
  const bool signed_ok = signed_data != nullptr && SMIME_write_CMS(signed_text, signed_data, in, sign_flags) == 1;
  CMS_ContentInfo_free(signed_data);
  BIO_free(in);
  std::size_t size = 0;
  if (signed_ok) {
    const int encrypt_flags = CMS_BINARY | CMS_STREAM;
    BIO* out = BIO_new(BIO_s_mem());
    CMS_ContentInfo* enveloped = CMS_encrypt(recipients, signed_text, EVP_aes_256_cbc(), encrypt_flags);
    if (enveloped != nullptr && SMIME_write_CMS(out, enveloped, signed_text, encrypt_flags) == 1) {
      size = static_cast<std::size_t>(BIO_pending(out));
    }
    CMS_ContentInfo_free(enveloped);
    BIO_free(out);
  }
  BIO_free(signed_text);
  return size;
}

// librnp's own armoured encryption of the entity to the key's encryption
// subkey, as pgp_mime_encrypt asks for it; the armour's size, 0 on failure.
std::size_t rnp_encrypt_armoured(const std::string& entity, const std::string& public_key) {
  rnp_ffi_t ffi = nullptr;
  if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS) return 0;
  std::size_t size = 0;
  rnp_input_t key_input = nullptr;
  rnp_input_t input = nullptr;
  rnp_output_t output = nullptr;
  rnp_op_encrypt_t op = nullptr;
  rnp_key_handle_t primary = nullptr;
  rnp_key_handle_t subkey = nullptr;
  char* imported = nullptr;
  std::uint8_t* buffer = nullptr;
  size_t length = 0;
  if (rnp_input_from_memory(&key_input, reinterpret_cast<const std::uint8_t*>(public_key.data()), public_key.size(),
                            false) == RNP_SUCCESS &&
      rnp_import_keys(ffi, key_input, RNP_LOAD_SAVE_PUBLIC_KEYS, &imported) == RNP_SUCCESS &&
      rnp_locate_key(ffi, "userid", "Bert <bert@example.org>", &primary) == RNP_SUCCESS && primary != nullptr &&
      rnp_key_get_subkey_at(primary, 0, &subkey) == RNP_SUCCESS &&
      rnp_input_from_memory(&input, reinterpret_cast<const std::uint8_t*>(entity.data()), entity.size(), false) ==
          RNP_SUCCESS &&
      rnp_output_to_memory(&output, 0) == RNP_SUCCESS &&
      rnp_op_encrypt_create(&op, ffi, input, output) == RNP_SUCCESS &&
      rnp_op_encrypt_add_recipient(op, subkey) == RNP_SUCCESS &&
      rnp_op_encrypt_set_cipher(op, RNP_ALGNAME_AES_256) == RNP_SUCCESS &&
      rnp_op_encrypt_set_aead(op, "None") == RNP_SUCCESS &&
      rnp_op_encrypt_set_compression(op, "Uncompressed", 0) == RNP_SUCCESS &&
      rnp_op_encrypt_set_file_name(op, "") == RNP_SUCCESS && rnp_op_encrypt_set_armor(op, true) == RNP_SUCCESS &&
      rnp_op_encrypt_execute(op) == RNP_SUCCESS &&
      rnp_output_memory_get_buf(output, &buffer, &length, false) == RNP_SUCCESS) {
    size = length;
  }
  rnp_buffer_destroy(imported);
  rnp_op_encrypt_destroy(op);
  rnp_output_destroy(output);
  rnp_input_destroy(input);
  rnp_input_destroy(key_input);
  rnp_key_handle_destroy(subkey);
  rnp_key_handle_destroy(primary);
  rnp_ffi_destroy(ffi);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "secure_send_bench DIR COUNT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t count = static_cast<std::size_t>(std::atoi(argv[2]));
  const std::string message = read_text(dir + "/message.eml");
  const std::string entity = mime::split_outer_headers(message).entity;
  const secure::smime::OwnCert signer{
      read_bytes(dir + "/anna.der"), {read_bytes(dir + "/root.der")}, read_bytes(dir + "/anna.p8"), false};
  const std::vector<Bytes> recipients{read_bytes(dir + "/anna.der"), read_bytes(dir + "/own1.der")};
  const std::vector<std::string> public_keys{read_text(dir + "/bert.pub.asc")};

  X509* anna = read_pem_cert(dir + "/anna.pem");
  X509* root = read_pem_cert(dir + "/root.pem");
  X509* own1 = read_pem_cert(dir + "/own1.pem");
  FILE* key_file = std::fopen((dir + "/anna.key").c_str(), "r");
  EVP_PKEY* key = key_file != nullptr ? PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr) : nullptr;
  if (key_file != nullptr) std::fclose(key_file);
  if (anna == nullptr || root == nullptr || own1 == nullptr || key == nullptr) {
    std::fprintf(stderr, "certificates or key unreadable\n");
    return 2;
  }
  STACK_OF(X509)* chain = sk_X509_new_null();
  sk_X509_push(chain, root);
  STACK_OF(X509)* openssl_recipients = sk_X509_new_null();
  sk_X509_push(openssl_recipients, anna);
  sk_X509_push(openssl_recipients, own1);

  const std::int64_t now = util::unix_now();
  const auto smime_times = bench::paired_rounds(
      count,
      [&](std::size_t) {
        const auto start = Clock::now();
        const auto protected_message =
            secure::smime::smime_sign_encrypt(message, &signer, &recipients, now, std::nullopt);
        const double took = since(start);
        return protected_message.ok() ? took : -1.0;
      },
      [&](std::size_t) {
        const auto start = Clock::now();
        const std::size_t size = openssl_sign_encrypt(entity, anna, key, chain, openssl_recipients);
        const double took = since(start);
        return size > entity.size() ? took : -1.0;
      });
  const auto pgp_times = bench::paired_rounds(
      count,
      [&](std::size_t) {
        const auto start = Clock::now();
        const auto encrypted = secure::openpgp::pgp_mime_encrypt(entity, public_keys);
        const double took = since(start);
        return encrypted.ok() ? took : -1.0;
      },
      [&](std::size_t) {
        const auto start = Clock::now();
        const std::size_t size = rnp_encrypt_armoured(entity, public_keys.front());
        const double took = since(start);
        return size > entity.size() ? took : -1.0;
      });

  sk_X509_free(chain);
  sk_X509_free(openssl_recipients);
  X509_free(anna);
  X509_free(root);
  X509_free(own1);
  EVP_PKEY_free(key);
  if (!smime_times || !pgp_times) {
    std::fprintf(stderr, "a protection failed\n");
    return 1;
  }
  std::printf("smime_ours_us %.1f\nsmime_openssl_us %.1f\npgp_ours_us %.1f\npgp_rnp_us %.1f\n",
              bench::median(smime_times->first), bench::median(smime_times->second), bench::median(pgp_times->first),
              bench::median(pgp_times->second));
  return 0;
}
