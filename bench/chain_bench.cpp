// Chain checks of a three-level chain (root, intermediate, end entity):
// check_cert_chain with the whole built-in bundle and the root as an own
// chain's anchor, against OpenSSL's X509_verify_cert on a store built once
// from the same roots, both in-process.
//   chain_bench DIR CHECKS [ROUNDS]
// DIR holds croot.der, inter.der and smime.der (tests/secure/smime/make_pki.sh).
// The fastest pass of each side is reported as
//   ours_ms <milliseconds>
//   openssl_ms <milliseconds>
// A check that fails on either side ends the run with status 1. Both sides
// decode the end entity and the intermediate inside the timed loop and use
// the S/MIME signing purpose with partial chains.

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "secure/smime/trust.hpp"
#include "util/time.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using secure::smime::Bytes;

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

X509* parse(const Bytes& der) {
  const unsigned char* cursor = der.data();
  return d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "chain_bench DIR CHECKS [ROUNDS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int checks = std::atoi(argv[2]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const Bytes root = read_file(dir + "/croot.der");
  const Bytes inter = read_file(dir + "/inter.der");
  const Bytes leaf = read_file(dir + "/smime.der");
  const std::int64_t now = util::unix_now();

  secure::smime::OwnCert own;
  own.chain = {root};
  const std::vector<Bytes> intermediates = {inter};

  X509_STORE* store = X509_STORE_new();
  for (const Bytes& der : secure::smime::builtin_roots()) {
    X509* cert = parse(der);
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  X509* own_root = parse(root);
  X509_STORE_add_cert(store, own_root);
  X509_free(own_root);

  double ours_best = 1e300;
  double openssl_best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto ours_start = Clock::now();
    for (int i = 0; i < checks; ++i) {
      if (secure::smime::check_cert_chain(leaf, intermediates, std::span(&own, 1), now) !=
          secure::smime::ChainCheck::trusted) {
        std::fprintf(stderr, "ours: not trusted\n");
        return 1;
      }
    }
    ours_best = std::min(ours_best, std::chrono::duration<double, std::milli>(Clock::now() - ours_start).count());

    const auto openssl_start = Clock::now();
    for (int i = 0; i < checks; ++i) {
      X509* end_entity = parse(leaf);
      X509* middle = parse(inter);
      STACK_OF(X509)* untrusted = sk_X509_new_null();
      sk_X509_push(untrusted, middle);
      X509_STORE_CTX* context = X509_STORE_CTX_new();
      X509_STORE_CTX_init(context, store, end_entity, untrusted);
      X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SMIME_SIGN);
      X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
      X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now));
      X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
      const int verified = X509_verify_cert(context);
      X509_STORE_CTX_free(context);
      sk_X509_pop_free(untrusted, X509_free);
      X509_free(end_entity);
      if (verified != 1) {
        std::fprintf(stderr, "openssl: not trusted\n");
        return 1;
      }
    }
    openssl_best =
        std::min(openssl_best, std::chrono::duration<double, std::milli>(Clock::now() - openssl_start).count());
  }
  X509_STORE_free(store);
  std::printf("ours_ms %.1f\nopenssl_ms %.1f\n", ours_best, openssl_best);
  return 0;
}
