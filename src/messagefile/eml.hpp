#pragma once
// Internet message files (.eml) through GMime: the read-only message object
// the page shows for an opened message.

#include "util/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>

typedef struct _InternetAddress InternetAddress;
typedef struct _InternetAddressList InternetAddressList;

namespace messagefile {

// The message object of an RFC 5322 message: subject, from, to, cc, date,
// html, text, attachments and raw (the whole file in Base64). The failure
// text "unreadable" when GMime refuses the bytes.
util::Result<nlohmann::json> read_eml(std::span<const std::uint8_t> bytes);

// The address objects of an address header, members of groups listed in
// their place; the empty list without a header.
nlohmann::json eml_address_list(InternetAddressList* header);

// One address as {"email","name"}; empty texts for missing parts.
nlohmann::json eml_address_json(InternetAddress* address);

}  // namespace messagefile
