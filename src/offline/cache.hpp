#pragma once
// The response cache: sealed copies of server answers, one row per
// "<account key>|<request key>", bounded by 20,000 rows and the store's byte
// budget. A row's value is the sealed frame of the answer: a 4-byte
// big-endian head length, the head (compact JSON {"headers":[[name,value],…],
// "status":N}) and the body unchanged.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "offline/store.hpp"

namespace offline {

// Longest body that is stored (16 MiB); a longer one is not kept.
inline constexpr std::size_t max_cached_body = 16'777'216;
// Rows kept: the newest by storing time.
inline constexpr std::int64_t max_cache_rows = 20'000;
// Rows removed, oldest first, when a store leaves the cache over its budget.
inline constexpr std::int64_t cache_eviction_rows = 500;

// A server answer as the cache keeps it.
struct CachedAnswer {
  std::uint16_t status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  bool operator==(const CachedAnswer&) const = default;
};

// The frame before sealing: head length, head JSON, body.
Bytes frame_answer(const CachedAnswer& answer);

// A frame cut at its head length: the head text and the body after it.
struct FrameParts {
  std::string_view head;
  std::span<const std::uint8_t> body;
};
// The parts of a frame, or nothing when the frame is shorter than its head
// length says.
std::optional<FrameParts> split_frame(std::span<const std::uint8_t> frame);
// The answer of a frame, or nothing when the frame is short or its head is
// not the expected JSON.
std::optional<CachedAnswer> read_frame(std::span<const std::uint8_t> frame);

// Stores the answer under "<account key>|<request key>" (replacing a row of
// that key), then drops every row beyond the 20,000 newest and, when the
// summed sizes exceed the budget, the 500 oldest rows, once. Nothing happens
// for an empty account key or a body over 16 MiB.
void cache_put(OfflineStore& store, const std::string& account_key, const std::string& request_key,
               const CachedAnswer& answer);

// The stored answer, or nothing: empty account key, no row, a value that does
// not open under the vault key, or a damaged frame (the row then stays).
std::optional<CachedAnswer> cache_get(OfflineStore& store, const std::string& account_key,
                                      const std::string& request_key);

// Whether a row of that key exists (one indexed lookup, nothing unsealed);
// false for an empty account key and when the lookup fails.
bool cache_has(OfflineStore& store, const std::string& account_key, const std::string& request_key);

}  // namespace offline
