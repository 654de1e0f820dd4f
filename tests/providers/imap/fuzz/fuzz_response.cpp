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

#include "providers/imap/data.hpp"
#include "providers/imap/response.hpp"
#include "providers/imap/utf7.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const providers::imap::ParseOutcome outcome = providers::imap::parse_response(rest);
    const auto* response = std::get_if<providers::imap::Response>(&outcome);
    if (response == nullptr) break;
    if (response->size == 0 || response->size > rest.size()) __builtin_trap();
    if (response->pieces.size() != response->literals.size() + 1) __builtin_trap();
    if (const auto entry = providers::imap::read_list(*response)) {
      if (const auto name = providers::imap::decode_folder_name(entry->name)) {
        // A decoded name encodes back to a name that decodes the same.
        const auto again = providers::imap::encode_folder_name(*name);
        if (again && providers::imap::decode_folder_name(*again) != name) __builtin_trap();
      }
    }
    (void)providers::imap::read_status(*response);
    // What the SEARCH and ESEARCH readers take, written again as a plain
    // SEARCH line, reads back as the same numbers.
    const auto same_again = [](const std::vector<std::uint32_t>& numbers) {
      if (numbers.size() > providers::imap::max_search_numbers) __builtin_trap();
      if (numbers.size() > 100'000) return;  // ranges of millions: too slow to write out each time
      std::string line = "* SEARCH";
      for (const std::uint32_t n : numbers) line += " " + std::to_string(n);
      line += "\r\n";
      const providers::imap::ParseOutcome again = providers::imap::parse_response(line);
      const auto* written = std::get_if<providers::imap::Response>(&again);
      if (written == nullptr || providers::imap::read_search(*written) != numbers) __builtin_trap();
    };
    if (const auto numbers = providers::imap::read_search(*response)) same_again(*numbers);
    if (const auto found = providers::imap::read_esearch(*response)) same_again(found->all);
    if (const auto record = providers::imap::read_fetch(*response)) {
      if (record->internal_date) (void)providers::imap::internal_date_utc(*record->internal_date);
    }
    (void)providers::imap::read_uidvalidity(*response);
    rest.remove_prefix(response->size);
  }
  return 0;
}
