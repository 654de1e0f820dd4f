// Verification time of detached CMS signatures: our verifier against OpenSSL's
// CMS_verify over the same messages, both in-process.
//   cms_bench DIR PAIRS MESSAGES [ROUNDS]
// DIR holds PAIRS pairs NNNN.txt (the signed content) and NNNN.p7s (the DER
// SignedData without content), NNNN = 0000 .. PAIRS-1 in four digits. One pass
// verifies MESSAGES messages, message i being pair i mod PAIRS, on each side;
// the fastest pass of each side over ROUNDS rounds is reported as
//   ours_ms <milliseconds>
//   openssl_ms <milliseconds>
// A message that fails to verify on either side ends the run with status 1.
//
// OpenSSL is called with CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY and no
// certificate store: like our verifier it then checks the content digest, the
// signed attributes and the signature value with the certificate carried in
// the message, builds no chain and leaves the content bytes as they are. The
// DER is decoded inside the timed loop on both sides.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "secure/crypto/cms_verify.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

struct Message {
  secure::crypto::Bytes content;
  secure::crypto::Bytes signature;
};

bool read_file(const std::string& path, secure::crypto::Bytes& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamsize size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

bool verify_ours(const Message& m) { return secure::crypto::verify_detached_signature(m.signature, m.content).ok(); }

bool verify_openssl(const Message& m) {
  const unsigned char* p = m.signature.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(m.signature.size())));
  BioPtr content(BIO_new_mem_buf(m.content.data(), static_cast<int>(m.content.size())));
  const bool ok =
      cms && content &&
      CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
  ERR_clear_error();
  return ok;
}

// Milliseconds for one pass of `count` messages; -1 when one does not verify.
template <class Verify>
double timed_pass(const std::vector<Message>& pairs, int count, Verify&& verify) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!verify(pairs[static_cast<std::size_t>(i) % pairs.size()])) return -1;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DIR PAIRS MESSAGES [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int pair_count = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  if (pair_count < 1 || pair_count > 9999 || count < 1) {
    std::fprintf(stderr, "PAIRS must be 1 .. 9999, MESSAGES at least 1\n");
    return 2;
  }
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

  std::vector<Message> pairs(static_cast<std::size_t>(pair_count));
  for (int i = 0; i < pair_count; ++i) {
    Message& m = pairs[static_cast<std::size_t>(i)];
    char name[16];
    std::snprintf(name, sizeof name, "/%04d", i);
    const std::string base = dir + name;
    if (!read_file(base + ".txt", m.content) || !read_file(base + ".p7s", m.signature)) {
      std::fprintf(stderr, "cannot read %s.txt / %s.p7s\n", base.c_str(), base.c_str());
      return 2;
    }
  }

  // Rounds alternate between the two sides so that neither profits from a
  // warmer machine; the first round also serves as warm-up for both.
  double ours = -1;
  double openssl = -1;
  for (int round = 0; round < rounds; ++round) {
    const double a = timed_pass(pairs, count, verify_ours);
    const double b = timed_pass(pairs, count, verify_openssl);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a message did not verify (%s)\n", a < 0 ? "ours" : "openssl");
      return 1;
    }
    ours = ours < 0 ? a : std::min(ours, a);
    openssl = openssl < 0 ? b : std::min(openssl, b);
  }
  std::printf("ours_ms %.1f\nopenssl_ms %.1f\n", ours, openssl);
  return 0;
}
