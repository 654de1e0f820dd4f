#pragma once
// The first error a JMAP reply body reports, as the send path and the outbox
// replay read it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sending {

// Walks `methodResponses` in order and stops (no error) at the first entry
// that is not an array, is empty or has no method name. An "error" response
// gives its description, else its type, else "error"; otherwise the first
// non-empty notCreated, notUpdated or notDestroyed (in that order) gives its
// first entry by key: its description, else its type, else "refused".
// Nothing when the body is no JSON, has no `methodResponses` array or
// reports no error.
std::optional<std::string> jmap_reply_error(std::span<const std::uint8_t> body);

}  // namespace sending
