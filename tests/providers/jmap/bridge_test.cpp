// The bridge's pure rules by table: ids, references, roles over parsed LIST
// lines, search keys, the Email mapping over messages and blob replies.
#include <gtest/gtest.h>

#include <variant>

#include "providers/jmap/blobs.hpp"
#include "providers/jmap/email.hpp"
#include "providers/jmap/executor.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/mailboxes.hpp"
#include "providers/jmap/query.hpp"
#include "providers/imap/data.hpp"

namespace {

using nlohmann::json;

TEST(ExtIds, HashAndEmailIds) {
  // SHA-256("INBOX") begins with 0x 5c 7d ...: the id is its first 8 bytes.
  EXPECT_EQ(providers::jmap::hash_id('b', "INBOX").size(), 17u);
  // The 17 characters are the kind letter plus 16 hex digits, two for each of the 8 hash bytes.
  // Ids must come out the same on each call, because the mailbox table is later searched by a
  // freshly computed id.
  EXPECT_EQ(providers::jmap::hash_id('b', "INBOX"), providers::jmap::hash_id('b', "INBOX"));
  // The hash takes the folder name as it is written, without folding case, so INBOX and inbox get
  // separate ids.
  EXPECT_NE(providers::jmap::hash_id('b', "INBOX"), providers::jmap::hash_id('b', "inbox"));
  EXPECT_EQ(providers::jmap::email_id("INBOX", 7, 42), providers::jmap::hash_id('b', "INBOX") + ".7.42");

  struct Case {
    const char* text;
    bool ok;
  };
  // An id needs the b prefix and exactly three dot-separated pieces. The last piece must fit 32
  // bits: 4294967295 passes and 4294967296 does not. A leading plus is accepted, while a minus, an
  // inner space, an empty number or a plus without digits is rejected. The hash piece may be
  // empty, as in b.0.4294967295.
  const Case cases[] = {
      {"b0011.7.42", true},          {"b0011.+7.42", true},  {"b.0.4294967295", true}, {"b0011.7", false},
      {"b0011.7.42.1", false},       {"x0011.7.42", false},  {".7.42", false},         {"b0011.-7.42", false},
      {"b0011.7.4294967296", false}, {"b0011.7.4 2", false}, {"b0011..42", false},     {"b0011.7.+", false},
  };
  for (const Case& c : cases) EXPECT_EQ(providers::jmap::parse_email_id(c.text).has_value(), c.ok) << c.text;
  // The accepted plus sign leaves no trace in the result: +7 reads as 7, so two spellings can name
  // the same message.
  const auto parsed = providers::jmap::parse_email_id("b0011.+7.42");
  EXPECT_EQ(parsed->mailbox_id, "b0011");
  EXPECT_EQ(parsed->uidvalidity, 7u);
  EXPECT_EQ(parsed->uid, 42u);
}

TEST(ExtIds, BlobIdsAndQueryPairs) {
  // A part number follows the tilde and must be an unsigned decimal that fits 64 bits; the twenty
  // nines exceed that range. A malformed suffix is still cut from the email id and gives no part,
  // so b1.2.3~abc splits exactly like b1.2.3.
  const std::pair<const char*, std::optional<std::uint64_t>> blobs[] = {{"b1.2.3~2", 2},
                                                                        {"b1.2.3~+2", 2},
                                                                        {"b1.2.3~abc", std::nullopt},
                                                                        {"b1.2.3~-1", std::nullopt},
                                                                        {"b1.2.3~", std::nullopt},
                                                                        {"b1.2.3", std::nullopt},
                                                                        {"b1.2.3~99999999999999999999", std::nullopt}};
  for (const auto& [text, part] : blobs) {
    const providers::jmap::BlobId id = providers::jmap::split_blob_id(text);
    EXPECT_EQ(id.email_id, "b1.2.3") << text;
    EXPECT_EQ(id.part, part) << text;
  }
  // A parameter without a value yields an empty string and an absent one yields nullopt, so a bare
  // flag such as inline can be told from no flag at all.
  EXPECT_EQ(providers::jmap::query_param("/api/blob/x?name=a%20b&inline", "inline"), "");
  EXPECT_EQ(providers::jmap::query_param("/api/blob/x?name=a%20b&inline", "name"), "a b");
  EXPECT_EQ(providers::jmap::query_param("/api/blob/x?name=a+b", "name"), "a b");
  EXPECT_EQ(providers::jmap::query_param("/api/blob/x", "name"), std::nullopt);
  EXPECT_EQ(providers::jmap::query_param("/api/blob/x?other=1", "name"), std::nullopt);
}

TEST(ExtReferences, ResolvedByTable) {
  // Each earlier response is a triple of method name, result and call id. The second call id is
  // the number 1 and not a string, which the number cases below depend on.
  const json responses = json::parse(R"([
    ["Mailbox/get", {"list": [{"id": "b1"}, {"id": "b2"}], "state": "1"}, "c1"],
    ["Email/query", {"ids": ["e1", "e2"]}, 1],
    ["Email/get", {"list": [{"threadId": "t1", "mailboxIds": ["b1"]}, {"threadId": "t2"}]}, "c3"]
  ])");
  struct Case {
    const char* name;
    const char* reference;
    const char* expected;
  };
  // An unknown call id resolves to an empty array, but a known call without the requested member
  // resolves to null. Under the star, arrays are flattened one level and items lacking the member
  // add nothing: the second item of c3 has no mailboxIds, so the result is ["b1"] and not
  // [["b1"]].
  const Case cases[] = {
      {"ids of a list", R"({"resultOf":"c1","name":"Mailbox/get","path":"/list/*/id"})", R"(["b1","b2"])"},
      {"name is not read", R"({"resultOf":"c1","name":"Other/get","path":"/list/*/id"})", R"(["b1","b2"])"},
      {"plain member", R"({"resultOf":"c1","path":"/state"})", R"("1")"},
      {"array flattened under *", R"({"resultOf":"c3","path":"/list/*/mailboxIds"})", R"(["b1"])"},
      {"unknown call id", R"({"resultOf":"c9","path":"/ids"})", "[]"},
      {"1.0 is not the call id 1", R"({"resultOf":1.0,"path":"/ids"})", "[]"},
      {"number call id", R"({"resultOf":1,"path":"/ids"})", R"(["e1","e2"])"},
      {"missing member", R"({"resultOf":"c1","path":"/nothing"})", "null"},
      {"empty tokens skipped", R"({"resultOf":"c1","path":"//state/"})", R"("1")"},
  };
  for (const Case& c : cases) {
    // The arguments are rewritten in place: the key with the hash mark is replaced by the plain
    // key holding the resolved value, and neighbouring arguments stay as they were.
    json args = {{"#ids", json::parse(c.reference)}, {"other", 1}};
    providers::jmap::resolve_references(args, responses);
    EXPECT_FALSE(args.contains("#ids")) << c.name;
    EXPECT_EQ(args["ids"], json::parse(c.expected)) << c.name;
    EXPECT_EQ(args["other"], 1) << c.name;
  }
}

// Sends raw server lines through the IMAP parser, so the mailbox rules are tested on entries as
// the parser builds them. A line that read_list refuses is reported and left out while the rest go
// on; std::get throws if the parser returned something other than a Response.
std::vector<providers::imap::ListEntry> listed(const std::vector<std::string>& lines) {
  std::vector<providers::imap::ListEntry> out;
  for (const std::string& line : lines) {
    const providers::imap::ParseOutcome outcome = providers::imap::parse_response(line);
    const auto entry = providers::imap::read_list(std::get<providers::imap::Response>(outcome));
    EXPECT_TRUE(entry) << line;
    if (entry) out.push_back(*entry);
  }
  return out;
}

TEST(ExtMailboxes, RolesNamesAndParents) {
  // Archiv/2023 comes before Archiv on purpose of the check that a parent is found whatever the
  // listing order. Shared is marked \Noselect: it gets no entry, and its child Shared/Team
  // therefore has no parent id.
  const auto entries = providers::jmap::mailbox_entries(listed({
      "* LIST (\\HasChildren) \".\" INBOX\r\n",
      "* LIST (\\HasNoChildren) \".\" INBOX.Gesendet\r\n",
      "* LIST (\\HasNoChildren \\Sent) \"/\" Outbox\r\n",
      "* LIST () \"/\" Sent\r\n",
      "* LIST () \"/\" inbox\r\n",
      "* LIST () \"/\" Archiv/2023\r\n",
      "* LIST () \"/\" Archiv\r\n",
      "* LIST () \"/\" Entw&APw-rfe\r\n",
      "* LIST () \"/\" \"Gel&APY-schte Elemente\"\r\n",
      "* LIST (\\Noselect \\HasChildren) \"/\" Shared\r\n",
      "* LIST () \"/\" Shared/Team\r\n",
      "* LIST (\\Junk \\Trash) \"/\" Both\r\n",
  }));
  struct Expect {
    const char* folder;
    const char* name;
    std::optional<std::string> role;
    const char* parent;  // folder of the parent, "" for none
  };
  // The role comes from a LIST attribute, as for Outbox, or from a known folder name in English or
  // German. Several folders may hold the same role: three are sent here. When both \Junk and
  // \Trash are set, trash wins. The folder keeps its modified UTF-7 spelling for talking to the
  // server, while the name is the decoded last path segment, so &APw- becomes ü.
  const Expect expected[] = {
      {"INBOX", "INBOX", "inbox", ""},
      {"INBOX.Gesendet", "Gesendet", "sent", "INBOX"},
      {"Outbox", "Outbox", "sent", ""},
      {"Sent", "Sent", "sent", ""},
      {"inbox", "inbox", "inbox", ""},
      {"Archiv/2023", "2023", std::nullopt, "Archiv"},
      {"Archiv", "Archiv", "archive", ""},
      {"Entw&APw-rfe",
       "Entw\xC3\xBC"
       "rfe",
       "drafts", ""},
      {"Gel&APY-schte Elemente", "Gel\xC3\xB6schte Elemente", "trash", ""},
      {"Shared/Team", "Team", std::nullopt, ""},
      {"Both", "Both", "trash", ""},
  };
  // The loop looks up expected folders only, so this count is what catches a surplus entry such as
  // the \Noselect folder: twelve lines go in and eleven entries come out.
  EXPECT_EQ(entries.size(), std::size(expected));
  for (const Expect& e : expected) {
    const auto found = entries.find(providers::jmap::hash_id('b', e.folder));
    // A fatal check, since the lines below dereference the iterator.
    ASSERT_NE(found, entries.end()) << e.folder;
    EXPECT_EQ(found->second.folder, e.folder);
    EXPECT_EQ(found->second.name, e.name) << e.folder;
    EXPECT_EQ(found->second.role, e.role) << e.folder;
    const std::optional<std::string> parent =
        *e.parent ? std::optional<std::string>(providers::jmap::hash_id('b', e.parent)) : std::nullopt;
    EXPECT_EQ(found->second.parent_id, parent) << e.folder;
  }
}

TEST(ExtQuery, SearchKeysByTable) {
  // The expected keys start with ALL in every row, so a filter that contributes nothing still
  // forms a valid IMAP search.
  struct Case {
    const char* filter;
    const char* keys;
  };
  // IMAP's OR takes exactly two keys, so four alternatives need three ORs in front. Quotes and
  // backslashes are escaped inside quoted strings, and CR, LF and U+0085 are dropped, because a
  // line break would end the command. Keywords lose characters that an atom cannot hold, and one
  // that ends up empty adds no key. Only the exact lower-case system keywords map to flags, so
  // $Seen is searched as a plain KEYWORD. A date that does not parse is left out, and the time of
  // day is ignored.
  const Case cases[] = {
      {R"({})", "ALL"},
      {R"({"text":"a \"b\" \\ c\r\n\u0085d"})",
       R"(ALL OR OR OR FROM "a \"b\" \\ cd" TO "a \"b\" \\ cd" SUBJECT "a \"b\" \\ cd" BODY "a \"b\" \\ cd")"},
      {R"({"from":"x","to":"y","cc":"z","subject":"s","body":"b"})",
       R"(ALL FROM "x" TO "y" CC "z" SUBJECT "s" BODY "b")"},
      {R"({"hasKeyword":"$seen","notKeyword":"$flagged"})", "ALL SEEN UNFLAGGED"},
      {R"({"hasKeyword":"$draft","notKeyword":"$answered"})", "ALL DRAFT UNANSWERED"},
      {R"({"hasKeyword":"$Seen"})", "ALL KEYWORD $Seen"},
      {R"j({"hasKeyword":"my (tag) *","notKeyword":"x\"y"})j", "ALL KEYWORD mytag NOT KEYWORD xy"},
      {R"j({"hasKeyword":"","notKeyword":" ( )"})j", "ALL"},
      {R"({"after":"2024-03-05T10:00:00Z","before":"2024-12-31"})", "ALL SINCE 5-Mar-2024 BEFORE 31-Dec-2024"},
      {R"({"after":"2024-3-5"})", "ALL"},
      {R"({"after":"2024-13-01"})", "ALL"},
      {R"({"after":"2024\r\nA1 DELETE INBOX\r\n-03-05"})", "ALL"},
      {R"({"after":"12345-03-05"})", "ALL"},
      {R"({"after":"2024-03-+5"})", "ALL SINCE 5-Mar-2024"},
      {R"({"hasAttachment":true})", "ALL HEADER Content-Type multipart/mixed"},
      {R"({"hasAttachment":false,"from":7,"inMailbox":"b1"})", "ALL"},
  };
  // Values of the wrong type are skipped and not treated as errors: the number 7 for from adds no
  // key. A false hasAttachment and inMailbox add none either.
  for (const Case& c : cases) EXPECT_EQ(providers::jmap::condition_keys(json::parse(c.filter)), c.keys) << c.filter;
}

// The flags cover each mapping rule: \Seen and the upper-case \FLAGGED become $seen and $flagged,
// \Recent and \Deleted disappear, and other keywords keep their spelling. The size differs from
// the length of the raw text on purpose, which shows that the mapping reports the fetched size.
providers::jmap::FetchedMessage fetched() {
  providers::jmap::FetchedMessage message;
  message.flags = {"\\Seen", "\\Recent", "\\Deleted", "\\FLAGGED", "$Forwarded", "Junk"};
  message.received = "2024-03-05T08:15:00Z";
  message.size = 999999;
  return message;
}

TEST(ExtEmail, MappingOfAMultipartMessage) {
  // Parts are numbered in document order with containers counted: the outer multipart is 0, the
  // alternative 1, the plain text 2, the HTML 3 and the image 4. The part ids and the blob suffix
  // ~4 expected below follow from this, so adding a part here shifts them.
  const std::string raw =
      "From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>\r\n"
      "To: undisclosed:;, b@example.org\r\n"
      "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
      "Date: Tue, 05 Mar 2024 09:15:00 +0100\r\n"
      "Message-ID: <m2@example.org>\r\n"
      "References: <root@example.org> <m1@example.org>\r\n"
      "X-Folded: one\r\n two \r\n"
      "X-Folded: last\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Hallo=0A\tWelt  und=FC\r\n"
      "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hallo</p>\r\n--a--\r\n"
      "--b\r\nContent-Type: image/svg+xml\r\nContent-Disposition: attachment; filename=\"a b.svg\"\r\n"
      "Content-ID: <img1@x>\r\n\r\n<svg/>\r\n"
      "--b--\r\n";
  // A null property list asks for the full set of members, body values included.
  const json email = providers::jmap::imap_to_jmap_email("b1.7.42", "b1", fetched(), raw, nullptr);
  EXPECT_EQ(email["id"], "b1.7.42");
  EXPECT_EQ(email["blobId"], "b1.7.42");
  EXPECT_EQ(email["mailboxIds"], json({{"b1", true}}));
  EXPECT_EQ(email["keywords"], json({{"$seen", true}, {"$flagged", true}, {"$Forwarded", true}, {"Junk", true}}));
  EXPECT_EQ(email["size"], 999999);
  EXPECT_EQ(email["receivedAt"], "2024-03-05T08:15:00Z");
  // The thread id is the hash of the first entry in References, without its angle brackets, so
  // replies that carry the same root share a thread.
  EXPECT_EQ(email["threadId"], providers::jmap::hash_id('t', "root@example.org"));
  // The literal is split because a hex escape takes in every hex digit that follows it, and the
  // final e would become part of \x9F.
  EXPECT_EQ(email["subject"],
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  // The sender's offset is kept and not converted to UTC.
  EXPECT_EQ(email["sentAt"], "2024-03-05T09:15:00+01:00");
  EXPECT_EQ(email["from"], json::parse(R"([{"email":"j@example.org","name":"Jürgen"}])"));
  // The empty group undisclosed:; contributes no address.
  EXPECT_EQ(email["to"], json::parse(R"([{"email":"b@example.org","name":null}])"));
  // An absent header is present in the result as null, not as an empty array.
  EXPECT_EQ(email["cc"], nullptr);
  EXPECT_EQ(email["messageId"], json::array({"m2@example.org"}));
  EXPECT_EQ(email["references"], json::array({"root@example.org", "m1@example.org"}));
  EXPECT_EQ(email["inReplyTo"], nullptr);
  // The preview collapses each run of whitespace to one space, while the body value checked below
  // keeps the line feed, the tab and the double space. The byte FC is ISO-8859-1 for ü and arrives
  // as the two UTF-8 bytes C3 BC.
  EXPECT_EQ(email["preview"], "Hallo Welt und\xC3\xBC");
  EXPECT_EQ(email["textBody"].size(), 1u);
  EXPECT_EQ(email["textBody"][0]["partId"], "2");
  EXPECT_EQ(email["htmlBody"][0]["partId"], "3");
  EXPECT_EQ(email["attachments"].size(), 1u);
  const json& image = email["attachments"][0];
  EXPECT_EQ(image["blobId"], "b1.7.42~4");
  EXPECT_EQ(image["type"], "image/svg+xml");
  EXPECT_EQ(image["name"], "a b.svg");
  EXPECT_EQ(image["cid"], "img1@x");
  EXPECT_EQ(image["disposition"], "attachment");
  // The six bytes are <svg/> alone, since the line break before a boundary belongs to the
  // boundary.
  EXPECT_EQ(image["size"], 6);
  EXPECT_EQ(email["hasAttachment"], true);
  EXPECT_EQ(email["bodyStructure"]["type"], "multipart/mixed");
  // Three matches the leaf parts; the outer multipart itself has only two direct children, the
  // alternative and the image.
  EXPECT_EQ(email["bodyStructure"]["subParts"].size(), 3u);
  EXPECT_EQ(email["bodyValues"]["2"]["value"], "Hallo\n\tWelt  und\xC3\xBC");
  EXPECT_EQ(email["bodyValues"]["3"]["value"], "<p>Hallo</p>");

  // Header names match without regard to case, the last of several equal headers wins, and the
  // result key repeats the requested spelling. A name with a space, like a header the message
  // lacks, gives null.
  const json properties =
      json::array({"subject", "header:X-Folded", "header:x-folded:asText", "header:X Bad", "header:Missing"});
  const json headers = providers::jmap::imap_to_jmap_email("b1.7.42", "b1", fetched(), raw, &properties);
  // Comparing the whole object also proves that nothing unrequested is returned apart from id,
  // which is added without being asked for.
  EXPECT_EQ(headers, json({{"id", "b1.7.42"},
                           {"subject",
                            "Gr\xC3\xBC\xC3\x9F"
                            "e"},
                           {"header:X-Folded", "last"},
                           {"header:x-folded:asText", "last"},
                           {"header:X Bad", nullptr},
                           {"header:Missing", nullptr}}));
}

TEST(ExtEmail, PreviewAndThreadsOfPlainMessages) {
  std::string long_text;
  // Each round ends in four whitespace characters that must shrink to a single space. One hundred
  // rounds give 499 characters after that, well beyond the preview limit.
  for (int i = 0; i < 100; ++i) long_text += "w\xC3\xB6rt \r\n\t";
  const json email = providers::jmap::imap_to_jmap_email(
      "b1.1.1", "b1", {}, "Subject: x\r\nIn-Reply-To: <p@x>\r\n\r\n" + long_text, nullptr);
  // Without References the thread falls back to the In-Reply-To id.
  EXPECT_EQ(email["threadId"], providers::jmap::hash_id('t', "p@x"));
  const std::string preview = email["preview"];
  EXPECT_EQ(preview.find('\n'), std::string::npos);
  EXPECT_TRUE(preview.starts_with("w\xC3\xB6rt w\xC3\xB6rt"));
  // 256 characters: 51 times "wört " and a "w"; each "ö" takes two bytes.
  EXPECT_EQ(preview.size(), 256u + 51u);
  const json bare = providers::jmap::imap_to_jmap_email("b1.1.2", "b1", {}, "Subject: y\r\n\r\nz", nullptr);
  // With no threading header at all the id is the hash of an empty string, so such messages get
  // the same thread id.
  EXPECT_EQ(bare["threadId"], providers::jmap::hash_id('t', ""));
  EXPECT_EQ(bare["keywords"], json::object());
  EXPECT_EQ(bare["receivedAt"], nullptr);
}

// A text body with bytes that are no UTF-8 (a part that claims UTF-8 but
// is not, as some senders write) keeps its text: each bad sequence shows as
// U+FFFD, and the value says it had an encoding problem.
TEST(ExtEmail, InvalidUtf8InATextBodyShowsAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    std::string value;
    bool problem;
  };
  // FC and DF are each invalid on their own and give one U+FFFD apiece, written EF BF BD, while
  // the valid pair C3 BC between the bad bytes survives. The final C3 lacks its second byte and is
  // replaced too. In the quoted-printable case the bad byte appears only after decoding =FF, so
  // the check has to run on decoded text.
  const Case cases[] = {
      {"8bit", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n",
       "Gr\xFC\xDF"
       "e \xC3\xBC\xC3",
       "Gr\xEF\xBF\xBD\xEF\xBF\xBD"
       "e \xC3\xBC\xEF\xBF\xBD",
       true},
      {"quoted-printable", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n",
       "a=FFb",
       "a\xEF\xBF\xBD"
       "b",
       true},
      {"html", "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n", "<p>\x80</p>",
       "<p>\xEF\xBF\xBD</p>", true},
      {"valid", "Content-Type: text/plain; charset=utf-8\r\n",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each headers string ends with its own line break, so the extra one makes the blank line that
    // starts the body.
    const std::string raw = "Subject: x\r\nMIME-Version: 1.0\r\n" + c.headers + "\r\n" + c.body;
    const json email = providers::jmap::imap_to_jmap_email("b1.1.1", "b1", {}, raw, nullptr);
    ASSERT_TRUE(email["bodyValues"].is_object());
    // Exactly one value must exist before begin() is dereferenced; taking the first entry keeps
    // the test independent of the part id.
    ASSERT_EQ(email["bodyValues"].size(), 1u) << email["bodyValues"].dump();
    const json& value = email["bodyValues"].begin().value();
    EXPECT_EQ(value["value"], c.value);
    EXPECT_EQ(value["isEncodingProblem"], c.problem);
  }
}

// Returns the first header whose name matches exactly, case included. A missing header gives an
// empty string, which then fails the comparison at the caller.
std::string header(const gate::GateResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "";
}

TEST(ExtBlobs, RepliesByTable) {
  struct Case {
    const char* type;
    const char* name;
    bool inline_wanted;
    const char* content_type;
    const char* disposition;
  };
  // Inline display needs both the request and a type that is allowed for it, here PNG and PDF.
  // Otherwise the reply becomes an attachment and its type changes to application/octet-stream as
  // well. SVG is refused even with a charset parameter or in mixed case, so the type is normalised
  // before it is compared. File names are percent-encoded as UTF-8: ü becomes %C3%BC, a space %20
  // and a plus %2B.
  const Case cases[] = {
      {"image/png", "bild.png", true, "image/png", "inline; filename*=UTF-8''bild.png"},
      {"image/png", "bild.png", false, "application/octet-stream", "attachment; filename*=UTF-8''bild.png"},
      {"image/svg+xml", "a.svg", true, "application/octet-stream", "attachment; filename*=UTF-8''a.svg"},
      {"image/svg+xml; charset=utf-8", "a.svg", true, "application/octet-stream", "attachment; filename*=UTF-8''a.svg"},
      {"Image/SVG+XML", "a.svg", true, "application/octet-stream", "attachment; filename*=UTF-8''a.svg"},
      {"text/html", "a.html", true, "application/octet-stream", "attachment; filename*=UTF-8''a.html"},
      {"application/pdf",
       "R\xC3\xBC"
       "ckmeldung 1+1.pdf",
       true, "application/pdf", "inline; filename*=UTF-8''R%C3%BCckmeldung%201%2B1.pdf"},
      {"message/rfc822", "Mail.eml", false, "application/octet-stream", "attachment; filename*=UTF-8''Mail.eml"},
  };
  for (const Case& c : cases) {
    const gate::GateResponse reply = providers::jmap::blob_reply(c.type, c.name, "x", c.inline_wanted);
    EXPECT_EQ(reply.status, 200);
    // The count is fatal because the next checks index into the list; they also fix the order of
    // the first three headers.
    ASSERT_EQ(reply.headers.size(), 4u);
    EXPECT_EQ(reply.headers[0], (std::pair<std::string, std::string>{"content-type", c.content_type})) << c.type;
    EXPECT_EQ(reply.headers[1].second, c.disposition) << c.type;
    EXPECT_EQ(reply.headers[2], (std::pair<std::string, std::string>{"x-content-type-options", "nosniff"}));
    // The policy is expected on attachments as well as on inline replies.
    EXPECT_EQ(header(reply, "content-security-policy"),
              "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
  }
}

}  // namespace
