/*
 * Supplies the cases shared by the round-trip tests and works out, without asking the builder,
 * what a parser should read from each message. A case carries an email, its blobs, the expected
 * part tree and the extra headers to look up; build turns it into bytes, and expected_description
 * derives from the same case the JSON that a parser's description has to match. Both descriptions
 * must pass through normalized before they are compared, because line ends in text bodies may
 * change on the way. longest_line checks the built bytes themselves. The cases are made anew on
 * each call, so the tests share no state.
 */
#include "round_trip.hpp"

#include <algorithm>
#include <cstdint>

#include "mime/builder.hpp"
#include "util/text.hpp"

namespace mime_test {
namespace {

using nlohmann::json;
using namespace std::string_literals;

util::Bytes bytes_of(std::string_view text) { return util::Bytes(text.begin(), text.end()); }

std::string b64(std::string_view text) { return util::encode_base64(bytes_of(text)); }

// Reproducible bytes of every value.
util::Bytes pseudo_random(std::size_t size) {
  util::Bytes bytes(size);
  // A xorshift generator with a fixed start gives the same bytes on every run. The start must not
  // be zero, since shifts and xors would then yield zero for ever.
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  for (std::uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// Always writes the name, even an empty one; a case that needs an address without a name member
// spells out the json itself. The name is a std::string so that it can carry a NUL.
json address(const std::string& name, const char* email) { return json{{"name", name}, {"email", email}}; }

// Takes the email by value and returns it extended, so calls can be nested. Writing through
// bodyValues["t"] creates the object when needed and keeps other entries, which lets with_html add
// its "h" beside it. json::array states plainly that this is a list of one, where bare braces
// could be taken for the element itself.
json text_email(json email, const std::string& text) {
  email["textBody"] = json::array({json{{"partId", "t"}}});
  email["bodyValues"]["t"] = json{{"value", text}};
  return email;
}

json with_html(json email, const std::string& html) {
  email["htmlBody"] = json::array({json{{"partId", "h"}}});
  email["bodyValues"]["h"] = json{{"value", html}};
  return email;
}

// Removes the break characters and puts nothing in their place: "eins\r\n zwei" becomes "eins
// zwei" because the space was already there, while "Zeile\neins" becomes "Zeileeins".
std::string without_line_breaks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// The expected reading of an address list: elements without a string email are left out, and a
// name that is absent or not a string counts as empty. In plain_text the entry "ohne Adresse"
// disappears and two recipients remain.
json addresses(const json& email, const char* name) {
  json list = json::array();
  if (!email.contains(name)) return list;
  for (const json& element : email[name]) {
    if (!element.is_object() || !element.contains("email") || !element["email"].is_string()) continue;
    const std::string display = element.contains("name") && element["name"].is_string()
                                    ? without_line_breaks(element["name"].get<std::string>())
                                    : "";
    list.push_back(json{{"name", display}, {"email", element["email"]}});
  }
  return list;
}

// Elements that are not strings are skipped, such as the 7 among the references of
// html_inline_and_attachments.
json ids(const json& email, const char* name) {
  json list = json::array();
  if (!email.contains(name)) return list;
  for (const json& element : email[name]) {
    if (element.is_string()) list.push_back(element);
  }
  return list;
}

// Uses only the first entry of the list. The email is const here, where operator[] on an absent
// key is undefined, so a case that lists a body must also give its partId a value in bodyValues.
std::optional<std::string> body(const json& email, const char* list) {
  if (!email.contains(list) || email[list].empty()) return std::nullopt;
  return email["bodyValues"][email[list][0]["partId"].get<std::string>()]["value"].get<std::string>();
}

// A body part is expected without disposition, name or content id, and with the charset utf-8.
json text_leaf(const char* type, const std::string& text) {
  return json{{"type", type}, {"disposition", ""},  {"filename", ""},
              {"cid", ""},    {"charset", "utf-8"}, {"content", b64(text)}};
}

// Strips angle brackets from both ends however many there are, so "<logo@quelmar>" becomes
// "logo@quelmar". The checks for empty matter for an id made of brackets alone.
std::string trimmed_id(std::string id) {
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.erase(0, 1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.pop_back();
  return id;
}

}  // namespace

// Each entry gives name, email, blobs, shape and extra headers in that order, with the NUL flag
// last where it is needed. The shape is written by hand, so a change in how the builder nests
// parts has to be made here as well.
std::vector<RoundTripCase> round_trip_cases() {
  std::vector<RoundTripCase> cases;

  // Covers three forms of recipient: without a name member, with an empty name, and without an
  // email.
  cases.push_back({"plain_text",
                   text_email({{"from", {address("Anna Albrecht", "anna@example.org")}},
                               {"to",
                                {json{{"email", "bernd@example.org"}}, address("", "carla@example.org"),
                                 json{{"name", "ohne Adresse"}}}},
                               {"subject", "Kurzer Gruss"}},
                              "Hallo Bernd,\nbis morgen.\n"),
                   {},
                   "text/plain",
                   {}});

  // The literals are split after some escapes because a hex escape takes in every hex digit that
  // follows: "\x9cb" would swallow the b of "berweisung". The text mixes characters of two, three
  // and four bytes, so a cut inside one of them would show as damaged text.
  const std::string long_subject =
      "\xc3\x9c"
      "berweisung f\xc3\xbcr die B\xc3\xbcrogemeinschaft \xe2\x80\x93 R\xc3\xbc"
      "ckfragen zur "
      "Jahresabrechnung 2024, den Nebenkosten und \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86"
      "\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 \xf0\x9f\x98\x80 \xf0\x9f\x93\x8e \xe2\x82\xac\xe2\x82\xac\xe2\x82\xac";
  cases.push_back({"long_non_ascii_subject_base64",
                   text_email({{"from", {address("J\xc3\xbcrgen Kr\xc3\xa4mer", "j@example.org")}},
                               {"subject", long_subject + " " + long_subject}},
                              "Text\n"),
                   {},
                   "text/plain",
                   {}});
  // Base64 encodes three bytes at a time. Characters end here after 2, 4, 8, 10, 14 bytes and so
  // on, never at a multiple of three, so no cut between characters falls on a whole Base64 group.
  std::string no_clean_split = "\xc3\xa4";
  for (int i = 0; i < 12; ++i) no_clean_split += "\xc3\xa4\xf0\x9f\x98\x80";
  cases.push_back({"subject_without_a_clean_base64_split",
                   text_email({{"from", {address("", "a@example.org")}}, {"subject", no_clean_split}}, "Text\n"),
                   {},
                   "text/plain",
                   {}});
  // The equals sign, question mark and underscore have meanings of their own inside a
  // quoted-printable encoded word, so they must be escaped there to come back unchanged.
  cases.push_back({"long_subject_with_few_umlauts_quoted_printable",
                   text_email({{"from", {address("Anna", "anna@example.org")}},
                               {"subject",
                                "Protokoll der Sitzung vom Dienstag mit allen Beteiligten aus dem Vertrieb und der "
                                "Gesch\xc3\xa4"
                                "ftsf\xc3\xbchrung zur Planung des n\xc3\xa4"
                                "chsten Quartals = wichtig? "
                                "Ja_genau"}},
                              "Text\n"),
                   {},
                   "text/plain",
                   {}});

  // Commas, quotes, backslashes, parentheses and angle brackets have a meaning in address headers;
  // a name not quoted properly would split into several addresses or lose characters. The many
  // recipients also make the To header too long for one short line.
  cases.push_back(
      {"names_with_commas_and_quotes",
       text_email({{"from",
                    {address("M\xc3\xbcller, Hans \"der Gro\xc3\x9f"
                             "e\"",
                             "hans@example.org")}},
                   {"to",
                    {address("Meier, Bob", "bob@example.org"), address("a \"b\" \\c", "c@example.org"),
                     address("O'Brien, Se\xc3\xa1n", "sean@example.org"),
                     address("(Klammer) <spitz> @at: semi; \"", "odd@example.org"),
                     address("Dora Dietrich", "dora.dietrich@example.org"), address("", "eva.engel@example.org"),
                     address("Fritz Fischer, Abteilung Einkauf und Logistik", "fritz.fischer@example.org")}},
                   {"cc", {address("Team, Vertrieb", "vertrieb@example.org")}},
                   {"bcc", {address("Geheim, Gustav", "gustav@example.org")}},
                   {"replyTo", {address("Support \\ Hilfe", "support@example.org")}},
                   {"subject", "Adressen"}},
                  "Text\n"),
       {},
       "text/plain",
       {}});

  // The plain text gathers what quoted-printable can easily lose: spaces at a line's end, equals
  // signs, an overlong line and a last line without a break. It also mixes LF and CRLF, a
  // difference that normalized removes again.
  cases.push_back(
      {"eight_bit_bodies",
       with_html(text_email({{"from", {address("", "a@example.org")}}, {"subject", "Texte"}},
                            "Gr\xc3\xbc\xc3\x9f"
                            "e aus K\xc3\xb6ln!\nEine Zeile mit Leerzeichen am Ende  \n"
                            "a=b und c=d\r\nEine sehr lange Zeile, die weit \xc3\xbc"
                            "ber achtundsiebzig Zeichen "
                            "hinausgeht und deshalb weich umbrochen werden muss, ohne Inhalt zu verlieren.\n"
                            "Ende ohne Zeilenumbruch"),
                 "<p>\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83"
                 "\x88 \xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f \xe2\x82\xac</p>\n"),
       {},
       "multipart/alternative[text/plain,text/html]",
       {}});

  // Display names and the extra header are expected back without their line breaks, the subject
  // and the file name with them. "Bcc" is asked for although the email has no such member, so null
  // is expected; a value there would mean that text after a break had become a header.
  cases.push_back({"cr_lf_in_values",
                   text_email({{"from", {address("Anna\r\nBcc: evil@example.org", "anna@example.org")}},
                               {"to", {address("Zeile\neins", "z@example.org")}},
                               {"subject", "Erste Zeile\r\nBcc: evil@example.org"},
                               {"header:X-Notiz", "eins\r\n zwei"},
                               {"attachments",
                                {json{{"blobId", "b1"}, {"type", "text/plain"}, {"name", "Bild\r\nvom Urlaub.txt"}}}}},
                              "Text\n"),
                   {{"b1", bytes_of("a\nb")}},
                   "multipart/mixed[text/plain,text/plain]",
                   {"X-Notiz", "Bcc"}});

  // The inline logo belongs beside the HTML in multipart/related, the other files behind the
  // bodies in multipart/mixed. The files with LF, CRLF, lone CR and Latin-1 bytes must come back
  // byte for byte although most have text types. The blob "empty" has neither type nor name and so
  // tests both defaults.
  cases.push_back(
      {"html_inline_and_attachments",
       with_html(
           text_email(
               {{"from", {address("Anna", "anna@example.org")}},
                {"to", {address("Bernd", "bernd@example.org")}},
                {"subject", "Unterlagen"},
                {"inReplyTo", {"orig-1@example.org"}},
                {"references",
                 {"r1-0123456789@example.org", "r2-0123456789@example.org", "r3-0123456789@example.org", 7,
                  "orig-1@example.org"}},
                {"header:X-Priority", "1"},
                {"header:List-Id:asText", "Liste <liste.example.org>"},
                {"header:X-QUELMAR-Intern", "weg"},
                {"attachments",
                 {json{{"blobId", "logo"},
                       {"type", "image/png"},
                       {"name", "logo.png"},
                       {"disposition", "inline"},
                       {"cid", "<logo@quelmar>"}},
                  json{{"blobId", "pdf"}, {"type", "application/pdf"}, {"name", "Bericht \"final\" \xc3\xa4.pdf"}},
                  json{{"blobId", "lf"}, {"type", "text/plain"}, {"name", "notiz.txt"}},
                  json{{"blobId", "crlf"}, {"type", "text/plain"}, {"name", "crlf.txt"}}, json{{"blobId", "empty"}},
                  json{{"blobId", "cr"}, {"type", "text/plain"}, {"name", "mac.txt"}},
                  json{{"blobId", "latin1"}, {"type", "text/csv"}, {"name", "werte.csv"}}}}},
               "Siehe Anhang.\n"),
           "<p>Siehe <img src=\"cid:logo@quelmar\"></p>"),
       {{"logo", pseudo_random(3000)},
        {"pdf", bytes_of("%PDF-1.4\n\xe2\xe3\xcf\xd3\n")},
        {"lf", bytes_of("zeile1\nzeile2\n")},
        {"crlf", bytes_of("a\r\nb\r\n")},
        {"empty", {}},
        {"cr", bytes_of("mac\rzeilen\r")},
        {"latin1", bytes_of("Stra\xdf"
                            "e;M\xfcnchen\n")}},
       "multipart/mixed[multipart/alternative[text/plain,multipart/related[text/html,image/png]],application/pdf,"
       "text/plain,text/plain,application/octet-stream,text/plain,text/csv]",
       {"X-Priority", "List-Id", "X-QUELMAR-Intern"}});

  // Without an HTML body there is no multipart/related, so the inline image sits in the mixed
  // part. It has no cid, so its name is expected as the content id.
  cases.push_back(
      {"plain_with_inline_image",
       text_email(
           {{"from", {address("", "a@example.org")}},
            {"attachments",
             {json{{"blobId", "img"}, {"type", "image/jpeg"}, {"name", "bild.jpg"}, {"disposition", "inline"}}}}},
           "Bild anbei\n"),
       {{"img", pseudo_random(100)}},
       "multipart/mixed[text/plain,image/jpeg]",
       {}});

  // With HTML as the only body no multipart/alternative is expected, and the related part stands
  // directly in the mixed one.
  cases.push_back(
      {"html_only_inline_and_attachment",
       with_html(
           {{"from", {address("", "a@example.org")}},
            {"attachments",
             {json{
                  {"blobId", "img"}, {"type", "image/gif"}, {"name", "b.gif"}, {"disposition", "inline"}, {"cid", "b"}},
              json{{"blobId", "zip"}, {"type", "application/zip"}, {"name", "a.zip"}}}}},
           "<p>Hallo</p>"),
       {{"img", pseudo_random(10)}, {"zip", pseudo_random(1000)}},
       "multipart/mixed[multipart/related[text/html,image/gif],application/zip]",
       {}});

  // The size leaves one byte over when divided by three, so the Base64 text also ends in padding.
  cases.push_back({"ten_mib_attachment",
                   text_email({{"from", {address("", "a@example.org")}},
                               {"subject", "Gross"},
                               {"attachments", {json{{"blobId", "big"}, {"name", "gross.bin"}}}}},
                              "Anbei.\n"),
                   {{"big", pseudo_random(10 * 1024 * 1024)}},
                   "multipart/mixed[text/plain,application/octet-stream]",
                   {}});

  // Values too long for one encoded word or one line.
  std::string long_umlaut_name = "Amt";
  for (int i = 0; i < 12; ++i) long_umlaut_name += " J\xc3\xbcrgen Kr\xc3\xa4mer, \"Amt\"";
  std::string long_ascii_name = "Anna";
  for (int i = 0; i < 10; ++i) long_ascii_name += " Albrecht, Abteilung";
  std::string long_file_name = "Anlage";
  for (int i = 0; i < 20; ++i)
    long_file_name +=
        " Gr\xc3\xbc\xc3\x9f"
        "e \xf0\x9f\x98\x80";
  std::string long_words = "anfang";
  for (int i = 0; i < 150; ++i) long_words += " wort";
  // The 1500-character word in X-Lang is longer than a line may be and has no space to fold at,
  // yet it must come back whole while longest_line stays within 998. The long reply id has 880 +
  // 12 = 892 characters, still short of the 901 that the builder tests expect to be refused.
  cases.push_back(
      {"long_values",
       text_email(
           {{"from", {address(long_umlaut_name, "j@example.org")}},
            {"to", {address(long_ascii_name, "anna@example.org"), address(std::string(200, 'x'), "x@example.org")}},
            {"cc", {address(long_file_name, "c@example.org")}},
            {"inReplyTo", {std::string(880, 'i') + "@example.org"}},
            {"references", {"kurz@example.org", std::string(870, 'r') + "@example.org"}},
            {"header:X-Lang", long_words + " " + std::string(1500, 't') + " ende"},
            {"header:X-Woerter", long_words}},
           "Text\n"),
       {},
       "text/plain",
       {"X-Lang", "X-Woerter"}});
  // The s suffix makes std::string literals that keep their full length; as plain C strings they
  // would end at the NUL. The lone CR in the text must survive too, since normalized drops a CR
  // only in front of a line feed.
  cases.push_back(
      {"long_file_names_and_nul_in_bodies",
       text_email({{"from", {address("", "a@example.org")}},
                   {"attachments",
                    {json{{"blobId", "b1"}, {"type", "application/pdf"}, {"name", long_file_name + ".pdf"}},
                     json{{"blobId", "b2"}, {"type", "text/plain"}, {"name", std::string(120, 'a') + ".txt"}},
                     json{{"blobId", "b3"}, {"type", "text/plain"}, {"name", "nul.txt"}}}}},
                  "Text mit NUL \0 und einem CR\r allein.\n"s),
       {{"b1", pseudo_random(200)}, {"b2", bytes_of("eins\r\nzwei\r\n")}, {"b3", bytes_of("a\0b\r\n"s)}},
       "multipart/mixed[text/plain,application/pdf,text/plain,text/plain]",
       {}});
  // The final true sets nul_in_headers, by which the GMime test skips this case.
  cases.push_back({"nul_in_headers",
                   text_email({{"from", {address("Nul\0l"s, "n@example.org")}},
                               {"subject", "Betreff mit NUL \0 darin"s},
                               {"header:X-Nul", "a\0b"s}},
                              "Text\n"),
                   {},
                   "text/plain",
                   {"X-Nul"},
                   true});

  // Even an email without members has to give a readable message: one text part holding a single
  // line feed.
  cases.push_back({"empty_object", json::object(), {}, "text/plain", {}});
  return cases;
}

// An id the case does not list gives nullopt, so a mistyped blobId makes the build fail instead of
// attaching nothing.
util::Result<util::Bytes> build(const RoundTripCase& c) {
  return mime::build_message(c.email, [&](const std::string& id) -> std::optional<util::Bytes> {
    const auto it = c.blobs.find(id);
    if (it == c.blobs.end()) return std::nullopt;
    return it->second;
  });
}

json expected_description(const RoundTripCase& c) {
  const json& email = c.email;
  json d;
  // The subject is taken as it stands, line breaks included, unlike the display names and extra
  // headers.
  d["subject"] = email.contains("subject") ? email["subject"].get<std::string>() : "";
  for (const char* name : {"from", "to", "cc", "bcc", "replyTo"}) d[name] = addresses(email, name);
  d["inReplyTo"] = ids(email, "inReplyTo");
  d["references"] = ids(email, "references");
  d["headers"] = json::object();
  for (const std::string& name : c.extra_headers) {
    // Null is the default, so a header that no member of the email sets is expected to be absent.
    // Names starting with x-quelmar in any case stay null even when the email sets them.
    d["headers"][name] = nullptr;
    if (util::ascii_lower(name).starts_with("x-quelmar")) continue;
    for (const auto& [key, value] : email.items()) {
      // The colon after the name admits a suffix, so List-Id finds "header:List-Id:asText", while
      // X-Lang would not match a longer name such as "header:X-Language".
      if (key == "header:" + name || key.starts_with("header:" + name + ":")) {
        d["headers"][name] = without_line_breaks(value.get<std::string>());
      }
    }
  }
  d["messageId"] = true;
  d["mimeVersion"] = "1.0";
  d["shape"] = c.shape;

  // The leaves are listed in the order of a walk through the part tree: plain text, HTML, inline
  // parts, then attachments. Inline parts are collected apart because they move ahead of the
  // others wherever they stand in the email.
  json leaves = json::array();
  const auto plain = body(email, "textBody");
  const auto html = body(email, "htmlBody");
  if (plain) leaves.push_back(text_leaf("text/plain", *plain));
  if (html) leaves.push_back(text_leaf("text/html", *html));
  json inline_parts = json::array();
  json attached = json::array();
  const json attachments = email.value("attachments", json::array());
  for (const json& a : attachments) {
    // at throws for an id without a blob, so a case that is meant to build must supply every blob
    // it names.
    const util::Bytes& bytes = c.blobs.at(a["blobId"].get<std::string>());
    const std::string name = a.value("name", "Anhang");
    const bool is_inline = a.value("disposition", "") == "inline";
    json leaf{{"type", a.value("type", "application/octet-stream")},
              {"disposition", is_inline ? "inline" : "attachment"},
              {"filename", name},
              {"cid", is_inline ? trimmed_id(a.value("cid", name)) : ""},
              {"charset", ""},
              {"content", util::encode_base64(bytes)}};
    (is_inline ? inline_parts : attached).push_back(std::move(leaf));
  }
  for (json& leaf : inline_parts) leaves.push_back(std::move(leaf));
  for (json& leaf : attached) leaves.push_back(std::move(leaf));
  // Matches the builder's fallback for an email with neither bodies nor attachments.
  if (leaves.empty()) leaves.push_back(text_leaf("text/plain", "\n"));
  d["leaves"] = std::move(leaves);
  return d;
}

// Measures lines without their CRLF, and only a CRLF ends a line, so a lone LF counts towards the
// length. For "ab\r\ncde" the loop finds 2 and the rest after the last break gives 3, the result.
// Writing the bound as i + 1 keeps an empty message from wrapping around below zero.
std::size_t longest_line(const util::Bytes& message) {
  std::size_t longest = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < message.size(); ++i) {
    if (message[i] == '\r' && message[i + 1] == '\n') {
      longest = std::max(longest, i - start);
      start = i + 2;
    }
  }
  return std::max(longest, message.size() - start);
}

// Turns CRLF into LF in text parts other than attachments, where line ends may be rewritten for
// transport. Attachments are left alone, so they have to match byte for byte. A description
// holding only an error has no leaves; the lookup then adds a null member and the loop does
// nothing.
json normalized(json description) {
  for (json& leaf : description["leaves"]) {
    const std::string type = leaf["type"].get<std::string>();
    if (!type.starts_with("text/") || leaf["disposition"] == "attachment") continue;
    const auto bytes = util::decode_base64(leaf["content"].get<std::string>());
    if (!bytes) continue;
    std::string text(bytes->begin(), bytes->end());
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Drops a CR only when a line feed follows: "a\r\nb\rc" becomes "a\nb\rc".
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      lf += text[i];
    }
    leaf["content"] = b64(lf);
  }
  return description;
}

}  // namespace mime_test
