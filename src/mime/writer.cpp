#include "mime/writer.hpp"

#include <sys/utsname.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string_view>
#include <thread>

#include "util/random.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace mime {
namespace {

// How the text rule reads a text: the body of a readable part, a text file
// sent as attachment (its bytes must come back exactly), or a header value.
enum class Mode { body, attachment, header };
enum class Encoding { seven_bit, quoted_printable, base64 };

struct TextChoice {
  Encoding encoding = Encoding::seven_bit;
  bool ascii = true;  // every byte below 127
};

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view fold = "\r\n\t";
constexpr std::size_t base64_line = 76;
// Longest line of a header holding encoded words (RFC 2047), CR LF not
// counted; a line folded before a word starts with one tab, so every word
// stays within 75 characters.
constexpr std::size_t word_line = 76;
constexpr std::size_t longest_word = 75;
// Longest line of a message, CR LF not counted (RFC 5322).
constexpr std::size_t longest_line = 998;

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_break(char c) { return c == '\r' || c == '\n'; }
// A byte that 7bit data and header text may not hold as it is (the tab is
// text, line breaks are judged apart).
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f; }
bool is_lone_cr(std::string_view text, std::size_t i) {
  return text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
}

// A space or tab that quoted-printable must encode: the last byte, or in
// body mode one directly before LF or CR LF.
bool blank_needs_encoding(std::string_view text, std::size_t i, Mode mode) {
  if (!is_blank(text[i])) return false;
  if (i + 1 == text.size()) return true;
  if (mode != Mode::body) return false;
  if (text[i + 1] == '\n') return true;
  return text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n';
}

TextChoice choose_encoding(std::string_view text, Mode mode) {
  const std::size_t n = text.size();
  bool needs = false;
  bool ascii = true;
  std::size_t line = 0;
  std::size_t estimate = mode == Mode::header ? 0 : n / 76;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = byte_at(text, i);
    const bool after_cr = i > 0 && text[i - 1] == '\r';
    if (c >= 127) {
      needs = true;
      ascii = false;
      estimate += 3;
    } else if (c == 0 || (mode == Mode::header && is_control(c)) || (mode != Mode::header && is_lone_cr(text, i))) {
      // 7bit data holds no NUL and no CR outside CR LF (RFC 2045).
      needs = true;
      estimate += 3;
    } else if (c == '=') {
      estimate += 3;
    } else if (blank_needs_encoding(text, i, mode)) {
      needs = true;
      estimate += 3;
    } else if (mode == Mode::attachment && is_line_break(static_cast<char>(c))) {
      estimate += 3;
    } else if (mode == Mode::header && (c == '\t' || c == '\n' || c == '\r' || c == '?')) {
      estimate += 3;
    } else if (mode == Mode::body && c == '\n') {
      estimate += after_cr ? 1 : 2;
    } else {
      estimate += 1;
    }
    if (mode != Mode::header) {
      ++line;
      if (c == '\n') {
        if (line >= 78) needs = true;
        line = 0;
      }
    }
    if (mode == Mode::attachment && c == '\n' && !after_cr) needs = true;
    // A line break in a header value must never reach the output as one.
    if (mode == Mode::header && is_line_break(static_cast<char>(c))) needs = true;
  }
  if (mode != Mode::header && line >= 78) needs = true;
  if (mode == Mode::header && n >= 78) needs = true;
  if (!needs) return {Encoding::seven_bit, ascii};
  const std::size_t base64_length = (n * 4 / 3 + 3) & ~static_cast<std::size_t>(3);
  return {estimate < base64_length ? Encoding::quoted_printable : Encoding::base64, ascii};
}

void append_hex_escape(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '=';
  out += digits[c >> 4];
  out += digits[c & 0x0f];
}

// The end of the UTF-8 character that starts at i: the byte itself and at
// most three continuation bytes after it.
std::size_t next_character(std::string_view text, std::size_t i) {
  std::size_t end = i + 1;
  while (end < text.size() && end - i < 4 && (byte_at(text, end) & 0xc0) == 0x80) ++end;
  return end;
}

std::string without_line_breaks(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    if (!is_line_break(c)) clean += c;
  }
  return clean;
}

// For names, addresses and ids, which cannot be encoded: line breaks would
// end the header and no header may hold a NUL.
std::string without_breaks_or_nul(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    if (!is_line_break(c) && c != '\0') clean += c;
  }
  return clean;
}

// ---- bodies ----

void write_base64_lines(std::string& out, std::string_view data) {
  util::append_base64_lines(
      out, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), base64_line,
      crlf);
}

void write_base64_body(std::string& out, std::string_view data) {
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  write_base64_lines(out, data);
}

void write_seven_bit_body(std::string& out, std::string_view text, Mode mode) {
  out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
  if (mode == Mode::attachment) {
    out += text;
    return;
  }
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
}

void write_quoted_printable_body(std::string& out, std::string_view text, Mode mode) {
  out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  std::size_t line = 0;
  std::string token;
  const auto put = [&](std::string_view piece) {
    // Leave room for the "=" of a soft line break.
    if (line + piece.size() > 75) {
      out += "=\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (mode == Mode::body && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += crlf;
      line = 0;
      ++i;
      continue;
    }
    if (mode == Mode::body && c == '\n') {
      out += crlf;
      line = 0;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(c);
    token.clear();
    // Line breaks that reach this point are lone CRs, or any in an attachment.
    if (b > '~' || c == '=' || blank_needs_encoding(text, i, mode) || is_control(b) || is_line_break(c)) {
      append_hex_escape(token, b);
    } else {
      token += c;
    }
    put(token);
  }
}

void write_text_body(std::string& out, std::string_view text, Mode mode) {
  switch (choose_encoding(text, mode).encoding) {
    case Encoding::seven_bit:
      write_seven_bit_body(out, text, mode);
      return;
    case Encoding::quoted_printable:
      write_quoted_printable_body(out, text, mode);
      return;
    case Encoding::base64:
      write_base64_body(out, text);
      return;
  }
}

// ---- header values ----

// One header line being written; `column` counts the characters of the
// current line, the header name with its colon and space included.
struct HeaderLine {
  std::string& out;
  std::size_t column = 0;

  void put(std::string_view text) {
    out += text;
    column += text.size();
  }
  void put(char c) {
    out += c;
    ++column;
  }
  void fold_line() {
    out += fold;
    column = 1;
  }
  // Folds raw text before one of its own blanks, which starts the next line:
  // unfolding (taking out the CR LF) gives the text back as it was.
  void fold_before_blank() {
    out += crlf;
    column = 0;
  }
};

// Where a Q word stands: in free text (a subject), or in a display name or a
// quoted attribute value, where quotes, commas, brackets and the like would
// be read as the structure around the word.
enum class WordPlace { text, phrase };

bool literal_in_phrase(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
         c == '+' || c == '-' || c == '/';
}

void append_q(std::string& out, std::string_view bytes, WordPlace place) {
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '_';
    } else if (c == '_' || b > '~' || b < 0x20 || c == '=' || c == '?' ||
               (place == WordPlace::phrase && !literal_in_phrase(c))) {
      append_hex_escape(out, b);
    } else {
      out += c;
    }
  }
}

std::string_view q_prefix(const TextChoice& choice) { return choice.ascii ? "=?us-ascii?Q?" : "=?utf-8?Q?"; }
constexpr std::string_view b_prefix = "=?utf-8?B?";
constexpr std::string_view word_end = "?=";
// The longest prefix with one character of four bytes, escaped, and the end.
constexpr std::size_t shortest_word = 13 + 12 + 2;

std::string base64_of(std::string_view bytes) {
  return util::encode_base64(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The whole text as one encoded word.
std::string encoded_word(std::string_view text, const TextChoice& choice) {
  std::string word;
  if (choice.encoding == Encoding::base64) {
    word += b_prefix;
    word += base64_of(text);
  } else {
    word += q_prefix(choice);
    append_q(word, text, WordPlace::phrase);
  }
  word += word_end;
  return word;
}

// Where the base64 words of a header value end: each takes as many whole
// characters as keep its line within 76 columns. GMime joins the payloads of
// neighbouring words before decoding and stops at the first padding, so a
// word that is not the last prefers a length that needs no padding (a
// multiple of three bytes).
std::vector<std::size_t> base64_word_ends(std::string_view text, std::size_t column) {
  const std::size_t overhead = b_prefix.size() + word_end.size();
  std::vector<std::size_t> ends;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    std::size_t unpadded = 0;
    while (end < text.size()) {
      const std::size_t next = next_character(text, end);
      const std::size_t encoded = (next - start + 2) / 3 * 4;
      if (end > start && column + overhead + encoded > word_line) break;
      end = next;
      if ((end - start) % 3 == 0) unpadded = end;
    }
    if (end < text.size() && unpadded != 0) end = unpadded;
    ends.push_back(end);
    start = end;
    column = 1;
  }
  return ends;
}

// False when some word but the last would need padding.
bool words_join_cleanly(const std::vector<std::size_t>& ends) {
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
    if ((ends[i] - start) % 3 != 0) return false;
    start = ends[i];
  }
  return true;
}

void write_base64_words(HeaderLine& line, std::string_view text, const std::vector<std::size_t>& ends) {
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    if (start > 0) line.fold_line();
    line.put(b_prefix);
    line.put(base64_of(text.substr(start, end - start)));
    line.put(word_end);
    start = end;
  }
}

// Q words, each ended before its line would pass 76 columns (and after
// column 71 at the latest); a character is never split between two words.
void write_q_words(HeaderLine& line, std::string_view text, const TextChoice& choice, WordPlace place) {
  const std::string_view prefix = q_prefix(choice);
  line.put(prefix);
  std::string piece;
  bool word_empty = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t next = next_character(text, i);
    piece.clear();
    append_q(piece, text.substr(i, next - i), place);
    if (!word_empty && (line.column > 71 || line.column + piece.size() + word_end.size() > word_line)) {
      line.put(word_end);
      line.fold_line();
      line.put(prefix);
    }
    line.put(piece);
    word_empty = false;
    i = next;
  }
  line.put(word_end);
}

// The text as encoded words (RFC 2047) of at most 75 characters on lines of
// at most 76, folded between words: base64 when the choice says so and the
// words split without padding, Q words otherwise.
void write_words(HeaderLine& line, std::string_view text, const TextChoice& choice, WordPlace place) {
  if (line.column + shortest_word > word_line) line.fold_line();
  if (choice.encoding == Encoding::base64) {
    const std::vector<std::size_t> ends = base64_word_ends(text, line.column);
    if (words_join_cleanly(ends)) {
      write_base64_words(line, text, ends);
      return;
    }
  }
  write_q_words(line, text, choice, place);
}

// The length of the run of bytes without a blank that starts at `i`.
std::size_t run_length(std::string_view text, std::size_t i) {
  std::size_t end = i;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return end - i;
}

// True when every line of the text written raw stays within 998 octets:
// no byte a header may not hold, the first run fits the first line and every
// other run fits a folded line after its blank.
bool fits_raw(std::string_view text, std::size_t column) {
  for (const char c : text) {
    if (is_control(static_cast<unsigned char>(c))) return false;
  }
  std::size_t i = run_length(text, 0);
  if (column + i > longest_line) return false;
  while (i < text.size()) {
    if (is_blank(text[i])) {
      ++i;
      continue;
    }
    const std::size_t run = run_length(text, i);
    if (1 + run > longest_line) return false;
    i += run;
  }
  return true;
}

void write_raw(HeaderLine& line, std::string_view text) {
  // Line breaks in the value are dropped: a folded value comes out unfolded
  // (and folded again below where needed), and nothing in a value can end
  // the header or start a new one.
  const std::string clean = without_line_breaks(text);
  if (!fits_raw(clean, line.column)) {
    // A control byte or a run too long for any line: the value goes out as
    // encoded words, which every reader of unstructured text decodes.
    write_words(line, clean, choose_encoding(clean, Mode::header), WordPlace::text);
    return;
  }
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const char c = clean[i];
    if (is_blank(c) && i + 1 < clean.size() &&
        (line.column > 75 || line.column + 1 + run_length(clean, i + 1) > longest_line)) {
      line.fold_before_blank();
    }
    line.put(c);
  }
}

void write_plain(HeaderLine& line, std::string_view text) {
  const TextChoice choice = choose_encoding(text, Mode::header);
  if (choice.encoding == Encoding::seven_bit) {
    write_raw(line, text);
  } else {
    write_words(line, text, choice, WordPlace::text);
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (is_line_break(c)) continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void write_addresses(HeaderLine& line, const AddressList& list) {
  bool first = true;
  for (const Address& address : list.addresses) {
    const std::string email = without_breaks_or_nul(address.email);
    if (email.size() > longest_token) continue;
    const std::string bracketed = "<" + email + ">";
    // A display name is one line of text: line breaks in it are left out
    // (readers refuse a name that decodes to one).
    const std::string display = without_line_breaks(address.name);
    TextChoice choice;
    std::string name;
    if (!display.empty()) {
      choice = choose_encoding(display, Mode::header);
      name = choice.encoding == Encoding::seven_bit ? "\"" + escaped(display) + "\"" : encoded_word(display, choice);
    }
    if (!first) line.put(", ");
    first = false;
    const std::size_t length = name.empty() ? bracketed.size() : name.size() + 1 + bracketed.size();
    if (line.column + length > 75) line.fold_line();
    if (!name.empty()) {
      // A name too long for one encoded word goes out as several, which
      // readers join without the white space between them.
      if (choice.encoding != Encoding::seven_bit && name.size() > longest_word) {
        write_words(line, display, choice, WordPlace::phrase);
      } else {
        line.put(name);
      }
      if (line.column + 1 + bracketed.size() >= 74) {
        line.fold_line();
      } else {
        line.put(' ');
      }
    }
    line.put(bracketed);
  }
}

void write_message_ids(HeaderLine& line, const MessageIdList& list) {
  bool first = true;
  for (const std::string& id : list.ids) {
    const std::string clean = without_breaks_or_nul(id);
    if (clean.size() > longest_token) continue;
    const std::string bracketed = "<" + clean + ">";
    if (!first) {
      if (line.column + 1 + bracketed.size() >= 74) {
        line.fold_line();
      } else {
        line.put(' ');
      }
    } else if (line.column + bracketed.size() > longest_line) {
      line.fold_line();
    }
    first = false;
    line.put(bracketed);
  }
}

bool attribute_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// RFC 2231 value bytes: attribute characters as they are, every other byte
// as "%" and two hex digits.
void append_percent_encoded(std::string& out, std::string_view bytes) {
  util::append_percent_encoded(out, bytes, [](unsigned char c) { return attribute_char(static_cast<char>(c)); });
}

// The attribute as one text: quoted, as an encoded word in quotes, or in
// RFC 2231 form (name*=utf-8''value).
std::string attribute_text(std::string_view name, std::string_view value) {
  const TextChoice choice = choose_encoding(value, Mode::header);
  if (choice.encoding == Encoding::seven_bit) return std::string(name) + "=\"" + escaped(value) + "\"";
  // Readers unquote an encoded word inside quotes after decoding it, or do
  // not; with a quote or backslash in the value they disagree, so such a
  // value goes out in the one form both read alike.
  if (value.find_first_of("\"\\") != std::string_view::npos) {
    std::string text = std::string(name) + "*=utf-8''";
    append_percent_encoded(text, value);
    return text;
  }
  return std::string(name) + "=\"" + encoded_word(value, choice) + "\"";
}

// The attribute as texts of at most 75 characters each: its one text when
// that is short enough, else RFC 2231 continuations (name*0*=utf-8''...;
// name*1*=...). Readers decode every piece on its own, so a character's
// bytes stay in one piece.
std::vector<std::string> attribute_texts(const Attribute& attribute) {
  const std::string name = without_breaks_or_nul(attribute.name);
  std::string single = attribute_text(name, attribute.value);
  if (single.size() <= longest_word) return {std::move(single)};
  std::vector<std::string> pieces;
  std::string piece = name + "*0*=utf-8''";
  std::size_t piece_start = piece.size();
  std::string encoded;
  const std::string_view value = attribute.value;
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t next = next_character(value, i);
    encoded.clear();
    append_percent_encoded(encoded, value.substr(i, next - i));
    if (piece.size() > piece_start && piece.size() + encoded.size() > longest_word) {
      pieces.push_back(std::move(piece));
      piece = name + "*" + std::to_string(pieces.size()) + "*=";
      piece_start = piece.size();
    }
    piece += encoded;
    i = next;
  }
  pieces.push_back(std::move(piece));
  return pieces;
}

void write_content_type(HeaderLine& line, const ContentType& type) {
  line.put(without_breaks_or_nul(type.type));
  for (const Attribute& attribute : type.attributes) {
    for (const std::string& text : attribute_texts(attribute)) {
      line.put("; ");
      if (line.column + text.size() >= 73) line.fold_line();
      line.put(text);
    }
  }
}

void write_header(std::string& out, const Header& header) {
  const std::string name = without_breaks_or_nul(header.name);
  out += name;
  out += ": ";
  HeaderLine line{out, name.size() + 2};
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, AddressList>) {
          write_addresses(line, value);
        } else if constexpr (std::is_same_v<T, MessageIdList>) {
          write_message_ids(line, value);
        } else if constexpr (std::is_same_v<T, PlainText>) {
          write_plain(line, value.text);
        } else if constexpr (std::is_same_v<T, RawText>) {
          write_raw(line, value.text);
        } else {
          write_content_type(line, value);
        }
      },
      header.value);
  out += crlf;
}

// ---- ids, boundaries, date ----

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Differs between threads: the thread id is unique among running threads and
// both the xor with the process seed and mix64 are one-to-one.
std::uint64_t thread_hash() {
  static const std::uint64_t seed = [] {
    std::array<std::uint8_t, 8> bytes{};
    util::fill_random(bytes);
    std::uint64_t value = 0;
    for (const std::uint8_t b : bytes) value = value << 8 | b;
    return value;
  }();
  thread_local const std::uint64_t hash =
      mix64(static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) ^ seed);
  return hash;
}

std::string hex_number(std::uint64_t value) {
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%llx", static_cast<unsigned long long>(value));
  return text.data();
}

// The three numbers of a message id or boundary, joined by the separator.
std::string unique_numbers(char separator) {
  thread_local std::uint64_t calls = 0;
  ++calls;
  const std::uint64_t hash = thread_hash();
  const std::uint64_t mixed = (calls + hash) * 0x9e3779b97f4a7c15ULL;
  return hex_number(util::unix_now_nanoseconds()) + separator + hex_number(mixed) + separator + hex_number(hash);
}

std::string host_name() {
  utsname names{};
  if (::uname(&names) != 0) return "localhost";
  const std::string node = names.nodename;
  if (node.empty() || !util::valid_utf8(node)) return "localhost";
  return node;
}

std::string new_message_id() { return "<" + unique_numbers('.') + "@" + host_name() + ">"; }

bool has_header_exactly(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (header.name == name) return true;
  }
  return false;
}

const Header* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (util::ascii_equal_ignoring_case(header.name, name)) return &header;
  }
  return nullptr;
}

const ContentType* content_type_of(const std::vector<Header>& headers, std::string_view name) {
  const Header* header = find_header(headers, name);
  return header ? std::get_if<ContentType>(&header->value) : nullptr;
}

void write_part(std::string& out, const Part& part);

void write_multipart(std::string& out, const std::vector<Header>& given, const Multipart& multipart) {
  std::vector<Header> headers = given;
  Header* type_header = nullptr;
  for (Header& header : headers) {
    if (util::ascii_equal_ignoring_case(header.name, "Content-Type") &&
        std::holds_alternative<ContentType>(header.value)) {
      type_header = &header;
      break;
    }
  }
  if (type_header == nullptr) {
    headers.insert(headers.begin(), Header{"Content-Type", ContentType{"multipart/mixed", {}}});
    type_header = &headers.front();
  }
  auto& type = std::get<ContentType>(type_header->value);
  std::string boundary;
  for (const Attribute& attribute : type.attributes) {
    if (util::ascii_equal_ignoring_case(attribute.name, "boundary")) boundary = attribute.value;
  }
  if (boundary.empty()) {
    boundary = unique_numbers('_');
    type.attributes.push_back(Attribute{"boundary", boundary});
  }
  for (const Header& header : headers) write_header(out, header);
  out += crlf;
  for (const Part& child : multipart.parts) {
    out += "\r\n--";
    out += boundary;
    out += crlf;
    write_part(out, child);
  }
  out += "\r\n--";
  out += boundary;
  out += "--\r\n";
}

void write_part(std::string& out, const Part& part) {
  if (const auto* multipart = std::get_if<Multipart>(&part.body)) {
    write_multipart(out, part.headers, *multipart);
    return;
  }
  for (const Header& header : part.headers) write_header(out, header);
  std::string_view data;
  if (const auto* text = std::get_if<TextBody>(&part.body)) {
    data = text->text;
  } else {
    const util::Bytes& bytes = std::get<RawBody>(part.body).bytes;
    data = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  if (find_header(part.headers, "Content-Transfer-Encoding") != nullptr) {
    out += crlf;
    out += data;
    return;
  }
  const ContentType* type = content_type_of(part.headers, "Content-Type");
  const bool text_type = type != nullptr && type->type.starts_with("text/");
  if (std::holds_alternative<TextBody>(part.body) || text_type) {
    const ContentType* disposition = content_type_of(part.headers, "Content-Disposition");
    const bool attachment = disposition != nullptr && disposition->type == "attachment";
    write_text_body(out, data, attachment ? Mode::attachment : Mode::body);
    return;
  }
  write_base64_body(out, data);
}

}  // namespace

std::string rfc5322_date(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 7> weekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const util::CivilTime time = util::civil_from_unix(unix_seconds < 0 ? 0 : unix_seconds);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%s, %d %s %04lld %02d:%02d:%02d +0000",
                weekdays[static_cast<std::size_t>(time.weekday)], time.date.day,
                months[static_cast<std::size_t>(time.date.month - 1)], static_cast<long long>(time.date.year),
                time.hour, time.minute, time.second);
  return text.data();
}

util::Bytes write_message(const std::vector<Header>& headers, const Part& root) {
  std::string out;
  for (const Header& header : headers) write_header(out, header);
  if (!has_header_exactly(headers, "Message-ID")) {
    out += "Message-ID: ";
    out += new_message_id();
    out += crlf;
  }
  if (!has_header_exactly(headers, "Date")) {
    out += "Date: ";
    out += rfc5322_date(util::unix_now());
    out += crlf;
  }
  if (!has_header_exactly(headers, "MIME-Version")) out += "MIME-Version: 1.0\r\n";
  write_part(out, root);
  return util::Bytes(out.begin(), out.end());
}

}  // namespace mime
