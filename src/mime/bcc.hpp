#pragma once
// The Bcc field taken out of a message before it is handed to a mail
// server, so that no recipient learns of the others in blind copy.

#include <cstddef>
#include <string>
#include <string_view>

namespace mime {

// The message without its Bcc header field: every header line that begins
// with "bcc:" in any letter case is dropped together with its folded
// continuation lines. The header block ends at the first empty line (CR LF
// CR LF or LF LF, whichever comes first); without one the whole message is
// header. The empty line and the body are copied unchanged.
std::string strip_bcc_header(std::string_view message);

// The length of the header block as strip_bcc_header finds it: up to and
// including the line break before the empty line.
std::size_t header_block_size(std::string_view message);

}  // namespace mime
