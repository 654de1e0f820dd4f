#pragma once
// Launch arguments of this or a later start turned into requests for the page.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace desktop {

// One launch request per recognised argument, in argument order. The program
// path, "--minimized" and every other argument are ignored.
std::vector<nlohmann::json> parse_launch_args(const std::vector<std::string>& args);

// A compose request from a mailto: address ("to" from the address part,
// further fields from its query), every text percent-decoded.
nlohmann::json compose_from_mailto(const std::string& url);

// The compose request with every field empty.
nlohmann::json empty_compose();

}  // namespace desktop
