#pragma once
// Outlook message files (.msg): a compound file holding the message's
// property streams, read into the same message object an .eml file gives.

#include "messagefile/gobject.hpp"
#include "util/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GsfInfile GsfInfile;
typedef struct _GsfInput GsfInput;

namespace messagefile {

// An opened compound file over bytes that the caller keeps alive.
class CompoundFile {
 public:
  // Nothing when the bytes are no readable compound file.
  static std::optional<CompoundFile> open(std::span<const std::uint8_t> bytes);

  // Names of the entries directly below the root storage, as stored.
  std::vector<std::string> root_names() const;

  // The stream at a path such as "/__recip_version1.0_00000000/__substg1.0_3001001F";
  // nothing when there is no such stream (a storage is no stream) or it
  // cannot be read.
  std::optional<std::string> read_stream(std::string_view path) const;

 private:
  CompoundFile(Owned<GsfInput> input, Owned<GsfInfile> root) : input_(std::move(input)), root_(std::move(root)) {}
  Owned<GsfInput> input_;
  Owned<GsfInfile> root_;
};

// A text property of a storage ("" for the root) by its four upper-case hex
// digits: the UTF-16 stream (001F) first, else the 8-bit stream (001E) read
// as UTF-8; trailing U+0000 removed. Nothing when neither stream exists.
std::optional<std::string> read_msg_property(const CompoundFile& file, std::string_view storage, std::string_view id);

// The message object of an Outlook message file; the failure text
// "unreadable" when the bytes are no compound file.
util::Result<nlohmann::json> read_msg(std::span<const std::uint8_t> bytes);

}  // namespace messagefile
