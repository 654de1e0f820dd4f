// The builder's header list, part choices and failures, read from the bytes it
// returns. The part trees of the usual mixes are checked by the round trips.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mime/builder.hpp"

namespace {

using nlohmann::json;

// The bytes of b1 spell "eins", which is ZWlucw== in Base64, the text the attachment case in Parts
// looks for. An id that is not a key here, such as "fehlt", plays the blob that cannot be found.
const std::map<std::string, util::Bytes> blobs = {{"b1", {'e', 'i', 'n', 's'}}, {"b2", {'z', 'w', 'e', 'i'}}};

// Hands the builder a lookup into blobs. It answers nullopt for an unknown id instead of empty
// bytes, so the builder can tell a lost blob from an empty one; the "Anhang fehlt" case depends on
// that.
util::Result<util::Bytes> build(const json& email) {
  return mime::build_message(email, [](const std::string& id) -> std::optional<util::Bytes> {
    const auto it = blobs.find(id);
    if (it == blobs.end()) return std::nullopt;
    return it->second;
  });
}

// A failed build is recorded by EXPECT_TRUE and then read as an empty string, so the caller runs
// on and value() is not asked of a failed result. The failure text is evaluated only when the
// expectation fails, as gtest streams it in that branch alone.
std::string built_text(const json& email) {
  const auto result = build(email);
  EXPECT_TRUE(result.ok()) << result.failure();
  return result.ok() ? std::string(result.value().begin(), result.value().end()) : "";
}

// The message's own header block, ending with its last CRLF.
std::string header_block(const json& email) {
  // Cuts at the first "Content-Type:", so no case in HeaderList may carry that text in its own
  // values. If it is not found, find gives npos and the whole text is returned.
  const std::string text = built_text(email);
  return text.substr(0, text.find("Content-Type:"));
}

// In nlohmann's initializer lists a list made up of pairs that start with a string becomes an
// object, any other list an array. So textBody is an array holding one object with partId "t", and
// bodyValues is an object keyed by that same "t".
json text_body(const char* text) {
  return json{{"textBody", {{{"partId", "t"}}}}, {"bodyValues", {{"t", {{"value", text}}}}}};
}

// Compares everything ahead of Message-ID exactly, so an unexpected header, a lost one or a
// changed order fails the case, not just a wrong value.
TEST(Builder, HeaderList) {
  struct Case {
    const char* what;
    json email;
    std::string expected;  // the headers before Message-ID
  };
  // The json type keeps its members sorted by key, so the order in which a case writes them does
  // not reach the builder. The address order is therefore the builder's own, while the extra
  // headers follow the sorted keys: List-Id, Organization, X-Priority. X-Zahl is left out because
  // its value is a number.
  const std::vector<Case> cases = {
      {"no from and no subject: both headers, empty", json::object(), "From: \r\nSubject: \r\n"},
      {"members of the wrong type count as missing",
       {{"from", "anna@example.org"}, {"subject", 5}, {"to", {{{"email", 7}}}}, {"attachments", "x"}},
       "From: \r\nSubject: \r\n"},
      {"to with only an element without email: no To header",
       {{"from", {{{"email", "a@example.org"}}}}, {"to", {{{"name", "Niemand"}}}}, {"subject", "s"}},
       "From: <a@example.org>\r\nSubject: s\r\n"},
      {"order of the address headers; Bcc stays; empty name means none",
       {{"replyTo", {{{"email", "r@example.org"}}}},
        {"bcc", {{{"email", "b@example.org"}, {"name", ""}}}},
        {"cc", {{{"email", "c@example.org"}}}},
        {"to", {{{"email", "t@example.org"}, {"name", "Tom"}}}},
        {"from", {{{"email", "f@example.org"}}}}},
       "From: <f@example.org>\r\nTo: \"Tom\" <t@example.org>\r\nCc: <c@example.org>\r\nBcc: <b@example.org>\r\n"
       "Reply-To: <r@example.org>\r\nSubject: \r\n"},
      {"reply ids: strings only, each header only when one remains",
       {{"inReplyTo", {1, "a@x"}}, {"references", {nullptr}}},
       "From: \r\nSubject: \r\nIn-Reply-To: <a@x>\r\n"},
      {"extra headers in byte order of the members, name up to the next colon, X-Quelmar left out",
       {{"header:X-Priority", "1 (Highest)"},
        {"header:List-Id:asText", "Liste <l.example.org>"},
        {"header:x-QUELMAR-Client", "weg"},
        {"header:X-Quelmar", "weg"},
        {"header:X-Zahl", 3},
        {"header:Organization", "Beispiel GmbH"}},
       "From: \r\nSubject: \r\nList-Id: Liste <l.example.org>\r\nOrganization: Beispiel GmbH\r\n"
       "X-Priority: 1 (Highest)\r\n"},
      {"a folded extra header comes out unfolded",
       {{"header:X-Notiz", "eins\r\n zwei"}},
       "From: \r\nSubject: \r\nX-Notiz: eins zwei\r\n"},
  };
  for (const Case& c : cases) {
    const std::string block = header_block(c.email);
    // Without a Message-ID the whole block would be compared, including the MIME-Version line that
    // no expected text contains, and the case would fail.
    EXPECT_EQ(block.substr(0, block.find("Message-ID: ")), c.expected) << c.what;
    EXPECT_NE(block.find("MIME-Version: 1.0\r\n"), std::string::npos) << c.what;
  }
}

// Looks for exact runs of bytes instead of comparing whole messages. A run that spans several
// headers also pins their order and the blank line that follows them.
TEST(Builder, Parts) {
  struct Case {
    const char* what;
    json email;
    std::vector<std::string> contained;
  };
  // The second body gets a value of its own under "u", so both ids resolve and "erster" is not
  // picked merely because the other one has no text.
  json two_bodies = text_body("erster");
  two_bodies["textBody"].push_back({{"partId", "u"}});
  two_bodies["bodyValues"]["u"] = {{"value", "zweiter"}};
  // The three CRLFs that end the first piece are the end of the last header, the blank line, and
  // the body's single line feed written as CRLF. In the attachment piece the Base64 text likewise
  // has to start right after the blank line.
  const std::vector<Case> cases = {
      {"neither text nor attachments: a text part of one line feed",
       json::object(),
       {"Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n\r\n"}},
      {"of two text bodies only the first is used", two_bodies, {"\r\n\r\nerster"}},
      {"attachment without type and name",
       {{"attachments", {{{"blobId", "b1"}}}}},
       {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"Anhang\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nZWlucw==\r\n"}},
      {"cid in angle brackets gets them once",
       {{"attachments", {{{"blobId", "b1"}, {"disposition", "inline"}, {"cid", "<<bild@x>>"}, {"type", "image/png"}}}}},
       {"Content-Type: image/png\r\nContent-Disposition: inline; filename=\"Anhang\"\r\nContent-ID: <bild@x>\r\n"}},
      {"inline part without cid takes its name",
       {{"attachments", {{{"blobId", "b1"}, {"disposition", "inline"}, {"name", "b.png"}}}}},
       {"Content-ID: <b.png>\r\n"}},
      {"disposition other than exactly inline: attachment",
       {{"attachments", {{{"blobId", "b1"}, {"disposition", "Inline"}}}}},
       {"Content-Disposition: attachment; "}},
  };
  for (const Case& c : cases) {
    const std::string text = built_text(c.email);
    for (const std::string& piece : c.contained)
      EXPECT_NE(text.find(piece), std::string::npos) << c.what << "\n" << text;
  }
  // A message with a single part must not be wrapped in a multipart. An empty string from a failed
  // build would pass this check, but built_text has by then already failed the test.
  const std::string none = built_text(json::object());
  EXPECT_EQ(none.find("multipart"), std::string::npos);
}

// Each case must be refused with exactly this text, so a case that fails for some other reason
// does not count as passed.
TEST(Builder, Failures) {
  struct Case {
    const char* what;
    json email;
    std::string failure;
  };
  // A line break in an extra header is refused unless it is a fold: "a\r\nBcc: ..." has no space
  // after the break, unlike "eins\r\n zwei" in HeaderList, which is accepted. The 901-character
  // attachment name fails as a message id because an inline part without cid uses its name as the
  // content id. "header::asText" has nothing between its two colons, hence the empty name.
  const std::vector<Case> cases = {
      {"attachment without blob id", {{"attachments", {{{"name", "a.pdf"}}}}}, "Anhang ohne Kennung"},
      {"blob id not a string", {{"attachments", {{{"blobId", 1}}}}}, "Anhang ohne Kennung"},
      {"second attachment's blob missing",
       {{"attachments", {{{"blobId", "b1"}}, {{"blobId", "fehlt"}}}}},
       "Anhang fehlt"},
      {"line break in an address",
       {{"to", {{{"email", "a@example.org\r\nBcc: evil@example.org"}}}}},
       "Ungueltige Adresse"},
      {"angle bracket in an address",
       {{"from", {{{"email", "a@example.org>, <evil@example.org"}}}}},
       "Ungueltige Adresse"},
      {"line break in a reply id", {{"references", {"a@x\r\nBcc: evil@example.org"}}}, "Ungueltige Nachrichtenkennung"},
      {"line break in a content id",
       {{"attachments", {{{"blobId", "b1"}, {"disposition", "inline"}, {"cid", "a\nb"}}}}},
       "Ungueltige Nachrichtenkennung"},
      {"line break in an attachment type",
       {{"attachments", {{{"blobId", "b1"}, {"type", "text/plain\r\nBcc: x@y"}}}}},
       "Ungueltiger Inhaltstyp"},
      {"header name with a space", {{"header:X Evil", "1"}}, "Ungueltiger Kopfzeilenname"},
      {"address too long for a line", {{"to", {{{"email", std::string(901, 'a')}}}}}, "Ungueltige Adresse"},
      {"reply id too long for a line", {{"inReplyTo", {std::string(901, 'i')}}}, "Ungueltige Nachrichtenkennung"},
      {"attachment name too long for a content id",
       {{"attachments", {{{"blobId", "b1"}, {"disposition", "inline"}, {"name", std::string(901, 'n')}}}}},
       "Ungueltige Nachrichtenkennung"},
      {"attachment type too long for a line",
       {{"attachments", {{{"blobId", "b1"}, {"type", std::string(901, 't')}}}}},
       "Ungueltiger Inhaltstyp"},
      {"header name too long for a line", {{"header:" + std::string(901, 'X'), "1"}}, "Ungueltiger Kopfzeilenname"},
      {"empty header name", {{"header::asText", "1"}}, "Ungueltiger Kopfzeilenname"},
      {"header name with a line break", {{"header:Bcc\r\nX-A", "1"}}, "Ungueltiger Kopfzeilenname"},
      {"line break in an extra header value",
       {{"header:X-Note", "a\r\nBcc: evil@example.org"}},
       "Zeilenumbruch in Kopfzeile"},
      {"bare CR in an extra header value", {{"header:X-Note", "a\rb"}}, "Zeilenumbruch in Kopfzeile"},
      {"extra header ending in a line break", {{"header:X-Note", "a\r\n"}}, "Zeilenumbruch in Kopfzeile"},
      {"extra Content-Type would break the body", {{"header:content-type", "text/html"}}, "Kopfzeile nicht erlaubt"},
      {"extra Content-Transfer-Encoding would break the body",
       {{"header:Content-Transfer-Encoding", "base64"}},
       "Kopfzeile nicht erlaubt"},
  };
  for (const Case& c : cases) {
    const auto result = build(c.email);
    // ASSERT ends the test here when a build succeeds, so the next line does not ask a successful
    // result for its failure.
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.failure(), c.failure) << c.what;
  }
}

// The address comes from the string member "email" of an object. A bare string gives nullopt even
// when it looks like an address, just like an absent or numeric email.
TEST(Builder, AddressEmail) {
  EXPECT_EQ(mime::address_email({{"email", "a@example.org"}, {"name", "A"}}), "a@example.org");
  EXPECT_EQ(mime::address_email({{"name", "A"}}), std::nullopt);
  EXPECT_EQ(mime::address_email({{"email", 1}}), std::nullopt);
  EXPECT_EQ(mime::address_email("a@example.org"), std::nullopt);
}

}  // namespace
