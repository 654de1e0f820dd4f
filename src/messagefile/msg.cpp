/*
 * Opens a compound file from memory through libgsf and turns selected streams of it into one JSON
 * message object. The reading goes from the open file to the bodies, sender and subject at the
 * root, then through the sorted root names to the recipient and attachment storages. Values are
 * found by building a path and walking it down from the root; a stream that is missing becomes a
 * fallback, a null or an empty text. Only a file that cannot be opened makes the whole reading
 * fail.
 */
#include "messagefile/msg.hpp"

#include "messagefile/text.hpp"
#include "util/base64.hpp"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace messagefile {
namespace {

constexpr std::string_view recipient_prefix = "__recip_version1.0_";
constexpr std::string_view attachment_prefix = "__attach_version1.0_";
constexpr std::uint32_t recipient_type_tag = 0x0C150003;

// The tag is a four-digit property id followed by a four-digit value type. An empty storage means
// the root: with "10130102" the path is "/__substg1.0_10130102".
std::string property_path(std::string_view storage, std::string_view tag) {
  std::string path(storage);
  path += "/__substg1.0_";
  path += tag;
  return path;
}

// Only the end is trimmed, since a stored string may carry its terminator; a NUL inside the text
// stays.
std::string without_trailing_nul(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The caller must make sure that four bytes exist at that position. The bytes 03 00 15 0C give
// 0x0C150003. The inner cast to an unsigned byte keeps values from 0x80 up from being
// sign-extended over the higher bytes.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

// 1 (To), 2 (Cc), 3 (Bcc) ... from the recipient's fixed-size property
// table; To when the table or the entry is missing.
std::uint32_t recipient_type(const CompoundFile& file, std::string_view storage) {
  std::string path(storage);
  path += "/__properties_version1.0";
  const auto table = file.read_stream(path);
  // Must come before the subtraction below, which would wrap around on a shorter table.
  if (!table || table->size() < 8) return 1;
  // Eight bytes of header, then entries of 16 bytes with the tag at offset 0 and the value at
  // offset 8. A table of 40 bytes has two, at 8 and 24. The division drops an incomplete last
  // entry, so both reads stay inside the table.
  const std::size_t entries = (table->size() - 8) / 16;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = 8 + 16 * i;
    if (le32(*table, at) == recipient_type_tag) return le32(*table, at + 8);
  }
  return 1;
}

nlohmann::json address(std::optional<std::string> name, std::optional<std::string> email) {
  return {{"email", email.value_or("")}, {"name", name.value_or("")}};
}

// Returns null when there is no data stream, also when that name is a storage, and read_msg then
// leaves the attachment out. The size counts the bytes before Base64 encoding.
nlohmann::json attachment(const CompoundFile& file, std::string_view storage) {
  auto data = file.read_stream(property_path(storage, "37010102"));
  if (!data) return nullptr;
  auto name = read_msg_property(file, storage, "3707");
  if (!name) name = read_msg_property(file, storage, "3704");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
  return {{"base64", util::encode_base64(bytes)},
          {"name", name.value_or("Anhang")},
          {"size", data->size()},
          {"type", read_msg_property(file, storage, "370E").value_or("application/octet-stream")}};
}

// libgsf reports damaged files on the GLib log; the native side writes no
// log lines, and a damaged file is simply "unreadable" or missing streams.
void quiet_compound_reader() {
  // The handler belongs to the whole process, and each further call would install another one. It
  // covers a single log domain, so other GLib messages are still written.
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_handler(
        "libgsf:msole", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

// A child by name through the reader's own lookup: the generic
// gsf_infile_child_by_name writes a warning when a damaged child cannot be
// opened, this says only "none".
GsfInput* child_by_name(GsfInfile* storage, const char* name) {
  // Names must match exactly, and the first match decides, even if it cannot be opened. The child
  // is a new reference the caller must drop. The error is freed unread, because null already says
  // enough.
  auto* klass = reinterpret_cast<GsfInfileClass*>(G_OBJECT_GET_CLASS(storage));
  const int count = gsf_infile_num_children(storage);
  for (int i = 0; i < count; ++i) {
    const char* candidate = gsf_infile_name_by_index(storage, i);
    if (candidate == nullptr || std::strcmp(candidate, name) != 0) continue;
    GError* error = nullptr;
    GsfInput* child = klass->child_by_index(storage, i, &error);
    if (error != nullptr) g_error_free(error);
    return child;
  }
  return nullptr;
}

}  // namespace

std::optional<CompoundFile> CompoundFile::open(std::span<const std::uint8_t> bytes) {
  // Every compound file starts with a 512-byte header.
  if (bytes.size() < 512) return std::nullopt;
  quiet_compound_reader();
  // FALSE leaves the buffer with the caller and nothing is copied, so the bytes must outlive the
  // CompoundFile.
  Owned<GsfInput> input(gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE));
  if (!input) return std::nullopt;
  GError* error = nullptr;
  Owned<GsfInfile> root(gsf_infile_msole_new(input.get(), &error));
  if (error != nullptr) g_error_free(error);
  if (!root) return std::nullopt;
  return CompoundFile(std::move(input), std::move(root));
}

std::vector<std::string> CompoundFile::root_names() const {
  std::vector<std::string> names;
  const int count = gsf_infile_num_children(root_.get());
  for (int i = 0; i < count; ++i) {
    if (const char* name = gsf_infile_name_by_index(root_.get(), i)) names.emplace_back(name);
  }
  return names;
}

// Walks the path one name at a time; leading and doubled slashes are skipped. An empty path or one
// that ends at a storage gives nothing.
std::optional<std::string> CompoundFile::read_stream(std::string_view path) const {
  Owned<GsfInput> current;
  GsfInfile* storage = root_.get();
  std::string_view rest = path;
  while (!rest.empty()) {
    if (rest.front() == '/') {
      rest.remove_prefix(1);
      continue;
    }
    const auto slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (storage == nullptr) return std::nullopt;  // a stream has no children
    // The child is opened before the assignment drops the previous one, which storage still points
    // to.
    current = Owned<GsfInput>(child_by_name(storage, name.c_str()));
    if (!current) return std::nullopt;
    // A stream can have the infile type too, so the type alone does not decide; a negative child
    // count marks it as a stream.
    const bool is_storage = GSF_IS_INFILE(current.get()) && gsf_infile_num_children(GSF_INFILE(current.get())) >= 0;
    storage = is_storage ? GSF_INFILE(current.get()) : nullptr;
  }
  if (!current || storage != nullptr) return std::nullopt;
  const gsf_off_t size = gsf_input_size(current.get());
  if (size < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // An empty stream skips the read and gives an empty text, because a null from the read means
  // failure.
  if (size > 0 && gsf_input_read(current.get(), static_cast<std::size_t>(size),
                                 reinterpret_cast<guint8*>(bytes.data())) == nullptr) {
    return std::nullopt;
  }
  return bytes;
}

// For "0037" the UTF-16 stream 0037001F is tried first, then 0037001E, whose bytes are read as
// UTF-8. NULs are removed after the conversion, as one takes two bytes in UTF-16.
std::optional<std::string> read_msg_property(const CompoundFile& file, std::string_view storage, std::string_view id) {
  const std::string tag(id);
  if (auto wide = file.read_stream(property_path(storage, tag + "001F"))) {
    return without_trailing_nul(utf16le_lossy(*wide));
  }
  if (auto narrow = file.read_stream(property_path(storage, tag + "001E"))) {
    return without_trailing_nul(utf8_lossy(*narrow));
  }
  return std::nullopt;
}

util::Result<nlohmann::json> read_msg(std::span<const std::uint8_t> bytes) {
  const auto file = CompoundFile::open(bytes);
  if (!file) return util::Failure{"unreadable"};

  nlohmann::json html = nullptr;
  // The binary stream goes before the string property. With neither, html stays null, which
  // differs from an empty body.
  if (auto binary = file->read_stream("/__substg1.0_10130102")) {
    html = utf8_lossy(*binary);
  } else if (auto text = read_msg_property(*file, "", "1013")) {
    html = *text;
  }
  nlohmann::json text = nullptr;
  if (auto plain = read_msg_property(*file, "", "1000")) text = *plain;
  auto sender_email = read_msg_property(*file, "", "5D01");
  if (!sender_email) sender_email = read_msg_property(*file, "", "0C1F");
  // The array holds exactly one object, with empty texts when no sender was found.
  const nlohmann::json from = nlohmann::json::array({address(read_msg_property(*file, "", "0C1A"), sender_email)});

  std::vector<std::string> names = file->root_names();
  // Sorting makes the order of recipients and attachments depend on their storage names and not on
  // the directory order in the file.
  std::sort(names.begin(), names.end());
  nlohmann::json to = nlohmann::json::array();
  nlohmann::json cc = nlohmann::json::array();
  nlohmann::json attachments = nlohmann::json::array();
  for (const auto& name : names) {
    const std::string storage = "/" + name;
    if (name.starts_with(recipient_prefix)) {
      auto email = read_msg_property(*file, storage, "39FE");
      if (!email) email = read_msg_property(*file, storage, "3003");
      const std::uint32_t type = recipient_type(*file, storage);
      // Other types, such as 3, appear in neither list. A recipient without a type entry was
      // already given 1 and counts as To.
      if (type != 1 && type != 2) continue;
      (type == 1 ? to : cc).push_back(address(read_msg_property(*file, storage, "3001"), email));
    } else if (name.starts_with(attachment_prefix)) {
      nlohmann::json object = attachment(*file, storage);
      if (!object.is_null()) attachments.push_back(std::move(object));
    }
  }

  // A missing subject becomes an empty text, while missing bodies stay null.
  return nlohmann::json{{"attachments", std::move(attachments)},
                        {"cc", std::move(cc)},
                        {"date", nullptr},
                        {"from", from},
                        {"html", std::move(html)},
                        {"subject", read_msg_property(*file, "", "0037").value_or("")},
                        {"text", std::move(text)},
                        {"to", std::move(to)}};
}

}  // namespace messagefile
