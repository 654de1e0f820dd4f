#pragma once
// The keyring entry of the vault key, through libsecret.

#include <memory>
#include <string>

namespace vault::keyring {

enum class Outcome {
  unavailable,  // no Secret Service could be reached
  read_failed,  // the service answered with an error, or the entry stays locked
  absent,       // the service holds no entry
  found,        // the entry's secret, in `secret`
};

struct Entry;  // the found keyring item, kept for replacing its secret
struct EntryDeleter {
  void operator()(Entry* entry) const;
};
using EntryHandle = std::unique_ptr<Entry, EntryDeleter>;

struct ReadResult {
  Outcome outcome = Outcome::unavailable;
  std::string secret;  // cleansed by the caller
  EntryHandle entry;   // set with Outcome::found
};

ReadResult read_entry();

// Writes the secret text into the found entry, or creates the entry in the
// default collection when `entry` is null. True when the write succeeded.
bool write_entry(Entry* entry, const std::string& secret);

}  // namespace vault::keyring
