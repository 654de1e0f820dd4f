#pragma once

#include <string>

namespace api {

// A desktop notification the page or the outbox asks for.
struct Notice {
  std::string id;
  std::string title;
  std::string body;
  bool actions = false;
  std::string reply_label;
  std::string archive_label;
};

}  // namespace api
