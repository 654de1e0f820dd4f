// libFuzzer target: any text is refused or gives a release whose version is
// a version, whose address is https and whose signature file reads.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/minisign.hpp"
#include "updater/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto release = updater::read_release(text, "linux-x86_64-deb");
  if (release) {
    if (!updater::parse_version(release.value().version)) std::abort();
    if (!release.value().url.starts_with("https://")) std::abort();
    if (!updater::read_signature_file(release.value().signature)) std::abort();
  }
  return 0;
}
