/*
 * Turns a folder of HTML signature files into JSON records that carry their pictures with them.
 * import_signature_files runs the bytes of each matching file through three steps: decoding to
 * UTF-8, cutting out the body, then replacing local picture names with data addresses. Decoding
 * has to come first because the other two steps search for ASCII markers, which UTF-16 bytes would
 * hide. A signature file that cannot be read is dropped, while a picture that cannot be used only
 * leaves its src value as it was. Sorting is a separate step on the finished list.
 */
#include "importers/signatures.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>

#include "messagefile/text.hpp"
#include "util/base64.hpp"
#include "util/file.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace importers {
namespace {

namespace fs = std::filesystem;

// windows-1252 from 0x80 to 0x9F; the five bytes the code page leaves open
// stand for the C1 control of the same number.
constexpr std::array<char16_t, 32> cp1252_high = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one to three bytes, enough for code points up to 0xFFFF; the largest that windows_1252
// passes is 0x2122. The euro sign 0x20AC takes the last branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    // char may be signed, so without the cast a byte such as 0x80 could be negative and miss the
    // range test. Outside 0x80 to 0x9F the byte's number already is its code point.
    const auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte >= 0x80 && byte <= 0x9F ? cp1252_high[byte - 0x80] : byte);
  }
  return out;
}

std::string utf16be_lossy(std::string_view bytes) {
  // Clearing the lowest bit of the size cuts an odd last byte, which has no partner to swap with:
  // of 5 bytes, 4 stay.
  std::string swapped(bytes.substr(0, bytes.size() & ~std::size_t{1}));
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  return messagefile::utf16le_lossy(swapped);
}

// Whether `inner` lies below `outer` (both canonical).
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  // Compares whole path components, not characters, so /a/bc does not count as inside /a/b. If
  // both paths end together they are equal, and the last line answers false.
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (in == inner.end() || *in != *out) return false;
  }
  return in != inner.end();
}

// The picture a src value names as a data address, or nothing to leave it.
std::optional<std::string> picture_address(std::string_view value, const fs::path& folder) {
  // These tests see the raw value, before blanks and slashes are rewritten. A name that merely has
  // two dots in a row, such as a..b.png, is left alone as well.
  if (value.find("://") != std::string_view::npos || value.find("..") != std::string_view::npos ||
      value.starts_with("data:")) {
    return std::nullopt;
  }
  const std::string relative = util::replace_all(util::replace_all(value, "%20", " "), "\\", "/");
  // An absolute path would name any file of the user; only the folder's own
  // pictures go into a signature.
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  std::error_code error;
  // canonical resolves links and fails when the path does not exist. Both paths go through it
  // because lies_inside compares components as they are spelled.
  const fs::path base = fs::canonical(folder, error);
  if (error) return std::nullopt;
  const fs::path file = fs::canonical(base / relative, error);
  if (error || !lies_inside(file, base) || !fs::is_regular_file(file, error)) return std::nullopt;
  util::Result<std::string> bytes = util::read_file(file.string(), max_inline_picture);
  if (!bytes) return std::nullopt;
  // Takes the last four bytes, or the whole value when it is shorter, so Logo.PNG gives .png.
  const std::string ending = util::ascii_lower(value.substr(value.size() >= 4 ? value.size() - 4 : 0));
  const char* type = ending == ".png" ? "image/png" : ending == ".gif" ? "image/gif" : "image/jpeg";
  const std::string& content = bytes.value();
  return std::string("data:") + type + ";base64," +
         util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

}  // namespace

std::string decode_signature_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return util::utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return messagefile::utf16le_lossy(bytes.substr(2));
  if (bytes.starts_with("\xFE\xFF")) return utf16be_lossy(bytes.substr(2));
  // Has to be asked before windows_1252, which accepts any bytes: the UTF-8 pair C3 BC for one
  // letter would come out as two characters.
  if (util::valid_utf8(bytes)) return std::string(bytes);
  return windows_1252(bytes);
}

std::string signature_body(std::string_view html) {
  // ASCII lower-casing keeps every byte in its place, so offsets found in the copy also hold in
  // html.
  const std::string lower = util::ascii_lower(html);
  std::size_t start = 0;
  if (const auto body = lower.find("<body"); body != std::string::npos) {
    if (const auto close = lower.find('>', body); close != std::string::npos) start = close + 1;
  }
  const auto end_tag = lower.rfind("</body>");
  const std::size_t end = end_tag == std::string::npos ? html.size() : end_tag;
  // Without body tags start is 0 and end is the size, so the full text is trimmed. If the last
  // closing tag does not lie after start, the text comes back untouched.
  if (start < end) return std::string(util::unicode_trim(html.substr(start, end - start)));
  return std::string(html);
}

std::string inline_pictures(std::string_view html, const fs::path& folder) {
  constexpr std::string_view marker = "src=\"";
  std::string out;
  out.reserve(html.size());
  std::size_t at = 0;
  for (;;) {
    const auto found = html.find(marker, at);
    if (found == std::string_view::npos) break;
    const std::size_t value_start = found + marker.size();
    const auto quote = html.find('"', value_start);
    if (quote == std::string_view::npos) break;
    out.append(html.substr(at, value_start - at));
    const std::string_view value = html.substr(value_start, quote - value_start);
    if (std::optional<std::string> address = picture_address(value, folder)) {
      out += *address;
    } else {
      out.append(value);
    }
    // Goes on at the closing quote, not behind it, so the next append copies it. In <img
    // src="a.png"> the value starts at 10 and the quote is at 15: the first 10 bytes are copied,
    // then the address, then everything from 15.
    at = quote;
  }
  out.append(html.substr(at));
  return out;
}

std::vector<nlohmann::json> import_signature_files(const fs::path& folder) {
  std::vector<nlohmann::json> signatures;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return signatures;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path& path = entries->path();
    const std::string extension = path.extension().string();
    const std::string stem = path.stem().string();
    if (extension.size() != 4 || !util::ascii_equal_ignoring_case(extension, ".htm") || stem.empty()) continue;
    util::Result<std::string> bytes = util::read_file(path.string());
    if (!bytes) continue;
    signatures.push_back({{"html", inline_pictures(signature_body(decode_signature_bytes(bytes.value())), folder)},
                          {"name", util::utf8_lossy(stem)}});
  }
  return signatures;
}

void sort_signatures(std::vector<nlohmann::json>& signatures) {
  std::vector<std::pair<std::string, nlohmann::json>> keyed;
  keyed.reserve(signatures.size());
  for (nlohmann::json& signature : signatures) {
    // std::move only casts here; the record is moved inside emplace_back, after the name has been
    // read for the key. Each name is lower-cased once instead of at every comparison.
    keyed.emplace_back(util::unicode_lower(signature.value("name", "")), std::move(signature));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  signatures.clear();
  for (auto& [key, signature] : keyed) signatures.push_back(std::move(signature));
}

}  // namespace importers
