// libFuzzer target: splitting any input at the boundary its first line
// names, and the PGP/MIME readers over it without keys; the parts never hold
// more bytes than the input, and without secret keys nothing decrypts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "secure/openpgp/decrypt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t line = all.find('\n');
  if (line == std::string_view::npos) return 0;
  const std::string_view boundary = all.substr(0, line);
  const std::span<const std::uint8_t> content(data + line + 1, size - line - 1);
  std::size_t total = 0;
  for (const secure::openpgp::Bytes& part : secure::openpgp::split_multipart(content, boundary)) total += part.size();
  if (total > content.size()) __builtin_trap();
  const auto decrypted = secure::openpgp::open_pgp_encrypted(content, boundary, {});
  if (decrypted) __builtin_trap();
  const auto verified = secure::openpgp::verify_pgp_signed(content, boundary, {});
  if (verified && verified->outcome.verified_by) __builtin_trap();
  return 0;
}
