/*
 * Turns folder names and message numbers into id strings and reads such strings back. An email id
 * goes both ways: email_id joins a folder hash and two numbers with dots, and parse_email_id can
 * split them again because neither hex digits nor decimal numbers contain a dot. The hash itself
 * can't be reversed, so a folder is found again by looking its id up among the listed folders.
 * Nothing here keeps state between calls.
 */
#include "providers/jmap/ids.hpp"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <limits>
#include <span>

#include "util/hex.hpp"
#include "util/text.hpp"

namespace providers::jmap {
namespace {

// At most one "+" is dropped before the digit test, so "++5" and "-5" both fail. from_chars
// reports a number beyond 64 bits as an error, and `max` then narrows the range: parse_u32 takes
// 4294967295 and refuses 4294967296.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::string hash_id(char prefix, std::string_view text) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return std::string(1, prefix) + util::encode_hex(std::span<const std::uint8_t>(digest.data(), 8));
}

std::string email_id(std::string_view folder, std::uint32_t uidvalidity, std::uint32_t uid) {
  return hash_id('b', folder) + "." + std::to_string(uidvalidity) + "." + std::to_string(uid);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  const auto value = parse_unsigned(text, 0xFFFFFFFFu);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<EmailId> parse_email_id(std::string_view text) {
  const auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view mailbox = text.substr(0, first);
  if (!mailbox.starts_with('b')) return std::nullopt;
  const auto uidvalidity = parse_u32(text.substr(first + 1, second - first - 1));
  const auto uid = parse_u32(text.substr(second + 1));
  if (!uidvalidity || !uid) return std::nullopt;
  return EmailId{std::string(mailbox), *uidvalidity, *uid};
}

BlobId split_blob_id(std::string_view blob_id) {
  const auto tilde = blob_id.find('~');
  if (tilde == std::string_view::npos) return BlobId{std::string(blob_id), std::nullopt};
  // "b1.2.3~4" gives part 4, while "b1.2.3~" and "b1.2.3~4~5" keep the email id and give no part.
  return BlobId{std::string(blob_id.substr(0, tilde)),
                parse_unsigned(blob_id.substr(tilde + 1), std::numeric_limits<std::uint64_t>::max())};
}

std::optional<std::string> query_param(std::string_view uri, std::string_view name) {
  const auto mark = uri.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = uri.substr(mark + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    const std::string key = util::form_decode(pair.substr(0, equals));
    // Pairs are split before they are decoded, so an encoded "&" or "=" stays inside its key or
    // value. A key without "=" yields an empty string, which callers can tell from a missing key.
    if (!pair.empty() && key == name) {
      return equals == std::string_view::npos ? std::string() : util::form_decode(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace providers::jmap
