#pragma once
// The page's files as the build embeds them (see embed_assets.cpp).
#include <cstddef>
#include <span>

namespace web {

struct AssetEntry {
  const char* path;             // key, beginning with "/"
  const char* mime;             // MIME type text
  const unsigned char* brotli;  // compressed bytes
  std::size_t brotli_size;
  std::size_t plain_size;
};

// Sorted by path.
extern const std::span<const AssetEntry> asset_table;

// The default window icon (PNG, 256 x 256), empty when the build had none.
extern const std::span<const unsigned char> window_icon_png;

}  // namespace web
