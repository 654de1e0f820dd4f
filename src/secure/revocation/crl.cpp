/*
 * Pulls the addresses of revocation lists out of a certificate and turns a server's answer into
 * DER bytes. Both functions report bad input through an empty result and not through an error. The
 * decoded bytes are not parsed as a list here, so a caller must still do that.
 */
#include "secure/revocation/crl.hpp"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string_view>

#include "util/base64.hpp"
#include "util/mail_text.hpp"
#include "util/handle.hpp"
#include "util/text.hpp"

namespace secure::revocation {
namespace {

constexpr std::size_t max_urls = 3;

using X509Ptr = util::Owned<X509, X509_free>;
// Gives the two-argument stack release the one-argument form that the owning handle takes; it
// frees the points along with the stack.
void free_points(CRL_DIST_POINTS* points) { sk_DIST_POINT_pop_free(points, DIST_POINT_free); }
using PointsPtr = util::Owned<CRL_DIST_POINTS, free_points>;

}  // namespace

std::vector<std::string> crl_urls(std::span<const std::uint8_t> der) {
  std::vector<std::string> urls;
  const unsigned char* cursor = der.data();
  X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // The parser moves `cursor` behind the certificate, so this also refuses input with extra bytes
  // after it.
  if (!cert || cursor != der.data() + der.size()) return urls;
  int critical = 0;
  // A repeated extension reads as -2, an absent one as -1.
  PointsPtr points(
      static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert.get(), NID_crl_distribution_points, &critical, nullptr)));
  if (!points) return urls;
  for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    // Type 0 marks a full name. The check must come before `fullname` is read, because the name is
    // a union that otherwise holds a relative name.
    if (point == nullptr || point->distpoint == nullptr || point->distpoint->type != 0) continue;
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, k);
      if (name == nullptr || name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                             static_cast<std::size_t>(ASN1_STRING_length(uri)));
      if (!text.starts_with("http://") && !text.starts_with("https://")) continue;
      if (std::ranges::find(urls, text) == urls.end()) urls.push_back(text);
    }
  }
  // Cut only after repeats are gone, so the cap counts distinct addresses: A, A, B, C, D gives A,
  // B, C.
  if (urls.size() > max_urls) urls.resize(max_urls);
  return urls;
}

std::optional<Bytes> decode_crl_body(std::span<const std::uint8_t> body) {
  if (body.empty()) return std::nullopt;
  if (body.front() == 0x30) return Bytes(body.begin(), body.end());
  const std::string_view text = util::as_text(body);
  if (!util::valid_utf8(text)) return std::nullopt;
  static constexpr std::string_view begin = "-----BEGIN X509 CRL-----";
  static constexpr std::string_view end = "-----END X509 CRL-----";
  const std::size_t start = text.find(begin);
  if (start == std::string_view::npos) return std::nullopt;
  // The search starts behind the 24-character begin marker. With the markers at 0 and 100, the 76
  // characters from 24 on are decoded. Later blocks are ignored.
  const std::size_t stop = text.find(end, start + begin.size());
  if (stop == std::string_view::npos) return std::nullopt;
  return util::decode_base64(
      util::strip_base64_whitespace(text.substr(start + begin.size(), stop - start - begin.size())));
}

}  // namespace secure::revocation
