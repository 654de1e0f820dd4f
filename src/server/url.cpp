/*
 * Turns URL text into a normalised Url and back, so that equal addresses end up as equal text.
 * parse_url cleans the input and reads the scheme, then hands the remainder either to
 * parse_authority or, for a reference, to parse_relative, which starts from a copy of the base.
 * Both share parse_path, join_path and parse_query_and_fragment, which consume the text from left
 * to right. Hosts go through parse_host, which picks IPv6, IPv4 or domain. Parts are stored
 * already encoded, so serialize_url only joins them.
 */
#include "server/url.hpp"

#include <array>
#include <memory>
#include <vector>

#include <unicode/uidna.h>

#include "util/handle.hpp"
#include "util/text.hpp"

namespace server {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::uint16_t port;
};

constexpr std::array<SpecialScheme, 5> special_schemes = {
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

// Doubles as the test for a supported scheme: parse_url refuses every scheme that has no entry
// here. The scheme must already be in lower case.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const SpecialScheme& s : special_schemes) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts; anything else gives a meaningless number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// A backslash separates like a slash, so "\a\b" is read as "/a/b".
bool is_slash(char c) { return c == '/' || c == '\\'; }

// Percent-encode sets of the URL rules; bytes above 0x7E and C0 controls are
// in every set.
enum class EncodeSet { fragment, query, special_query, path, userinfo, form };

// True means the byte must be escaped. Only the form set contains "%": in the other sets an escape
// already present in the input passes through unchanged instead of being encoded a second time.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto any_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::fragment:
      return any_of(" \"<>`");
    case EncodeSet::query:
      return any_of(" \"#<>");
    case EncodeSet::special_query:
      return any_of(" \"#<>'");
    case EncodeSet::path:
      return any_of(" \"#<>?`{}");
    case EncodeSet::userinfo:
      return any_of(" \"#<>?`{}/:;=@[\\]^|");
    case EncodeSet::form:
      return !(is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || any_of("*-._"));
  }
  return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  util::append_percent_encoded(out, text, [set](unsigned char c) { return !in_set(c, set); });
}

// An incomplete or malformed escape is copied as it stands, so "%4" and "%zz" come out unchanged
// while "%41" becomes "A". The result may hold arbitrary bytes, including NUL and invalid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Gives at least one part, an empty one for empty text, so callers may use back() unchecked. The
// parts are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// --- IPv4 ------------------------------------------------------------------

// One part of an IPv4 address in decimal, octal ("0…") or hexadecimal
// ("0x…"); values beyond 32 bits saturate, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves no digits behind and counts as 0. A lone "0" has only one character and
  // stays decimal, with the same value.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    // Stopping above 2^40 keeps the multiplication far below the 64-bit limit however long the
    // text is, while the value stays larger than the 2^32 that parse_ipv4 allows at most.
    value = value > (std::uint64_t{1} << 40)
                ? value
                : value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Decides whether a host has to be an IPv4 address, looking at the last label and ignoring one
// trailing dot. The digits test also catches "09", which is no valid octal number: such a host is
// then refused by parse_ipv4 instead of passing as a domain.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    std::optional<std::uint64_t> n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The room for the last part: 2^8 with four parts, 2^24 with two, 2^32 with one. The part count
  // was held to four above, so the shift stays between 8 and 32.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// --- IPv6 ------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  // The index of the first piece after "::", none while no "::" was seen. The "::" itself takes up
  // one piece, so it stands for at least one zero.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&]() { return p >= input.size(); };

  if (at(p) == ':') {
    // A leading colon is valid only as the first half of "::".
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    // Eight pieces are complete but text is left over. The check also guards the writes to address
    // below.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (!eof() && at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal before the dot showed an embedded IPv4 address, so go
      // back and read them again as decimal. It fills two pieces, hence at most six may precede
      // it.
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (!eof()) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_digit(at(p))) return std::nullopt;
        while (!eof() && is_digit(at(p))) {
          const auto digit = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            // A second digit after a leading zero is refused, so "0" is valid here but "01" is
            // not.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one 16-bit piece: "192.168" gives 192 * 256 + 168 = 0xC0A8. The
        // index moves on after the second and the fourth part.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      // A single colon at the end is refused, as in "1:". With "1::" the second colon is still
      // there and the next round takes it as the compression.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces that follow "::" to the end, last one first, and leaves the zeros in the
    // gap. For "1::2" compress is 2 and piece is 3, so one swap exchanges address[2] with
    // address[7].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> run_start;
  // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison below
  // lets the first of equally long runs win.
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (run_start && *run_start == i) {
      // Away from the start, the piece before has already written its own colon, so one more
      // completes the "::". The remaining zeros of the run are then skipped through ignore0.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    do {
      hex.insert(hex.begin(), digits[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out.append(hex);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// --- domains ---------------------------------------------------------------

// UTS #46 processing as the URL rules ask for it: non-transitional, bidi and
// joiner checks on, STD3 rules, hyphen checks and DNS length checks off.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // ASCII names without an "xn--" label only need lower-casing and skip ICU. Punycode labels take
  // the long way because their decoded content has to be checked too.
  bool plain = true;
  for (const char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) {
    std::string lower = util::ascii_lower(domain);
    bool punycode = false;
    for (const std::string_view label : split(lower, '.')) punycode = punycode || label.starts_with("xn--");
    if (!punycode) return lower;
  }
  // The text was percent-decoded before, so it can hold any byte sequence.
  if (!util::valid_utf8(domain)) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  const util::Owned<UIDNA, uidna_close> idna(uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status));
  if (U_FAILURE(status)) return std::nullopt;
  // Should the name outgrow this buffer, ICU reports an overflow through status and the host is
  // refused, not cut short.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || length < 0) return std::nullopt;
  // ICU reports problems with the name itself in info.errors and not in status. The length, empty
  // label and hyphen errors are masked out; any other one refuses the host.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Applied to the decoded ASCII form, so an escaped delimiter such as "%2F" in a host is caught
// here after it has turned into "/".
bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

struct Host {
  std::string text;
  HostKind kind;
};

std::optional<Host> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    std::optional<std::string> v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return Host{*v6, HostKind::ipv6};
  }
  std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return std::nullopt;
  for (const char c : *ascii) {
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) {
    std::optional<std::string> v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return Host{*v4, HostKind::ipv4};
  }
  return Host{*ascii, HostKind::domain};
}

// --- path, query, fragment ---------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || util::ascii_lower(s) == "%2e"; }
// The escaped spellings count as well, so "%2E%2e" climbs a level just like "..".
bool double_dot(std::string_view s) {
  const std::string lower = util::ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Parses the path part of `rest` (up to "?" or "#") onto `segments` and
// leaves the remainder in `rest`.
void parse_path(std::vector<std::string>& segments, std::string_view& rest) {
  // Drops only the slash that opens the path, since join_path writes one before each segment. A
  // second slash yields an empty segment and is kept.
  if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  while (true) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    const std::string_view segment = rest.substr(0, end);
    const bool more = end < rest.size() && is_slash(rest[end]);
    if (double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the very end leaves an empty segment, which keeps the closing slash:
      // "/a/b/.." becomes "/a/". With no segments left, ".." has nothing to remove and the path
      // stays at the root.
      if (!more) segments.emplace_back();
    } else if (single_dot(segment)) {
      if (!more) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, EncodeSet::path);
      segments.push_back(std::move(encoded));
    }
    rest.remove_prefix(end);
    if (!more) return;
    rest.remove_prefix(1);
  }
}

// Needs a path of at least one character, because substr(1) throws on an empty one. join_path and
// the default in Url both give at least "/".
std::vector<std::string> path_segments(const std::string& path) {
  std::vector<std::string> segments;
  for (const std::string_view s : split(std::string_view(path).substr(1), '/')) segments.emplace_back(s);
  return segments;
}

std::string join_path(const std::vector<std::string>& segments) {
  std::string path;
  for (const std::string& s : segments) {
    path.push_back('/');
    path.append(s);
  }
  return path.empty() ? "/" : path;
}

// Sets only the parts that are present, so a caller that reuses a base has to reset the old ones
// first. A bare "?" gives an empty query, which is not the same as none.
void parse_query_and_fragment(Url& url, std::string_view rest) {
  if (rest.starts_with('?')) {
    const std::size_t hash = rest.find('#');
    std::string query;
    append_encoded(query, rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                   EncodeSet::special_query);
    url.query = std::move(query);
    rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  }
  if (rest.starts_with('#')) {
    std::string fragment;
    append_encoded(fragment, rest.substr(1), EncodeSet::fragment);
    url.fragment = std::move(fragment);
  }
}

// The authority and everything after it; `rest` begins right after the
// slashes that introduce the authority.
std::optional<Url> parse_authority(std::string scheme, std::string_view rest) {
  Url url;
  url.scheme = std::move(scheme);
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);

  // The last "@" ends the credentials. Earlier ones belong to them and are escaped: "a@b@host" has
  // the user name "a%40b" and the host "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    const std::size_t colon = credentials.find(':');
    append_encoded(url.username, credentials.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos)
      append_encoded(url.password, credentials.substr(colon + 1), EncodeSet::userinfo);
    authority.remove_prefix(at + 1);
  }

  // Finds the colon before the port. Colons inside brackets belong to an IPv6 address, so
  // "[::1]:8080" splits after the "]".
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return std::nullopt;
  std::optional<Host> host = parse_host(host_text);
  if (!host) return std::nullopt;
  url.host = std::move(host->text);
  url.host_kind = host->kind;

  if (colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(colon + 1);
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (const char c : port_text) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit also keeps the 32-bit number from overflowing on long input.
        if (port > 65535) return std::nullopt;
      }
      if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
    }
  }

  std::vector<std::string> segments;
  parse_path(segments, rest);
  url.path = join_path(segments);
  parse_query_and_fragment(url, rest);
  return url;
}

// A reference without a scheme of its own, against a base URL.
std::optional<Url> parse_relative(std::string_view rest, const Url& base) {
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    return parse_authority(base.scheme, rest);
  }
  // Starts from everything the base has and replaces the parts the reference names. The base's
  // fragment is never taken over; its query survives only when the reference is empty or just a
  // fragment.
  Url url = base;
  url.fragment.reset();
  if (rest.empty()) return url;
  if (rest.starts_with('#')) {
    parse_query_and_fragment(url, rest);
    return url;
  }
  url.query.reset();
  if (rest.starts_with('?')) {
    parse_query_and_fragment(url, rest);
    return url;
  }
  std::vector<std::string> segments;
  if (!is_slash(rest.front())) {
    segments = path_segments(base.path);
    // The last segment of the base is its file name and gives way to the reference: "c" against
    // "/a/b" gives "/a/c". A reference that starts with a slash skips this and replaces the whole
    // path.
    if (!segments.empty()) segments.pop_back();
  }
  parse_path(segments, rest);
  url.path = join_path(segments);
  parse_query_and_fragment(url, rest);
  return url;
}

}  // namespace

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (const char c : input) {
    // Tabs and line breaks are dropped anywhere in the text, even inside the scheme or host,
    // before any part is recognised.
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  std::string_view text = cleaned;

  std::optional<std::string> scheme;
  if (!text.empty() && is_alpha(text.front())) {
    std::size_t i = 1;
    while (i < text.size() &&
           (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
      ++i;
    // Without the colon the letters were no scheme, and the whole text is treated as a reference.
    if (i < text.size() && text[i] == ':') {
      scheme = util::ascii_lower(text.substr(0, i));
      text.remove_prefix(i + 1);
    }
  }
  if (!scheme) {
    if (base == nullptr) return std::nullopt;
    return parse_relative(text, *base);
  }
  if (!default_port(*scheme)) return std::nullopt;
  // A scheme equal to the base's, without two slashes after it, adds nothing: "https:x" against an
  // https base is the reference "x". In all other cases the slashes are optional, and "https:x"
  // names the host "x".
  if (base != nullptr && base->scheme == *scheme && !(text.size() >= 2 && is_slash(text[0]) && is_slash(text[1]))) {
    return parse_relative(text, *base);
  }
  while (!text.empty() && is_slash(text.front())) text.remove_prefix(1);
  return parse_authority(std::move(*scheme), text);
}

// Adds no escaping of its own and relies on the encoded form parse_url stores. A password without
// a user name still gets its colon, as in ":pw@".
std::string serialize_url(const Url& url) {
  std::string out = url.scheme + "://";
  if (!url.username.empty() || !url.password.empty()) {
    out.append(url.username);
    if (!url.password.empty()) out.append(":" + url.password);
    out.push_back('@');
  }
  out.append(url.host);
  if (url.port) out.append(":" + std::to_string(*url.port));
  out.append(url.path);
  if (url.query) out.append("?" + *url.query);
  if (url.fragment) out.append("#" + *url.fragment);
  return out;
}

std::string url_origin(const Url& url) {
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out.append(":" + std::to_string(*url.port));
  return out;
}

// Gives 0 for a scheme outside the table, which parse_url does not produce.
std::uint16_t effective_port(const Url& url) { return url.port.value_or(default_port(url.scheme).value_or(0)); }

std::string form_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else {
      // A literal "+" is escaped here, which keeps it distinct from the "+" that stands for a
      // space.
      append_encoded(out, std::string_view(&c, 1), EncodeSet::form);
    }
  }
  return out;
}

}  // namespace server
