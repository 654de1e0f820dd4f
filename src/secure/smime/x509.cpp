/*
 * Small conversions between OpenSSL's certificate types and plain C++ values, with failures
 * returned as a null handle, an empty optional or an empty string.
 */
#include "secure/smime/x509.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>

#include <ctime>

#include "util/time.hpp"

namespace secure::smime {

X509Ptr parse_cert(std::span<const std::uint8_t> der) {
  const unsigned char* cursor = der.data();
  X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // The cursor must stop at the very end, so trailing bytes are refused.
  if (cert && cursor != der.data() + der.size()) return X509Ptr();
  return cert;
}

std::optional<std::vector<std::uint8_t>> der_of(X509* cert) {
  unsigned char* out = nullptr;
  // With a null pointer OpenSSL allocates the buffer, which is freed after copying.
  const int length = i2d_X509(cert, &out);
  if (length <= 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

std::string name_text(const X509_NAME* name) {
  const util::Owned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  // Clearing this flag keeps non-ASCII characters from being escaped.
  if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::optional<std::int64_t> unix_time_of(const ASN1_TIME* time) {
  std::tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  // `tm` counts years from 1900 and months from 0: 125 and 0 mean January 2025.
  return util::unix_from_civil(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                               parts.tm_sec);
}

}  // namespace secure::smime
