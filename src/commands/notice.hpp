#pragma once
// The strict reader of a desktop notice request.

#include <string_view>

#include "api/notice.hpp"
#include "util/result.hpp"

namespace commands {

// Reads the whole body as a notice: an object with `id` and `title` (texts,
// required), `body`, `reply_label`, `archive_label` (texts) and `actions`
// (boolean), unknown keys ignored, no key twice; or an array of two to six
// elements in that field order (id, title, body, actions, reply_label,
// archive_label). White space may surround the value, nothing else. The
// failure text names what is wrong.
util::Result<api::Notice> read_notice(std::string_view body);

}  // namespace commands
