// libFuzzer target: the IMAP response reader on arbitrary bytes, read the
// way a session reads them (response after response), and every response
// through the data readers (LIST, STATUS, SEARCH and ESEARCH, FETCH with
// literals, UIDVALIDITY) and the folder-name codec.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <variant>

#include "extmap/data.hpp"
#include "extmap/response.hpp"
#include "extmap/utf7.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const extmap::ParseOutcome outcome = extmap::parse_response(rest);
    const auto* response = std::get_if<extmap::Response>(&outcome);
    if (response == nullptr) break;
    if (response->size == 0 || response->size > rest.size()) __builtin_trap();
    if (response->pieces.size() != response->literals.size() + 1) __builtin_trap();
    if (const auto entry = extmap::read_list(*response)) {
      if (const auto name = extmap::decode_folder_name(entry->name)) {
        // A decoded name encodes back to a name that decodes the same.
        const auto again = extmap::encode_folder_name(*name);
        if (again && extmap::decode_folder_name(*again) != name) __builtin_trap();
      }
    }
    (void)extmap::read_status(*response);
    // What the SEARCH and ESEARCH readers take, written again as a plain
    // SEARCH line, reads back as the same numbers.
    const auto same_again = [](const std::vector<std::uint32_t>& numbers) {
      if (numbers.size() > extmap::max_search_numbers) __builtin_trap();
      if (numbers.size() > 100'000) return;  // ranges of millions: too slow to write out each time
      std::string line = "* SEARCH";
      for (const std::uint32_t n : numbers) line += " " + std::to_string(n);
      line += "\r\n";
      const extmap::ParseOutcome again = extmap::parse_response(line);
      const auto* written = std::get_if<extmap::Response>(&again);
      if (written == nullptr || extmap::read_search(*written) != numbers) __builtin_trap();
    };
    if (const auto numbers = extmap::read_search(*response)) same_again(*numbers);
    if (const auto found = extmap::read_esearch(*response)) same_again(found->all);
    if (const auto record = extmap::read_fetch(*response)) {
      if (record->internal_date) (void)extmap::internal_date_utc(*record->internal_date);
    }
    (void)extmap::read_uidvalidity(*response);
    rest.remove_prefix(response->size);
  }
  return 0;
}
