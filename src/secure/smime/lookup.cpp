/*
 * Reads display data and mail addresses from certificates and picks the stored certificate that
 * fits an address or fingerprint. Issuer names are decoded to UTF-8, stripped of characters that
 * mislead or do not show, and shortened. The address lookups walk the list once and keep the best
 * candidate so far, leaving out expired or unparsable entries. Nothing is kept between calls, and
 * the current time and the trust decision come from the caller.
 */
#include "secure/smime/lookup.hpp"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "secure/smime/trust.hpp"
#include "secure/smime/x509.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace secure::smime {
namespace {

using NamesPtr = util::Owned<GENERAL_NAMES, GENERAL_NAMES_free>;

// Writes one to four bytes by range. U+2026 falls in the third: 0xE0 | 2, 0x80 | 0 and 0x80 | 0x26
// give E2 80 A6.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone decides the length, which holds only for valid UTF-8. E2 gives 3, and
    // its low four bits, 2, start the value.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // The second condition keeps a sequence cut off at the end from reading past the text.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    points.push_back(c);
    i += length;
  }
  return points;
}

// The value of a directory string as UTF-8, or nothing for another type or
// bytes that are not valid in its encoding.
std::optional<std::string> directory_text(const ASN1_STRING* value) {
  const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
  const std::string_view bytes(data, static_cast<std::size_t>(ASN1_STRING_length(value)));
  switch (ASN1_STRING_type(value)) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_VISIBLESTRING:
      if (!util::valid_utf8(bytes)) return std::nullopt;
      return std::string(bytes);
    case V_ASN1_T61STRING: {
      std::string text;
      // Each byte is taken as the code point of the same number, so FC becomes U+00FC. The
      // unsigned cast matters: a negative char would widen to a huge code point.
      for (const char byte : bytes) append_utf8(text, static_cast<unsigned char>(byte));
      return text;
    }
    case V_ASN1_BMPSTRING: {
      // Units are two bytes, high byte first, so an odd length cannot be valid.
      if (bytes.size() % 2 != 0) return std::nullopt;
      std::string text;
      for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
        // A high surrogate needs a low one right behind it. D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600; the extra step of two bytes then skips the second unit.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (i + 3 >= bytes.size()) return std::nullopt;
          const char32_t low =
              (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return std::nullopt;
        }
        append_utf8(text, unit);
      }
      return text;
    }
    default:
      // issuer_text takes this as no usable common name and falls back to the whole name.
      return std::nullopt;
  }
}

// These characters vanish without a gap, so letters on both sides of a zero-width space join up.
// Characters that should leave a gap belong in blanked().
bool dropped(char32_t c) {
  switch (c) {
    // Quotation marks and their look-alikes.
    case 0x22:
    case 0x27:
    case 0x60:
    case 0xAB:
    case 0xB4:
    case 0xBB:
    case 0x2039:
    case 0x203A:
    case 0x2E42:
    case 0xFF02:
    case 0xFF07:
    // Invisible and direction-changing characters.
    case 0xAD:
    case 0x61C:
    case 0x180E:
    case 0xFEFF:
      return true;
    default:
      break;
  }
  return (c >= 0x2018 && c <= 0x201F) || (c >= 0x301D && c <= 0x301F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0001 && c <= 0xE007F);
}

// Control characters and the line and paragraph separators turn into a space, so words on two
// lines stay apart.
bool blanked(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

std::string display_text(std::string_view text) {
  std::string cleaned;
  for (const char32_t c : code_points(text)) {
    if (dropped(c)) continue;
    append_utf8(cleaned, blanked(c) ? U' ' : c);
  }
  // Must follow the loop, since control characters only became spaces there and dropped ones may
  // have stood between two spaces.
  std::string collapsed = util::collapse_unicode_space(cleaned);
  // Counted in code points, not bytes. 64 stay whole; 65 are cut to 63 plus the ellipsis, so the
  // result never exceeds 64. Trimming before the ellipsis can make it shorter.
  if (code_points(collapsed).size() <= 64) return collapsed;
  std::string cut(util::unicode_trim(util::first_code_points(collapsed, 63)));
  return cut + "\u2026";
}

std::string issuer_text(const X509_NAME* issuer) {
  const int index = [&] {
    int last = -1;
    // Each search starts after the previous hit and a negative index ends it, so `last` is the
    // final common name of the issuer, or -1 if it has none.
    for (int at = -1; (at = X509_NAME_get_index_by_NID(issuer, NID_commonName, at)) >= 0;) last = at;
    return last;
  }();
  if (index >= 0) {
    const std::optional<std::string> common =
        directory_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, index)));
    // A common name that cannot be decoded or is only white space does not count.
    if (common && !util::unicode_trim(*common).empty()) return *common;
  }
  return name_text(issuer);
}

}  // namespace

std::optional<CertValidity> cert_issuer_validity(std::span<const std::uint8_t> der) {
  const X509Ptr cert = parse_cert(der);
  if (!cert) return std::nullopt;
  const std::optional<std::int64_t> from = unix_time_of(X509_get0_notBefore(cert.get()));
  const std::optional<std::int64_t> to = unix_time_of(X509_get0_notAfter(cert.get()));
  if (!from || !to) return std::nullopt;
  const X509_NAME* issuer = X509_get_issuer_name(cert.get());
  // The last value is true when issuer and subject are the same name. Only the names are compared;
  // no signature is checked.
  return CertValidity{display_text(issuer_text(issuer)), *from, *to,
                      X509_NAME_cmp(issuer, X509_get_subject_name(cert.get())) == 0};
}

std::vector<std::string> cert_emails(std::span<const std::uint8_t> der) {
  std::vector<std::string> emails;
  const X509Ptr cert = parse_cert(der);
  if (!cert) return emails;
  const NamesPtr names(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  // `names` is null when the extension is absent or unreadable; the loop is then skipped and the
  // fallback below applies.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type != GEN_EMAIL) continue;
    const ASN1_IA5STRING* address = name->d.rfc822Name;
    // Lower case, because cert_for_address lowers its address too and then compares exactly.
    emails.push_back(util::ascii_lower(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(address)),
                                                        static_cast<std::size_t>(ASN1_STRING_length(address)))));
  }
  // The address from cert_info is asked for only when the alternative names hold no mail address;
  // the two sources are never mixed.
  if (emails.empty()) {
    const std::optional<CertInfo> info = cert_info(der);
    if (info && info->email) emails.push_back(*info->email);
  }
  return emails;
}

// Accepts both stored forms: an own-certificate record yields its certificate, and anything else
// is returned unchanged as presumed DER. Callers must expect bytes that do not parse.
Bytes stored_cert_der(std::span<const std::uint8_t> stored) {
  util::Result<OwnCert> record = read_own_cert(stored);
  if (record) return std::move(record).value().cert;
  return Bytes(stored.begin(), stored.end());
}

std::optional<Bytes> cert_for_address(const std::vector<Bytes>& stored, std::string_view address, std::int64_t now,
                                      const std::function<bool(std::span<const std::uint8_t>)>& trusted) {
  const std::string wanted = util::ascii_lower(address);
  std::optional<Bytes> best;
  std::int64_t best_until = 0;
  bool best_trusted = false;
  for (const Bytes& value : stored) {
    Bytes der = stored_cert_der(value);
    const std::optional<CertInfo> info = cert_info(der);
    // A certificate counts as expired from the very second of `valid_to`.
    if (!info || now >= info->valid_to) continue;
    const std::vector<std::string> emails = cert_emails(der);
    if (std::find(emails.begin(), emails.end(), wanted) == emails.end()) continue;
    // Without a callback every candidate counts as untrusted, and only the end date decides.
    const bool is_trusted = trusted && trusted(der);
    if (best && best_trusted && !is_trusted) continue;
    // Trust outranks the end date. After an untrusted one valid until 2000, a trusted one until
    // 1000 replaces it, and an untrusted one until 3000 is then skipped above. With equal trust
    // the later end wins, and on a tie the later entry in the list.
    if (!best || (is_trusted && !best_trusted) || info->valid_to >= best_until) {
      best = std::move(der);
      best_until = info->valid_to;
      best_trusted = is_trusted;
    }
  }
  return best;
}

std::optional<OwnCert> own_cert_for_address(const std::vector<OwnCert>& own, std::string_view address,
                                            std::int64_t now) {
  // Points into `own`, so only the winner is copied, at the end.
  const OwnCert* best = nullptr;
  std::int64_t best_until = 0;
  for (const OwnCert& record : own) {
    if (record.retired) continue;
    const std::optional<CertInfo> info = cert_info(record.cert);
    // Looks at the single address from cert_info, unlike cert_for_address, which tries all that
    // cert_emails returns.
    if (!info || now >= info->valid_to || !info->email || !util::ascii_equal_ignoring_case(*info->email, address)) {
      continue;
    }
    // With equal end dates the later record in the list wins.
    if (best == nullptr || info->valid_to >= best_until) {
      best = &record;
      best_until = info->valid_to;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<OwnCert> find_cert_by_fingerprint(const std::vector<OwnCert>& own, std::string_view fingerprint) {
  for (const OwnCert& record : own) {
    const std::optional<CertInfo> info = cert_info(record.cert);
    // The text must match exactly, including case. Retired and expired records are found too, and
    // the first match is returned.
    if (info && info->fingerprint == fingerprint) return record;
  }
  return std::nullopt;
}

// Fails in both cases; the text tells whether a record was passed in.
util::Result<void> system_store_install(const std::optional<OwnCert>& record) {
  if (record) return util::Failure{"nicht vorgesehen"};
  return util::Failure{"nicht gefunden"};
}

}  // namespace secure::smime
