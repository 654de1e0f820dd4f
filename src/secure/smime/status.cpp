/*
 * Turns an opened message into the JSON object the page reads. The content is parsed first: the
 * HTML body is chosen before the attachments, because its cid references decide which images count
 * as inline. Then the signer's address is taken from the certificate or the key and compared with
 * the shown sender. That match is combined with the message's verification flags, so a verified
 * signature counts as valid only when it is trusted and belongs to the sender.
 */
#include "secure/smime/status.hpp"

#include <gmime/gmime.h>

#include <set>
#include <string>

#include "secure/crypto/bytes.hpp"
#include "messagefile/mime_view.hpp"
#include "secure/smime/lookup.hpp"
#include "secure/smime/trust.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace secure::smime {
namespace {

// "type/subtype" as written: "octet-stream" for a missing subtype,
// "application/octet-stream" without a Content-Type header.
std::string written_type(GMimeObject* part) {
  if (g_mime_object_get_header(part, "Content-Type") != nullptr) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    const char* media = type != nullptr ? g_mime_content_type_get_media_type(type) : nullptr;
    const char* sub = type != nullptr ? g_mime_content_type_get_media_subtype(type) : nullptr;
    if (media != nullptr && *media != '\0') {
      // An empty media type falls through to the full default, while a missing subtype keeps the
      // media type: "image" alone becomes "image/octet-stream".
      return util::utf8_lossy(media) + "/" + (sub != nullptr && *sub != '\0' ? util::utf8_lossy(sub) : "octet-stream");
    }
  }
  return "application/octet-stream";
}

// The media type of the last Content-Type header, for the image test.
bool is_image(GMimeObject* part) {
  if (g_mime_object_get_header(part, "Content-Type") == nullptr) return false;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  const char* media = type != nullptr ? g_mime_content_type_get_media_type(type) : nullptr;
  return media != nullptr && util::ascii_equal_ignoring_case(media, "image");
}

// Every "cid:" reference: up to Unicode white space or one of " ' ) >.
std::set<std::string> cid_references(std::string_view html) {
  std::set<std::string> out;
  std::size_t at = 0;
  while ((at = html.find("cid:", at)) != std::string_view::npos) {
    // Stepping over the four characters keeps the loop moving even when the reference is empty.
    at += 4;
    std::string_view rest = html.substr(at);
    // An end that is not found is npos, the largest value, so the minimum takes whichever end
    // comes first, or the whole rest when there is none. `src="cid:logo1">` yields `logo1`.
    rest = rest.substr(0, std::min(rest.find_first_of("\"')>"), util::find_unicode_space(rest)));
    out.emplace(rest);
  }
  return out;
}

// The first body of the list whose type is exactly `type`.
nlohmann::json first_body(const messagefile::MimeView& view, const std::vector<std::size_t>& list,
                          std::string_view type) {
  for (const std::size_t index : list) {
    GMimeObject* part = view.parts()[index];
    // Entries of another type are passed over, and the caller gets JSON null when none fits.
    if (messagefile::part_content_type(part) == type) return messagefile::part_content(part);
  }
  return nullptr;
}

}  // namespace

nlohmann::json message_security_status(const OpenedMessage& message, std::optional<std::string_view> from) {
  nlohmann::json html = nullptr;
  nlohmann::json text = nullptr;
  nlohmann::json inline_images = nlohmann::json::array();
  nlohmann::json attachments = nlohmann::json::array();
  if (const std::optional<messagefile::MimeView> view = messagefile::MimeView::parse(message.content)) {
    html = first_body(*view, view->html_body(), "text/html");
    text = first_body(*view, view->text_body(), "text/plain");
    // Without an HTML string there are no references, so every listed part ends up among the
    // attachments.
    const std::set<std::string> references =
        html.is_string() ? cid_references(html.get_ref<const std::string&>()) : std::set<std::string>();
    for (const std::size_t index : view->attachments()) {
      GMimeObject* part = view->parts()[index];
      const std::string body = messagefile::decoded_content(part);
      const std::string type = written_type(part);
      const std::optional<std::string> cid = messagefile::part_content_id(part);
      // All conditions must hold. An image with a Content-ID that the HTML does not use stays an
      // ordinary attachment, so the reader can still reach it.
      const bool is_inline = cid && !cid->empty() && messagefile::part_disposition(part) != "attachment" &&
                             is_image(part) && references.contains(*cid);
      if (is_inline) {
        inline_images.push_back(
            {{"cid", *cid}, {"type", type}, {"base64", util::encode_base64(secure::crypto::as_bytes(body))}});
      } else {
        // The size counts decoded bytes, not base64 characters: a part of 3 bytes reports 3,
        // though its base64 text has 4.
        attachments.push_back({{"name", messagefile::part_file_name(part).value_or("Anhang")},
                               {"type", type},
                               {"size", body.size()},
                               {"base64", util::encode_base64(secure::crypto::as_bytes(body))}});
      }
    }
  }

  // The e-mail of the last signature layer's own signer: the certificate's
  // for S/MIME, the key's for OpenPGP, never one for the other.
  std::optional<std::string> signer_email;
  // Stays empty for a signer without a certificate, which leaves the issuer, both dates and the
  // reason null in the answer.
  std::optional<CertValidity> validity;
  if (message.signer_certificate) {
    if (const std::optional<CertInfo> info = cert_info(*message.signer_certificate)) signer_email = info->email;
    validity = cert_issuer_validity(*message.signer_certificate);
  } else {
    signer_email = message.signer_email;
  }
  // A missing sender or signer address counts as no match.
  const bool match = from && signer_email && util::ascii_equal_ignoring_case(*from, *signer_email);

  // Only a signature that matches the sender is called untrusted; revoked and distrusted signers
  // are left to their own flags.
  const bool untrusted = message.verified && !message.trusted && !message.revoked && !message.distrusted && match;
  nlohmann::json reason = nullptr;
  if (untrusted && validity) {
    const std::int64_t t = message.check_time;
    // Dates are tested before the issuer, so an expired self-signed certificate reports "expired".
    // Both limits are inclusive: with valid_to 100, a check time of 100 is still in range and 101
    // is expired.
    reason = validity->valid_to < t     ? "expired"
             : t < validity->valid_from ? "notYetValid"
             : validity->self_signed    ? "selfSigned"
                                        : "unknownIssuer";
  }
  nlohmann::json out = nlohmann::json::object();
  out["encrypted"] = message.encrypted;
  out["signed"] = message.is_signed;
  out["signatureValid"] = message.verified && message.trusted && match;
  out["signatureUntrusted"] = untrusted;
  out["untrustedReason"] = reason;
  out["certIssuer"] = untrusted && validity ? nlohmann::json(validity->issuer) : nlohmann::json(nullptr);
  // The dates are given whenever the certificate's validity could be read, the issuer only for an
  // untrusted signer.
  out["certValidFrom"] = validity ? nlohmann::json(validity->valid_from) : nlohmann::json(nullptr);
  out["certValidTo"] = validity ? nlohmann::json(validity->valid_to) : nlohmann::json(nullptr);
  out["signatureRevoked"] = message.revoked;
  out["signatureDistrusted"] = message.verified && message.distrusted && match;
  out["signatureOutOfTime"] = message.verified && message.out_of_time;
  // An unknown signer is kept apart from a broken signature, since the check failed for want of a
  // signer.
  out["signatureBroken"] = message.is_signed && !message.verified && !message.unknown_signer;
  out["signatureUnknown"] = message.unknown_signer;
  out["signerEmail"] = signer_email ? nlohmann::json(*signer_email) : nlohmann::json(nullptr);
  // Also true when either address is missing, because that leaves `match` false.
  out["signerMismatch"] = message.verified && !match;
  out["html"] = std::move(html);
  out["text"] = std::move(text);
  out["inline"] = std::move(inline_images);
  out["attachments"] = std::move(attachments);
  return out;
}

}  // namespace secure::smime
