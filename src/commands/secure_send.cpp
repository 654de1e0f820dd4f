/*
 * Parses the request body, passes it to the send path and returns its reply.
 */
#include "commands/secure_send.hpp"

#include "commands/dispatch.hpp"
#include "sending/send.hpp"

namespace commands {

api::LocalReply run_smime_send(api::State& state, std::span<const std::uint8_t> body) {
  return api::json_response(200, sending::send_message(state, lenient_body(body)));
}

}  // namespace commands
