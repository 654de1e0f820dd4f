// libFuzzer target: the push listener's block cutter on a stream from the
// server. The input is fed in pieces whose sizes come from its first byte;
// the count of state events must equal a reference cut of the whole input.
// The seeds include floods: many state blocks, and one block that never
// ends (the cutter keeps nothing of either).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "outbox/push_listener.hpp"

namespace {

// Blocks end at each "\n\n" of the whole text, scanned once from the front.
std::size_t reference_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t begin = 0;
  for (std::size_t end = text.find("\n\n"); end != std::string_view::npos; end = text.find("\n\n", begin)) {
    if (text.substr(begin, end + 2 - begin).find("event: stat") != std::string_view::npos) ++count;
    begin = end + 2;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  outbox::PushBlocks blocks;
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::size_t length = std::min(piece, text.size() - at);
    count += blocks.feed(std::span<const std::uint8_t>(data + 1 + at, length));
  }
  if (count != reference_count(text)) std::abort();
  return 0;
}
