#pragma once
// Bounds on property lists from other programs' folders, checked before and
// after the library reads them: the library builds and frees its tree
// recursively and copies a value of a binary list once for every reference
// to it, so a small hostile file could otherwise exhaust the stack or the
// memory.

#include <cstdint>
#include <string_view>

namespace importers {

// Nesting of arrays and dictionaries (the root counts as one level) and the
// number of values once every reference is expanded, and the bytes of all
// strings and data once expanded; no rule or signature list comes near them.
struct PlistBounds {
  int max_depth = 64;
  std::uint64_t max_values = 100'000;
  std::uint64_t max_content = 32u << 20;
};

// A binary list ("bplist00") whose structure the library can read and whose
// expansion stays within the bounds: trailer and offset table inside the
// file, every reference naming an object, no cycle.
bool binary_plist_within_bounds(std::string_view bytes, const PlistBounds& bounds = {});

// An XML list with at most two tags per allowed value (each value takes one
// or two), so that the tree the library builds stays small enough to check.
bool xml_plist_within_bounds(std::string_view bytes, const PlistBounds& bounds = {});

// A tree the library built (a `plist_t`), measured without recursion.
bool plist_tree_within_bounds(void* root, const PlistBounds& bounds = {});

// Frees a tree of any depth without recursion (the library's own release
// recurses once per level).
void free_plist_tree(void* root);

}  // namespace importers
