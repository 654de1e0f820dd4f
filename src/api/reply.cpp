#include "api/reply.hpp"

namespace api {

LocalReply json_response(std::uint16_t status, std::string_view body) {
  return LocalReply{status,
                    {{"content-type", "application/json"}, {"cache-control", "no-store"}},
                    std::string(body)};
}

}  // namespace api
