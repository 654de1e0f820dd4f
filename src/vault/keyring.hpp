#pragma once
// The keyring entry of the vault key, through libsecret.

#include <string>

#include "util/handle.hpp"

namespace vault::keyring {

enum class Outcome {
  unavailable,  // no Secret Service could be reached
  read_failed,  // the service answered with an error, or the entry stays locked
  absent,       // the service holds no entry
  found,        // the entry's secret, in `secret`
};

struct Entry;  // the found keyring item, kept for replacing its secret
void release_entry(Entry* entry);
using EntryHandle = util::Owned<Entry, release_entry>;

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
