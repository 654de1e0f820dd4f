// Messages the builder makes, and what any reader must find in them.
//
// A reader describes a message as JSON:
//   {"subject", "from", "to", "cc", "bcc", "replyTo" (lists of {"name","email"}),
//    "inReplyTo", "references" (lists of ids), "headers" ({name: value} for the
//    case's extra headers), "messageId" (true when present), "mimeVersion",
//    "shape" (e.g. "multipart/mixed[text/plain,image/png]"),
//    "leaves" (list of {"type","disposition","filename","cid","charset","content"},
//    content in base64 of the decoded bytes)}.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/base64.hpp"
#include "util/result.hpp"

namespace mime_test {

struct RoundTripCase {
  std::string name;
  nlohmann::json email;                      // the JMAP Email object
  std::map<std::string, util::Bytes> blobs;  // blob id to bytes
  std::string shape;                         // the part tree expected
  std::vector<std::string> extra_headers;    // names of extra headers to compare
  bool nul_in_headers = false;               // only for readers whose header texts hold NUL
};

std::vector<RoundTripCase> round_trip_cases();

util::Result<util::Bytes> build(const RoundTripCase& c);

// What a reader must find, derived from the input object.
nlohmann::json expected_description(const RoundTripCase& c);

// The length of the longest line of `message`, CR LF not counted.
std::size_t longest_line(const util::Bytes& message);

// Readable text parts come back with CR LF line ends (or as sent when base64
// was chosen); both sides are compared with LF line ends.
nlohmann::json normalized(nlohmann::json description);

}  // namespace mime_test
