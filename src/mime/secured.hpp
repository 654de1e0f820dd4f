#pragma once
// Taking a built message apart around the MIME entity that is signed or
// encrypted, and putting the protected entity back under the message's
// headers.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace mime {

struct OuterSplit {
  std::string outer_headers;  // header lines other than Content-* and MIME-Version, each with its line end
  std::string entity;         // the Content-* lines, then the empty line and the body
};

// The header block ends after the first line end of the first CR LF CR LF
// (without one, the whole message is header). Lines are cut at LF; a line
// that begins with a blank or a tab goes with the line before it; lines that
// begin with "content-" (any letter case) go to the entity, "MIME-Version:"
// lines are dropped, all others are outer headers.
OuterSplit split_outer_headers(std::string_view message);

// The outer headers, the extra header lines and a CR LF when given, the line
// "MIME-Version: 1.0", then the entity.
std::string join_secured_message(std::string_view outer_headers, std::string_view entity,
                                 std::optional<std::string_view> extra_headers);

// A multipart entity: "Content-Type: <type>; boundary="<prefix><32 random
// hex digits>"", the empty line, the preamble, each part after its
// delimiter line, then the closing delimiter. A part is its header lines,
// the empty line and its body, without a last line end.
std::string multipart_entity(std::string_view type, std::string_view boundary_prefix, std::string_view preamble,
                             std::initializer_list<std::string_view> parts);

// The same entity written part by part, for parts that are written in place
// rather than copied: `next_part` puts the delimiter line (after the line end
// of the part before) and returns the text to append the part to; `finish`
// puts the closing delimiter. `expected_size` is reserved up front.
class MultipartWriter {
 public:
  MultipartWriter(std::string_view type, std::string_view boundary_prefix, std::string_view preamble,
                  std::size_t expected_size);
  std::string& next_part();
  std::string finish() &&;

 private:
  std::string boundary_;
  std::string out_;
  bool in_part_ = false;
};

}  // namespace mime
