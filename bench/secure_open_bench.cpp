// Opening signed-then-encrypted S/MIME mail: open_secured_message (GMime for
// the headers, our CMS decryption and verification, the chain check)
// against OpenSSL's SMIME_read_CMS + CMS_decrypt, then SMIME_read_CMS +
// CMS_verify with the chain checked against the same root, in-process.
//   secure_open_bench DIR MESSAGES
// DIR holds mail.eml (the message), own1.der, own1.p8, own1.pem, own1.key and
// root.der/root.pem (tests/secure/smime/make_mail_pki.sh). Each message is opened by
// both sides, the order alternating, over two rounds of which the first
// warms up; the medians are reported as
//   ours_us <microseconds>
//   openssl_us <microseconds>
// An opening that fails or does not verify on either side ends the run with
// status 1.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/paired.hpp"
#include "secure/smime/open.hpp"
#include "util/time.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using secure::smime::Bytes;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// OpenSSL's own way: both layers read from their S/MIME text.
bool openssl_open(const Bytes& mail, EVP_PKEY* key, X509* cert, X509_STORE* store) {
  BIO* in = BIO_new_mem_buf(mail.data(), static_cast<int>(mail.size()));
  CMS_ContentInfo* enveloped = SMIME_read_CMS(in, nullptr);
  BIO_free(in);
  if (enveloped == nullptr) return false;
  BIO* inner = BIO_new(BIO_s_mem());
  const bool decrypted = CMS_decrypt(enveloped, key, cert, nullptr, inner, 0) == 1;
  CMS_ContentInfo_free(enveloped);
  if (!decrypted) {
    BIO_free(inner);
    return false;
  }
  BIO* content = nullptr;
  CMS_ContentInfo* signed_data = SMIME_read_CMS(inner, &content);
  bool verified = false;
  if (signed_data != nullptr) {
    BIO* out = BIO_new(BIO_s_null());
    verified = CMS_verify(signed_data, nullptr, store, content, out, 0) == 1;
    BIO_free(out);
    CMS_ContentInfo_free(signed_data);
  }
  BIO_free(content);
  BIO_free(inner);
  return verified;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "secure_open_bench DIR MESSAGES\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t messages = static_cast<std::size_t>(std::atoi(argv[2]));
  const Bytes mail = read_file(dir + "/mail.eml");
  const std::vector<secure::smime::OwnCert> own = {
      {read_file(dir + "/own1.der"), {read_file(dir + "/root.der")}, read_file(dir + "/own1.p8"), false}};
  const secure::smime::OpenInputs inputs{own, {}, {}, util::unix_now()};

  FILE* key_file = std::fopen((dir + "/own1.key").c_str(), "r");
  FILE* cert_file = std::fopen((dir + "/own1.pem").c_str(), "r");
  FILE* root_file = std::fopen((dir + "/root.pem").c_str(), "r");
  if (key_file == nullptr || cert_file == nullptr || root_file == nullptr) return 2;
  EVP_PKEY* key = PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr);
  X509* cert = PEM_read_X509(cert_file, nullptr, nullptr, nullptr);
  X509* root = PEM_read_X509(root_file, nullptr, nullptr, nullptr);
  std::fclose(key_file);
  std::fclose(cert_file);
  std::fclose(root_file);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root);

  const auto times = bench::paired_rounds(
      messages,
      [&](std::size_t) {
        const auto start = Clock::now();
        const auto opened = secure::smime::open_secured_message(mail, inputs);
        const double took = since(start);
        return opened && opened->encrypted && opened->verified && opened->trusted ? took : -1.0;
      },
      [&](std::size_t) {
        const auto start = Clock::now();
        const bool ok = openssl_open(mail, key, cert, store);
        const double took = since(start);
        return ok ? took : -1.0;
      });
  X509_STORE_free(store);
  X509_free(root);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!times) {
    std::fprintf(stderr, "an opening failed\n");
    return 1;
  }
  std::printf("ours_us %.1f\nopenssl_us %.1f\n", bench::median(times->first), bench::median(times->second));
  return 0;
}
