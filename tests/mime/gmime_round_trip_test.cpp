// Every message the builder makes, parsed back by GMime, the project's own
// MIME parser, gives the same headers, bodies and attachments.
#include <gtest/gtest.h>

#include <gmime/gmime.h>

#include <memory>
#include <string>

#include "round_trip.hpp"
#include "util/base64.hpp"

namespace {

using nlohmann::json;

// Drops one GObject reference. Taking gpointer lets the one deleter serve the stream, parser and
// message types alike. It belongs only on objects this code holds a reference to, not on those
// GMime merely lends out, such as the parts of a multipart.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

// For strings GMime allocates for the caller, such as the MIME type text in describe_part. They
// come from GLib's allocator, so delete would be wrong for them.
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<char, GFree>;

// GMime has to be initialised before any of its other calls. gtest runs SetUp before the first
// test and TearDown after the last.
class GMimeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_mime_init(); }
  void TearDown() override { g_mime_shutdown(); }
};

// The initialiser registers the environment before main starts, so it is in place when the tests
// run. gtest takes ownership of the object, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new GMimeEnvironment);

// GMime returns null for a header or name that is not there, and building a std::string from null
// is undefined.
std::string text_or_empty(const char* text) { return text ? text : ""; }

// Lists the addresses in header order, with an empty array for a null list. The entries have the
// same two members as those in expected_description.
json address_list(InternetAddressList* list) {
  json out = json::array();
  if (list == nullptr) return out;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    // The email stays null for an entry that is not a mailbox, such as a group. The expected
    // entries carry a string there, so a header misread as a group shows up as a difference.
    json entry{{"name", text_or_empty(internet_address_get_name(address))}, {"email", nullptr}};
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      entry["email"] = text_or_empty(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The texts between angle brackets.
json bracketed_ids(const char* header) {
  json out = json::array();
  const std::string text = text_or_empty(header);
  std::size_t at = 0;
  // The search goes on from the closing bracket, and an opening bracket without a closing one ends
  // it: "<a> <b" gives only "a".
  while ((at = text.find('<', at)) != std::string::npos) {
    const std::size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return out;
}

// Writing the wrapper to a stream undoes the transfer encoding, so the result is the content
// itself. The byte array belongs to the stream, so it is copied into the string before the stream
// is released.
std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return "";
  Owned<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(array->data), array->len);
}

// Walks the part tree depth first and returns its outline, such as
// "multipart/mixed[text/plain,image/jpeg]", while adding each leaf to leaves in the order met. The
// expected leaves have to be listed in that same order.
std::string describe_part(GMimeObject* object, json& leaves) {
  OwnedText type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
  std::string shape = type.get();
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    shape += "[";
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      if (i > 0) shape += ",";
      shape += describe_part(g_mime_multipart_get_part(multipart, i), leaves);
    }
    return shape + "]";
  }
  // An object that is neither a multipart nor a plain part gets a mark that occurs in no expected
  // shape, so the comparison fails.
  if (!GMIME_IS_PART(object)) return shape + "(?)";
  GMimePart* part = GMIME_PART(object);
  const std::string content = decoded_content(part);
  // The content is kept as Base64 because attachments may hold bytes that are not UTF-8, on which
  // nlohmann's dump would throw.
  leaves.push_back(json{
      {"type", type.get()},
      {"disposition", text_or_empty(g_mime_object_get_disposition(object))},
      {"filename", text_or_empty(g_mime_part_get_filename(part))},
      {"cid", text_or_empty(g_mime_object_get_content_id(object))},
      {"charset", text_or_empty(g_mime_object_get_content_type_parameter(object, "charset"))},
      {"content", util::encode_base64(util::Bytes(content.begin(), content.end()))},
  });
  return shape;
}

json describe_with_gmime(const util::Bytes& message, const std::vector<std::string>& extra_headers) {
  Owned<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(message.data()), message.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Owned<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
  // This object lacks the expected members, so an unreadable message ends in a failed comparison
  // that names the reason.
  if (!parsed) return json{{"error", "unreadable"}};
  GMimeObject* object = GMIME_OBJECT(parsed.get());
  json d;
  d["subject"] = text_or_empty(g_mime_message_get_subject(parsed.get()));
  d["from"] = address_list(g_mime_message_get_from(parsed.get()));
  d["to"] = address_list(g_mime_message_get_to(parsed.get()));
  d["cc"] = address_list(g_mime_message_get_cc(parsed.get()));
  d["bcc"] = address_list(g_mime_message_get_bcc(parsed.get()));
  d["replyTo"] = address_list(g_mime_message_get_reply_to(parsed.get()));
  d["inReplyTo"] = bracketed_ids(g_mime_object_get_header(object, "In-Reply-To"));
  d["references"] = bracketed_ids(g_mime_object_get_header(object, "References"));
  d["headers"] = json::object();
  for (const std::string& name : extra_headers) {
    const char* value = g_mime_object_get_header(object, name.c_str());
    // Null marks an absent header, which keeps it apart from one that is present but empty.
    d["headers"][name] = value ? json(value) : json(nullptr);
  }
  // Only the presence is noted, as the case does not say which id the message gets.
  d["messageId"] = g_mime_message_get_message_id(parsed.get()) != nullptr;
  d["mimeVersion"] = text_or_empty(g_mime_object_get_header(object, "MIME-Version"));
  json leaves = json::array();
  d["shape"] = describe_part(g_mime_message_get_mime_part(parsed.get()), leaves);
  d["leaves"] = std::move(leaves);
  return d;
}

TEST(GMimeRoundTrip, EveryBuiltMessageReadsBackTheSame) {
  for (const mime_test::RoundTripCase& c : mime_test::round_trip_cases()) {
    // GMime hands out header texts as C strings, which end at a NUL.
    if (c.nul_in_headers) continue;
    SCOPED_TRACE(c.name);
    const auto built = mime_test::build(c);
    ASSERT_TRUE(built.ok()) << built.failure();
    // 998 is the line limit of the Internet message format, not counting the CRLF.
    EXPECT_LE(mime_test::longest_line(built.value()), 998u);
    const json found = mime_test::normalized(describe_with_gmime(built.value(), c.extra_headers));
    const json expected = mime_test::normalized(mime_test::expected_description(c));
    // The dumps are cut because a description holds whole attachments: the 10 MiB one alone is
    // about 14 million Base64 characters.
    EXPECT_EQ(found, expected) << "found:\n"
                               << found.dump(1).substr(0, 6000) << "\nexpected:\n"
                               << expected.dump(1).substr(0, 6000);
  }
}

}  // namespace
