// libFuzzer target: the security status of any content with every flag
// combination the first byte gives; it always answers an object with the
// same nineteen members.
#include <cstddef>
#include <cstdint>
#include <span>

#include "secure/smime/status.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  secure::smime::OpenedMessage message;
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  message.encrypted = (flags & 1) != 0;
  message.is_signed = (flags & 2) != 0;
  message.verified = (flags & 4) != 0;
  message.trusted = (flags & 8) != 0;
  message.unknown_signer = (flags & 16) != 0;
  message.revoked = (flags & 32) != 0;
  if ((flags & 64) != 0) message.signer_email = "a@example.org";
  if (size > 0) message.content.assign(data + 1, data + size);
  const nlohmann::json status = secure::smime::message_security_status(message, "A@example.org");
  if (!status.is_object() || status.size() != 19) __builtin_trap();
  return 0;
}
