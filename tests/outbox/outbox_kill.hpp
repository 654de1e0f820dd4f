// What the crash test and its helper program agree on: the attachment of
// submission i and the batch that sends it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace outbox_kill {

// 1 to 20 KiB of every byte value, different for each submission.
inline std::string attachment(int i) {
  std::string content;
  const std::size_t length = 1024 + static_cast<std::size_t>(i) * 7919 % 19456;
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(i);
  for (std::size_t k = 0; k < length; ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    content.push_back(static_cast<char>(x & 0xFF));
  }
  return content;
}

inline std::string subject(int i) { return "Mail " + std::to_string(i); }

// Every third submission goes to the mailbox of another provider, whose
// sign-in is this user at Dovecot and the SMTP peer.
inline constexpr const char* user = "anna@example.org";
inline constexpr const char* password = "geheim";
inline constexpr const char* mailbox = "ext:1";
inline bool external(int i) { return i % 3 == 1; }

inline std::string submission(int i, const std::string& blob_id) {
  nlohmann::json email = {
      {"subject", subject(i)},
      {"to", nlohmann::json::array({{{"email", "bob@example.org"}}})},
      {"attachments", nlohmann::json::array({{{"blobId", blob_id}, {"type", "application/octet-stream"}}})}};
  if (external(i)) email["from"] = nlohmann::json::array({{{"email", user}}});
  nlohmann::json batch = {
      {"calls",
       nlohmann::json::array(
           {nlohmann::json::array({"Email/set", {{"create", {{"k1", email}}}}, "0"}),
            nlohmann::json::array({"EmailSubmission/set", {{"create", {{"s1", {{"emailId", "#k1"}}}}}}, "1"})})}};
  if (external(i)) batch["accountId"] = mailbox;
  return batch.dump();
}

}  // namespace outbox_kill
