/*
 * Turns the mailto: arguments of a command line into JSON compose requests for the page. The
 * arguments are picked by their scheme; each one starts from an empty request, takes its
 * recipients from the part before the "?" and further fields from the query behind it. Nothing is
 * kept between calls, and an unknown query field is dropped without a report.
 */
#include "desktop/launch.hpp"

#include "util/hex.hpp"

#include <cctype>
#include <string_view>

namespace desktop {
namespace {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters behind the "%", and they must be hex; otherwise the sign
    // stays as typed. So "a%20b" becomes "a b", while "100%" is unchanged. A "+" is not turned
    // into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      if (const auto byte = util::decode_hex(text.substr(i + 1, 2))) {
        out += static_cast<char>((*byte)[0]);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Appends the comma-separated addresses of a field.
void add_addresses(nlohmann::json& list, std::string_view field) {
  const std::string decoded = percent_decode(field);
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string address = trim(rest.substr(0, comma));
    // Doubled or trailing commas leave empty pieces, which never become recipients.
    if (!address.empty()) list.push_back(address);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// Only the text is lowered, so the prefix must be given in lower case.
bool has_prefix_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

nlohmann::json empty_compose() {
  return {{"attachments", nlohmann::json::array()}, {"bcc", nlohmann::json::array()},
          {"body", ""},                               {"cc", nlohmann::json::array()},
          {"kind", "compose"},                        {"subject", ""},
          {"to", nlohmann::json::array()}};
}

nlohmann::json compose_from_mailto(const std::string& url) {
  nlohmann::json request = empty_compose();
  // The address must hold at least these 7 characters, or substr throws; parse_launch_args checks
  // the prefix first.
  std::string_view rest = std::string_view(url).substr(7);  // after "mailto:"
  const auto query = rest.find('?');
  add_addresses(request["to"], rest.substr(0, query));
  if (query == std::string_view::npos) return request;
  std::string_view fields = rest.substr(query + 1);
  while (!fields.empty()) {
    const auto amp = fields.find('&');
    const std::string_view pair = fields.substr(0, amp);
    const auto eq = pair.find('=');
    // A pair without "=" is all name with an empty value. Only the first "=" splits, so "body=a=b"
    // gives the body "a=b".
    std::string name(pair.substr(0, eq));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // Recipients add up over repeated fields and the address part, while a repeated subject or
    // body replaces the earlier one.
    if (name == "to" || name == "cc" || name == "bcc") {
      add_addresses(request[name], value);
    } else if (name == "subject" || name == "body") {
      request[name] = percent_decode(value);
    }
    if (amp == std::string_view::npos) break;
    fields.remove_prefix(amp + 1);
  }
  return request;
}

std::vector<nlohmann::json> parse_launch_args(const std::vector<std::string>& args) {
  std::vector<nlohmann::json> requests;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (has_prefix_nocase(args[i], "mailto:")) requests.push_back(compose_from_mailto(args[i]));
  }
  return requests;
}

}  // namespace desktop
