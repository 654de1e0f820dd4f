#pragma once
// Local blobs: content uploaded while the server could not be reached (or
// for an external account), kept sealed in the store until a queued request
// that names it is sent. The page gets the reference "offline-blob-<id>" in
// place of a server blob id.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "offline/store.hpp"
#include "util/result.hpp"

namespace offline {

inline constexpr std::string_view blob_prefix = "offline-blob-";

struct LocalBlob {
  std::string kind;
  Bytes content;
};

// The row id named by a reference: everything after "offline-blob-" as a
// signed 64-bit decimal number ("+" or "-" allowed, nothing else).
std::optional<std::int64_t> blob_id(std::string_view reference);

// Seals and stores the content. The reference of the new row, or the failure
// "Anhang konnte nicht gespeichert werden" when the row was not written:
// a failed insert never yields a reference.
util::Result<std::string> put_blob(OfflineStore& store, std::string_view kind, std::span<const std::uint8_t> content);
// Nothing for a text that is no reference, a missing row or content that
// does not open.
std::optional<LocalBlob> get_blob(OfflineStore& store, std::string_view reference);
void delete_blob(OfflineStore& store, std::string_view reference);

// Deletes the blobs the text names unless a queued outbox row (of any
// account) still names them.
void release_request_blobs(OfflineStore& store, std::span<const std::uint8_t> text);

// The same under an already held connection lock.
void release_unqueued_blobs(const Connection& connection, const std::vector<std::string>& refs);

}  // namespace offline
