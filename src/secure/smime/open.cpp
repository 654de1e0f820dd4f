/*
 * Takes the protection off a mail layer by layer. Each pass of the loop parses the content held so
 * far, picks an S/MIME or PGP/MIME step from its last Content-Type and lets that step replace the
 * content with what was inside, so the next pass sees the inner message. One OpenedMessage
 * collects the flags: encryption stays noted, while a new signature layer wipes the signer fields
 * before it writes its own verdict. A layer that cannot be taken apart ends the run with an error,
 * but an S/MIME signature that merely fails to verify does not.
 */
#include "secure/smime/open.hpp"

#include <gmime/gmime.h>
#include <openssl/x509.h>

#include <algorithm>

#include "secure/crypto/cms_decrypt.hpp"
#include "secure/crypto/cms_verify.hpp"
#include "messagefile/mime_view.hpp"
#include "secure/openpgp/decrypt.hpp"
#include "secure/smime/trust.hpp"
#include "secure/smime/x509.hpp"
#include "util/base64.hpp"
#include "util/mail_text.hpp"
#include "util/text.hpp"

namespace secure::smime {
namespace {

// Bounds the work a deeply nested mail can cause. Reaching the bound is no error: the message is
// returned as the fourth layer left it, even if its content is protected again.
constexpr int max_layers = 4;

using Opened = util::Result<OpenedMessage, OpenError>;

// The last Content-Type of a message: type and subtype in lower case, the
// parameters as GMime reads them.
struct ContentType {
  std::string type;
  std::string subtype;
  messagefile::Owned<GMimeContentType> parsed;

  // The parameter as written; nothing without it.
  std::optional<std::string> param(const char* name) const {
    const char* value = g_mime_content_type_get_parameter(parsed.get(), name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

// Nothing when the message has no Content-Type or its value is not "type/subtype".
std::optional<ContentType> last_content_type(const messagefile::MimeView& view) {
  // GMime keeps the Content-* headers with the root part.
  GMimeHeaderList* headers = g_mime_object_get_header_list(view.parts().front());
  // The search runs backwards and stops at the first hit, so a repeated Content-Type is decided by
  // its last occurrence. Without a header list the loop starts at -1 and does not run.
  std::optional<std::string> raw;
  for (int i = headers == nullptr ? -1 : g_mime_header_list_get_count(headers) - 1; i >= 0 && !raw; --i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* name = g_mime_header_get_name(header);
    if (name == nullptr || !util::ascii_equal_ignoring_case(name, "Content-Type")) continue;
    const char* value = g_mime_header_get_raw_value(header);
    raw = value == nullptr ? std::string() : std::string(value);
  }
  if (!raw) return std::nullopt;
  // Only the line breaks go, the blank that starts a folded line stays, so "multipart/signed;"
  // followed by a line " boundary=b" becomes "multipart/signed; boundary=b".
  std::string unfolded;
  for (const char c : *raw) {
    if (c != '\r' && c != '\n') unfolded.push_back(c);
  }
  const std::string_view media = util::ascii_trim(std::string_view(unfolded).substr(0, unfolded.find(';')));
  // The split is at the first slash, so "a/b/c" gives the subtype "b/c", which is_token refuses.
  const std::size_t slash = media.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view type = util::ascii_trim(media.substr(0, slash));
  const std::string_view subtype = util::ascii_trim(media.substr(slash + 1));
  if (!is_token(type) || !is_token(subtype)) return std::nullopt;
  ContentType out{util::ascii_lower(type), util::ascii_lower(subtype),
                  messagefile::Owned<GMimeContentType>(g_mime_content_type_parse(nullptr, unfolded.c_str()))};
  if (!out.parsed) return std::nullopt;
  return out;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) { return util::as_text(bytes); }

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

bool equals_any(std::span<const std::uint8_t> der, std::span<const Bytes> list) {
  return std::ranges::any_of(list, [&](const Bytes& other) { return std::ranges::equal(der, other); });
}

// Compares whole DER encodings, against the chain certificates as well as the own ones; a retired
// record counts too.
bool is_own(std::span<const std::uint8_t> der, std::span<const OwnCert> own) {
  return std::ranges::any_of(
      own, [&](const OwnCert& c) { return std::ranges::equal(der, c.cert) || equals_any(der, c.chain); });
}

// A new signature layer's verdict stands alone: nothing of an earlier
// layer's signer (an S/MIME certificate or an OpenPGP key's address) may
// describe it.
void clear_signer(OpenedMessage& message) {
  message.verified = false;
  message.trusted = false;
  message.unknown_signer = false;
  message.revoked = false;
  message.out_of_time = false;
  message.check_time = 0;
  message.signer_certificate.reset();
  message.signer_email.reset();
  message.certificates.clear();
}

// Called once the signature itself has verified. Trust and validity are judged separately, so a
// signer can be trusted and out of time at once.
void judge_signer(OpenedMessage& message, secure::crypto::VerifiedSignature signature, const OpenInputs& inputs) {
  const std::int64_t now = std::max<std::int64_t>(inputs.now, 0);
  const Bytes& signer = signature.signer_certificate;
  const std::optional<CertInfo> info = cert_info(signer);
  std::int64_t check_time = now;
  // A signature made while the certificate was valid is judged at its
  // signing time once the certificate has expired.
  if (signature.signing_time && info && info->valid_to < now && *signature.signing_time < now) {
    check_time = *signature.signing_time;
  }
  bool trusted = false;
  // The order matters: an own certificate is trusted whatever its dates, a confirmed one only if
  // valid at the check time, and just the rest need a chain that check_cert_chain accepts.
  if (is_own(signer, inputs.own)) {
    trusted = true;
  } else if (equals_any(signer, inputs.confirmed)) {
    trusted = cert_valid_at(signer, check_time);
  } else {
    trusted = check_cert_chain(signer, signature.certificates, inputs.own, check_time) == ChainCheck::trusted;
  }
  message.trusted = trusted;
  message.distrusted = false;
  message.check_time = check_time;
  message.out_of_time = !cert_valid_at(signer, check_time);
  message.signer_certificate = signer;
  message.certificates = std::move(signature.certificates);
}

// A multipart/signed S/MIME layer over the CRLF copy of the content.
util::Result<void, OpenError> open_smime_signed(OpenedMessage& message, const std::string& boundary,
                                                const OpenInputs& inputs) {
  const Bytes content = util::to_crlf(message.content);
  const std::string dash = "--" + boundary;
  // The CRLF before a boundary belongs to the delimiter, not to the signed part. With boundary "b"
  // and the lines "--b", "Hi", "--b", the first boundary is at 0, its line ends at 3, the signed
  // part starts at 5 and ends at 7, which leaves exactly "Hi".
  const std::string delimiter = "\r\n" + dash;
  const std::optional<std::size_t> first = find_from(content, dash, 0);
  if (!first) return OpenError::unreadable;
  const std::optional<std::size_t> first_end = find_from(content, "\r\n", *first + dash.size());
  if (!first_end) return OpenError::unreadable;
  const std::size_t signed_start = *first_end + 2;
  const std::optional<std::size_t> signed_end = find_from(content, delimiter, signed_start);
  if (!signed_end) return OpenError::unreadable;
  const std::optional<std::size_t> second_end = find_from(content, "\r\n", *signed_end + delimiter.size());
  if (!second_end) return OpenError::unreadable;
  const std::size_t signature_start = *second_end + 2;
  const std::optional<std::size_t> signature_end = find_from(content, delimiter, signature_start);
  if (!signature_end) return OpenError::unreadable;
  const std::optional<std::size_t> header_end = find_from(content, "\r\n\r\n", signature_start);
  // The blank line after the signature part's headers must end before the closing delimiter;
  // otherwise the unsigned length computed below would wrap around.
  if (!header_end || *header_end + 4 > *signature_end) return OpenError::unreadable;
  const std::string body = util::strip_base64_whitespace(
      as_text(std::span<const std::uint8_t>(content).subspan(*header_end + 4, *signature_end - *header_end - 4)));
  const std::optional<Bytes> signature = util::decode_base64(body);
  if (!signature) return OpenError::unreadable;

  Bytes signed_part = slice(content, signed_start, *signed_end);
  message.is_signed = true;
  clear_signer(message);
  // A signature sent without certificates may name a signer the user holds.
  std::vector<Bytes> known(inputs.confirmed.begin(), inputs.confirmed.end());
  // These are candidates for finding the signer. Being listed here grants no trust, which
  // judge_signer decides on its own.
  for (const OwnCert& own : inputs.own) {
    known.push_back(own.cert);
    known.insert(known.end(), own.chain.begin(), own.chain.end());
  }
  secure::crypto::Result<secure::crypto::VerifiedSignature> verified =
      secure::crypto::verify_detached_signature(*signature, signed_part, known);
  if (verified) {
    message.verified = true;
    judge_signer(message, std::move(verified.value()), inputs);
  } else if (verified.error().kind == secure::crypto::CryptoErrorKind::Unsupported) {
    // A signer not at hand, or a key or algorithm not checkable here, says
    // nothing about the bytes: not checkable, never broken.
    message.unknown_signer = true;
  }
  // The content moves on whatever the verdict was, so the next pass can parse the signed part.
  // After an error other than Unsupported, verified and unknown_signer both stay false.
  message.content = std::move(signed_part);
  return {};
}

// An application/pkcs7-mime layer: each own certificate in turn.
util::Result<void, OpenError> open_smime_enveloped(OpenedMessage& message, const ContentType& type,
                                                   const messagefile::MimeView& view, const OpenInputs& inputs) {
  // A missing smime-type is taken as enveloped-data. Other kinds, such as signed-data, end here
  // before a key is tried.
  const std::string kind = util::ascii_lower(type.param("smime-type").value_or("enveloped-data"));
  if (kind != "enveloped-data" && kind != "authenveloped-data") return OpenError::unsupported;
  const std::string body = messagefile::decoded_content(view.parts().front());
  // Retired certificates are tried too, since old mail may be encrypted to them. A failure just
  // moves on to the next identity, so no_key means that none succeeded or that there was none to
  // try.
  for (const OwnCert& own : inputs.own) {
    const secure::crypto::OwnIdentity identity{own.cert, own.key};
    secure::crypto::Result<secure::crypto::Bytes> opened = secure::crypto::decrypt_enveloped(
        secure::crypto::as_bytes(body), std::span<const secure::crypto::OwnIdentity>(&identity, 1));
    if (!opened) continue;
    message.encrypted = true;
    message.content = util::to_crlf(opened.value());
    return {};
  }
  return OpenError::no_key;
}

OpenError open_error_of(secure::openpgp::PgpError error) {
  return error == secure::openpgp::PgpError::no_key ? OpenError::no_key : OpenError::unreadable;
}

// The keys must be the same span the PGP call was given, because verified_by is an index into it.
// When no key verified but the issuer is known, unknown_signer stays false, which keeps a failed
// signature apart from an unknown signer.
void record_pgp_outcome(OpenedMessage& message, std::span<const secure::openpgp::StoredKey> keys,
                        const secure::openpgp::PgpOutcome& outcome) {
  message.is_signed = true;
  clear_signer(message);
  if (outcome.verified_by) {
    // A key revoked since shows like a revoked S/MIME signer: the bytes are
    // as signed, the signer is not trusted.
    message.verified = true;
    message.trusted = !outcome.revoked;
    message.revoked = outcome.revoked;
    message.signer_email = secure::openpgp::stored_key_email(keys[*outcome.verified_by]);
  } else {
    message.unknown_signer = !outcome.issuer_known;
  }
}

}  // namespace

std::string_view open_error_code(OpenError error) {
  switch (error) {
    case OpenError::unreadable:
      return "unreadable";
    case OpenError::no_key:
      return "no_key";
    case OpenError::unsupported:
      return "unsupported";
  }
  return "unreadable";
}

std::optional<std::size_t> find_from(std::span<const std::uint8_t> bytes, std::string_view needle, std::size_t start) {
  if (start > bytes.size()) return std::nullopt;
  const std::size_t at = as_text(bytes).find(needle, start);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// A certificate that does not parse, or a date that cannot be converted, counts as not valid.
bool cert_valid_at(std::span<const std::uint8_t> der, std::int64_t time) {
  const X509Ptr cert = parse_cert(der);
  if (!cert) return false;
  const std::optional<std::int64_t> from = unix_time_of(X509_get0_notBefore(cert.get()));
  const std::optional<std::int64_t> to = unix_time_of(X509_get0_notAfter(cert.get()));
  return from && to && *from <= time && time <= *to;
}

util::Result<OpenedMessage, OpenError> open_secured_message(std::span<const std::uint8_t> raw,
                                                            const OpenInputs& inputs) {
  OpenedMessage message;
  message.content.assign(raw.begin(), raw.end());
  for (int layer = 0; layer < max_layers; ++layer) {
    const std::optional<messagefile::MimeView> view = messagefile::MimeView::parse(message.content);
    if (!view || view->parts().empty()) return OpenError::unreadable;
    const std::optional<ContentType> type = last_content_type(*view);
    if (!type) return message;
    const std::optional<std::string> boundary = type->param("boundary");
    // Must come before the branches below, which dereference boundary without testing it. It also
    // refuses an unprotected multipart that has no boundary.
    if (type->type == "multipart" && !boundary) return OpenError::unreadable;
    const std::string protocol = util::ascii_lower(type->param("protocol").value_or(""));
    if (type->type == "multipart" && type->subtype == "encrypted" &&
        protocol.find("pgp-encrypted") != std::string::npos) {
      util::Result<secure::openpgp::PgpDecrypted, secure::openpgp::PgpError> decrypted =
          secure::openpgp::open_pgp_encrypted(message.content, *boundary, inputs.pgp_keys);
      if (!decrypted) return open_error_of(decrypted.error());
      if (decrypted->signature) record_pgp_outcome(message, inputs.pgp_keys, *decrypted->signature);
      message.encrypted = true;
      message.content = std::move(decrypted->data);
    } else if (type->type == "multipart" && type->subtype == "signed" &&
               protocol.find("pgp-signature") != std::string::npos) {
      util::Result<secure::openpgp::PgpSigned, secure::openpgp::PgpError> verified =
          secure::openpgp::verify_pgp_signed(message.content, *boundary, inputs.pgp_keys);
      if (!verified) return open_error_of(verified.error());
      record_pgp_outcome(message, inputs.pgp_keys, verified->outcome);
      message.content = std::move(verified->signed_part);
    } else if (type->type == "multipart" && type->subtype == "signed") {
      if (util::Result<void, OpenError> done = open_smime_signed(message, *boundary, inputs); !done)
        return done.error();
    } else if (type->type == "application" && (type->subtype == "pkcs7-mime" || type->subtype == "x-pkcs7-mime")) {
      if (util::Result<void, OpenError> done = open_smime_enveloped(message, *type, *view, inputs); !done) {
        return done.error();
      }
    } else {
      // Also the exit for multipart/encrypted without the PGP protocol: the content is returned as
      // it stands, without an error.
      return message;
    }
  }
  return message;
}

}  // namespace secure::smime
