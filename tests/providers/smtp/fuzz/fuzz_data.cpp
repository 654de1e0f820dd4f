// libFuzzer target: the message as it goes after DATA. Taking the final
// line off and one "." from the start of each line gives the message back
// with CR LF line ends (and one at its end).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "providers/smtp/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  std::string expected;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) expected.push_back('\r');
    expected.push_back(message[i]);
  }
  if (!expected.ends_with("\r\n")) expected += "\r\n";

  const std::string out = providers::smtp::smtp_data(message);
  if (!out.ends_with("\r\n.\r\n")) __builtin_trap();
  const std::string_view body = std::string_view(out).substr(0, out.size() - 3);
  std::string unstuffed;
  bool line_start = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // No line of the body may be the end mark.
    if (line_start && body.substr(i).starts_with(".\r\n")) __builtin_trap();
    if (line_start && body[i] == '.') {
      if (i + 1 >= body.size() || body[i + 1] != '.') __builtin_trap();
      ++i;
    }
    unstuffed.push_back(body[i]);
    line_start = body[i] == '\n';
  }
  // Every LF of the output follows a CR.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) __builtin_trap();
  }
  if (unstuffed != expected) __builtin_trap();
  return 0;
}
