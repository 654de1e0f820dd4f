/*
 * Splits a message for signing or encryption and assembles the result. split_outer_headers
 * separates the headers that stay outside from the entity to be protected, MultipartWriter or
 * multipart_entity wraps finished parts, and join_secured_message puts the kept headers before the
 * new entity. The MIME-Version line dropped by the split is written anew by the join, so the
 * result carries it once.
 */
#include "mime/secured.hpp"

#include <array>
#include <cstdint>

#include "util/hex.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace mime {

namespace {

bool begins_with_ignoring_case(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && util::ascii_equal_ignoring_case(line.substr(0, prefix.size()), prefix);
}

}  // namespace

OuterSplit split_outer_headers(std::string_view message) {
  const std::size_t blank = message.find("\r\n\r\n");
  // Adding 2 leaves the second CR LF to the entity, where it serves as the empty line after the
  // Content lines.
  const std::size_t header_end = blank == std::string_view::npos ? message.size() : blank + 2;
  const std::string_view header = message.substr(0, header_end);

  OuterSplit split;
  std::string content_lines;
  enum class Goes { outer, entity, dropped } last = Goes::outer;
  for (std::size_t at = 0; at < header.size();) {
    const std::size_t lf = header.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? header.size() : lf + 1;
    const std::string_view line = header.substr(at, end - at);
    at = end;
    // A continuation line leaves `last` alone and so follows its field.
    if (line.front() != ' ' && line.front() != '\t') {
      if (begins_with_ignoring_case(line, "content-")) {
        last = Goes::entity;
      } else if (begins_with_ignoring_case(line, "mime-version:")) {
        last = Goes::dropped;
      } else {
        last = Goes::outer;
      }
    }
    if (last == Goes::entity) content_lines.append(line);
    if (last == Goes::outer) split.outer_headers.append(line);
  }
  split.entity = std::move(content_lines);
  split.entity.append(message.substr(header_end));
  return split;
}

std::string join_secured_message(std::string_view outer_headers, std::string_view entity,
                                 std::optional<std::string_view> extra_headers) {
  constexpr std::string_view version = "MIME-Version: 1.0\r\n";
  std::string out;
  out.reserve(outer_headers.size() + (extra_headers ? extra_headers->size() + 2 : 0) + version.size() + entity.size());
  out.append(outer_headers);
  // The extra lines must come without their last line end, which is added here; an empty text
  // would produce an empty line and end the headers early.
  if (extra_headers) {
    out.append(*extra_headers);
    out.append("\r\n");
  }
  out.append(version);
  out.append(entity);
  return out;
}

MultipartWriter::MultipartWriter(std::string_view type, std::string_view boundary_prefix, std::string_view preamble,
                                 std::size_t expected_size) {
  std::array<std::uint8_t, 16> nonce{};
  util::fill_random(nonce);
  boundary_ = std::string(boundary_prefix) + util::encode_hex(nonce);
  // Three delimiters are allowed for, enough for two parts and the closing one, which is the
  // boundary plus 8 characters. With more parts the string may grow.
  out_.reserve(expected_size + type.size() + preamble.size() + 64 + (boundary_.size() + 8) * 3);
  out_.append("Content-Type: ").append(type).append("; boundary=\"").append(boundary_).append("\"\r\n\r\n");
  out_.append(preamble);
}

// The line break before a delimiter belongs to the delimiter, not to the part. None is added
// before the first one, so a non-empty preamble has to end its own line.
std::string& MultipartWriter::next_part() {
  if (in_part_) out_.append("\r\n");
  in_part_ = true;
  out_.append("--").append(boundary_).append("\r\n");
  return out_;
}

// Consumes the writer: the text is moved out, so this call comes last and once.
std::string MultipartWriter::finish() && {
  if (in_part_) out_.append("\r\n");
  out_.append("--").append(boundary_).append("--\r\n");
  return std::move(out_);
}

std::string multipart_entity(std::string_view type, std::string_view boundary_prefix, std::string_view preamble,
                             std::initializer_list<std::string_view> parts) {
  std::size_t size = (38 + 8) * parts.size();
  for (std::string_view part : parts) size += part.size();
  MultipartWriter writer(type, boundary_prefix, preamble, size);
  for (std::string_view part : parts) writer.next_part().append(part);
  return std::move(writer).finish();
}

}  // namespace mime
