#include "commands/link.hpp"

#include <memory>

#include "net/curl.hpp"

namespace commands {
namespace {

using net::curl;
using net::CurlText;
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl().url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

// Control bytes and blanks never stand in a link the page hands over; the
// URL reader would otherwise percent-encode or reject them unevenly.
bool plain_text(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> web_link(std::string_view text, const std::optional<std::string>& server_url) {
  if (text.empty() || !plain_text(text)) return std::nullopt;
  net::Url url(curl().url());
  if (!url) return std::nullopt;
  const std::string link(text);
  if (link.front() == '/') {
    if (!server_url) return std::nullopt;
    if (curl().url_set(url.get(), CURLUPART_URL, server_url->c_str(), 0) != CURLUE_OK) return std::nullopt;
  }
  // A base is set only for paths, so every other text must be absolute.
  if (curl().url_set(url.get(), CURLUPART_URL, link.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> scheme = part(url.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  std::optional<std::string> host = part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

}  // namespace commands
