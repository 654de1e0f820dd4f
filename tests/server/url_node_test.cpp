// The URL parser against Node's built-in WHATWG URL: every input is parsed
// by both, and the serialised texts (or the refusals) must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/url.hpp"

namespace {

const std::vector<std::string> inputs = {
    // hosts: case, IDNA, percent-escapes, forbidden characters
    "https://EXAMPLE.com/",
    "https://Bücher.Example/",
    "https://faß.de/",
    "https://ß.example/",
    "https://☕.example/",
    "https://xn--nxasmq6b.com/",
    "https://xn--a.com/",
    "https://ex%41mple.com/",
    "https://%zz.com/",
    "https://exa mple.com/",
    "https://a..b/",
    "https://-x.example/",
    "https://example.com./",
    "https://a\u200db.com/",
    "https://a_b.example/",
    "https://a<b.example/",
    "https://mail.\uFF45xample.org/",
    "https://quelmar-app-ui.example.com/",
    // IPv4
    "https://192.168.0.1/",
    "https://0x7f.1/",
    "https://1.2.3/",
    "https://4294967295/",
    "https://4294967296/",
    "https://1.2.3.4.5/",
    "https://example.123/",
    "https://0300.0250.1.1/",
    "https://1.2.3.256/",
    "https://1.2.3.4./",
    // IPv6
    "https://[::1]:8443/",
    "https://[2001:DB8:0:0:1:0:0:1]/",
    "https://[::ffff:1.2.3.4]/",
    "https://[1:0:0:2::3:0]/",
    "https://[0:0:0:0:0:0:0:0]/",
    "https://[1::2::3]/",
    "https://[::1/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://[::1.2.3.04]/",
    "https://[fe80::1%25eth0]/",
    // ports
    "https://example.com:443/",
    "https://example.com:0443/",
    "https://example.com:8443",
    "https://example.com:/",
    "https://example.com:65535/",
    "https://example.com:65536/",
    "https://example.com:8x/",
    "http://example.com:80/",
    "wss://example.com:443/",
    // credentials, paths, queries, fragments
    "https://@example.com/",
    "https://a:b@example.com/",
    "https://a@b@example.com/",
    "https://a:@example.com/",
    "https://example.com/.",
    "https://example.com/a/..",
    "https://example.com/a/%2E%2e/b",
    "https://example.com\\a\\b",
    "https://example.com/a b\"c<d>e`f{g}h^i",
    "https://example.com/ü",
    "https://example.com/?",
    "https://example.com/#",
    "https://example.com/?a b'c",
    "https://example.com/#a b`c",
    "https:example.com",
    "https:///example.com/",
    "  https://example.com/\n",
    "https://exa\tmple.com/",
    // refused or not parsed here
    "example.com",
    "//example.com/",
    "https://",
    "https://:443/",
    "mailto:anna@example.org",
};

// Returns what Node printed, unparsed: one JSON array with the serialised URL per input, or null
// where the URL constructor threw. The caller decides whether the text is usable, so a missing or
// failing Node shows up there as text that is no JSON array.
std::string node_results(const std::filesystem::path& file) {
  const std::string script =
      "const inputs = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
      "console.log(JSON.stringify(inputs.map(i => { try { return new URL(i).href; } catch (e) { return null; } })));";
  // The script stands inside double quotes for the shell, so it must keep to single quotes and
  // avoid "$" and backticks. With -e there is no script path in argv, which makes the file name
  // argv[1].
  const std::string command = "timeout 30 node -e \"" + script + "\" " + file.string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  // A long output line arrives in pieces of at most 4095 characters, and appending them restores
  // it whole.
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

TEST(UrlAgainstNode, SerialisedTextsAgree) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quelmar-url-inputs-" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before Node opens it.
  std::ofstream(file) << nlohmann::json(inputs).dump();
  const std::string out = node_results(file);
  // Removed ahead of the assertions, because a failing ASSERT returns from the test at once and
  // would leave the file behind.
  std::filesystem::remove(file);
  // With exceptions turned off, broken or empty output gives a discarded value, which is_array()
  // rejects, so the assertion below can print the raw output.
  const nlohmann::json expected = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(expected.is_array()) << out;
  // Guards the indexing in the loop, which pairs the two lists by position.
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::optional<server::Url> url = server::parse_url(inputs[i]);
    // A refusal becomes JSON null, the same value the script gives for a thrown error, so one
    // comparison covers both texts and refusals.
    const nlohmann::json ours = url ? nlohmann::json(server::serialize_url(*url)) : nlohmann::json(nullptr);
    // Schemes other than the web's special ones are not parsed here at all.
    if (!url && expected[i].is_string() && !expected[i].get<std::string>().starts_with("http")) continue;
    // The mailto input never gets here if parse_url refuses it, since Node returns a text for it.
    // A refusal of an http or https input that Node accepts does get here and fails.
    EXPECT_EQ(ours, expected[i]) << inputs[i];
  }
}

// The one known difference: a label that is a lone Arabic-Indic digit breaks
// the bidi rule of RFC 5893 (it must begin with a letter of a direction).
// ICU applies that rule as UTS #46 asks; Node's own IDNA code lets it pass.
TEST(UrlAgainstNode, BidiRuleIsApplied) {
  EXPECT_FALSE(server::parse_url("https://\u0661.example/").has_value());
  // Here the same digit follows the Arabic letter alef, so the label begins with a letter of a
  // direction and is accepted.
  EXPECT_EQ(server::serialize_url(*server::parse_url("https://\u0627\u0661.example/")), "https://xn--mgb0j.example/");
}

TEST(UrlAgainstNode, RelativeReferencesAgree) {
  // The bases differ in depth and query to show what a reference inherits. "../x" against /a/b/c
  // gives /a/x, "?q" replaces the old query, and "#f" keeps it. "https:x" shares the scheme of its
  // base and is therefore resolved as a relative path, giving /a/x.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"/api/app/bootstrap", "https://mail.example.org:8443/"},
      {"/api/jmap?x=1#f", "https://mail.example.org/"},
      {"api/x", "https://mail.example.org/a/b"},
      {"../x", "https://mail.example.org/a/b/c"},
      {"?q", "https://mail.example.org/a?old"},
      {"#f", "https://mail.example.org/a?old"},
      {"//other.example/x", "https://mail.example.org/"},
      {"\\\\other.example\\x", "https://mail.example.org/"},
      {"https:x", "https://mail.example.org/a/"},
      {"https://other.example/y", "https://mail.example.org/"},
  };
  nlohmann::json list = nlohmann::json::array();
  // As the list is already an array, the two strings are added as one nested array, which the
  // script unpacks as [r, b].
  for (const auto& [ref, base] : pairs) list.push_back({ref, base});
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quelmar-url-relative-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << list.dump();
  const std::string script =
      "const pairs = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
      "console.log(JSON.stringify(pairs.map(([r, b]) => { try { return new URL(r, b).href; } catch (e) { return null; "
      "} })));";
  const std::string command = "timeout 30 node -e \"" + script + "\" " + file.string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  // The read loop has met the end of the output by now, so Node no longer needs the file.
  std::filesystem::remove(file);
  const nlohmann::json expected = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(expected.is_array()) << out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The base goes through parse_url as well, so an error in parsing it also surfaces in the
    // resolved text. It must outlive the next call, which takes its address.
    const server::Url base = *server::parse_url(pairs[i].second);
    std::optional<server::Url> url = server::parse_url(pairs[i].first, &base);
    EXPECT_EQ(url ? nlohmann::json(server::serialize_url(*url)) : nlohmann::json(nullptr), expected[i])
        << pairs[i].first;
  }
}

}  // namespace
