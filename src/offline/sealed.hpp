#pragma once
// Sealed values in the offline store: sealed settings (standard base64 of a
// sealed value) and the step function with which list readers skip rows
// whose sealed value does not open.

#include <optional>
#include <string_view>

#include "offline/sqlite.hpp"
#include "offline/store.hpp"

namespace offline {

std::optional<Bytes> get_sealed_setting(OfflineStore& store, std::string_view key);
// False when the value was not stored: the statement failed, or the process
// runs on a vault key of its own and the stored sealed value does not open
// under it (it belongs to the keyring's key and stays as it is).
bool put_sealed_setting(OfflineStore& store, std::string_view key, std::span<const std::uint8_t> plaintext);

// The result rows of a prepared query whose first column holds a sealed
// value. Its owner holds the connection mutex while it steps.
struct SealedRows {
  Statement statement;
  bool failed = false;  // a step failed: the rows end here
};

// The plaintext of the next row that opens, or nothing at the end. Rows whose
// first column is no blob or does not open are skipped; a failing step ends
// the rows.
std::optional<Bytes> next_unsealed_row(SealedRows& rows);

}  // namespace offline
