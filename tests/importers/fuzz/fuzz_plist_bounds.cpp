// libFuzzer target: the bounds of a binary property list, measured from its
// trailer and offset table before libplist reads it, must hold for the tree
// libplist then builds (no deeper nesting, no more values); the measuring
// itself must never be slow, whatever the references.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "importers/plist_bounds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!importers::binary_plist_within_bounds(bytes)) return 0;
  plist_t root = nullptr;
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (root == nullptr) return 0;
  if (!importers::plist_tree_within_bounds(root)) std::abort();
  importers::free_plist_tree(root);
  return 0;
}
