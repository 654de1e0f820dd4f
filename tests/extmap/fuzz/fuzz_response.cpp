// libFuzzer target: the IMAP response reader on arbitrary bytes, read the
// way a session reads them (response after response), and every response
// through the data readers (LIST, STATUS, SEARCH, FETCH with literals,
// UIDVALIDITY) and the folder-name codec.
#include <cstddef>
#include <cstdint>
#include <string_view>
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
    (void)extmap::read_search(*response);
    if (const auto record = extmap::read_fetch(*response)) {
      if (record->internal_date) (void)extmap::internal_date_utc(*record->internal_date);
    }
    (void)extmap::read_uidvalidity(*response);
    rest.remove_prefix(response->size);
  }
  return 0;
}
