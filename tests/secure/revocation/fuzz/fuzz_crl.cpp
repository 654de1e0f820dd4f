// libFuzzer target: the distribution point addresses of any input taken as
// a certificate, and any input taken as a list body; every address is http
// or https, there are at most three and none repeats; a decoded list is
// never longer than the body.
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>

#include "secure/revocation/crl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto urls = secure::revocation::crl_urls(input);
  if (urls.size() > 3) __builtin_trap();
  if (std::set(urls.begin(), urls.end()).size() != urls.size()) __builtin_trap();
  for (const auto& url : urls) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) __builtin_trap();
  }
  const auto list = secure::revocation::decode_crl_body(input);
  if (list && list->size() > size) __builtin_trap();
  return 0;
}
