/*
 * Checks the updater's handling of versions, package kinds, check addresses and release
 * descriptions with tables of inputs and expected results. Nothing here starts a server or makes a
 * key: read_release gets JSON texts built around one signature file that only has the right form.
 * Refusals are compared by the start of their text, so what follows the fixed words may change
 * freely.
 */
#include "updater/release.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "util/base64.hpp"

namespace {

TEST(VersionDiffers, Table) {
  struct Case {
    const char* current;
    const char* release;
    bool differs;
  };
  // The question is whether the versions differ, not which is newer. Build metadata counts too:
  // Semantic Versioning gives 1.0.17 and 1.0.17+build2 the same precedence, but here they differ,
  // so a rebuilt release is offered.
  const std::vector<Case> cases = {
      {"1.0.17", "1.0.17", false},
      {"1.0.17", "1.0.18", true},
      {"1.0.17", "1.0.16", true},  // an older release is offered too
      {"1.0.17", "1.0.17+build2", true},
      {"1.0.17+build2", "1.0.17+build2", false},
      {"1.0.17", "1.0.17-rc.1", true},
      {"1.0.17-rc.1", "1.0.17-rc.1", false},
      {"1.0.17-rc.1", "1.0.17-rc.2", true},
      {"1.0.17", "2.0.17", true},
      {"1.0.17", "1.1.17", true},
      {"1.0.17", "01.0.17", true},  // no version
      {"1.0.17", "1.0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(updater::version_differs(c.current, c.release), c.differs) << c.release;
}

TEST(ParseVersion, Table) {
  // Hyphens are allowed inside an identifier, and a build identifier may have leading zeros (007),
  // unlike a numeric pre-release identifier such as the 01 refused below.
  const auto full = updater::parse_version("12.3.45-alpha.1.x-y+build.007");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 12u);
  EXPECT_EQ(full->minor, 3u);
  EXPECT_EQ(full->patch, 45u);
  EXPECT_EQ(full->pre_release, "alpha.1.x-y");
  EXPECT_EQ(full->build, "build.007");
  // Nothing is trimmed or filled in: a blank at either end, a leading v or a missing number
  // refuses the text. 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds,
  // and must be refused rather than wrap round to 0.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+a_b", "1.02.3", " 1.2.3", "1.2.3 ", "18446744073709551616.0.0", "-1.0.0"}) {
    EXPECT_FALSE(updater::parse_version(bad)) << bad;
  }
  EXPECT_TRUE(updater::parse_version("0.0.0"));
  // A lone 0 is no leading zero, and 0a is alphanumeric, so the rule against leading zeros does
  // not touch it.
  EXPECT_TRUE(updater::parse_version("1.2.3-0"));
  EXPECT_TRUE(updater::parse_version("1.2.3-0a"));
}

TEST(Target, PackageKinds) {
  EXPECT_EQ(updater::update_target(updater::PackageKind::deb), "linux-x86_64-deb");
  EXPECT_EQ(updater::update_target(updater::PackageKind::rpm), "linux-x86_64-rpm");
  EXPECT_EQ(updater::update_target(updater::PackageKind::msi), "linux-x86_64-msi");
  EXPECT_EQ(updater::update_target(updater::PackageKind::appimage), "linux-x86_64");
  EXPECT_EQ(updater::update_target(updater::PackageKind::unknown), "linux-x86_64");
  // The image path decides before the packaged kind: with a path the result is appimage even if
  // the second argument says deb. An empty path counts as none, and the word "appimage" without a
  // path is not enough.
  EXPECT_EQ(updater::package_kind("/home/ich/Quelmar.AppImage", "deb"), updater::PackageKind::appimage);
  EXPECT_EQ(updater::package_kind(std::nullopt, "deb"), updater::PackageKind::deb);
  EXPECT_EQ(updater::package_kind("", "rpm"), updater::PackageKind::rpm);
  EXPECT_EQ(updater::package_kind(std::nullopt, ""), updater::PackageKind::unknown);
  EXPECT_EQ(updater::package_kind(std::nullopt, "appimage"), updater::PackageKind::unknown);
}

TEST(CheckUrl, OriginWithTheEndpointAndQuery) {
  // Only scheme, host and port survive from the configured address; path, query and fragment are
  // replaced. check_url takes no version, so the 1.0.17 expected here is the program's own and has
  // to change along with it.
  EXPECT_EQ(updater::check_url("https://mail.example.org/pfad/x?y=1#z", "stabil", "linux-x86_64-deb"),
            "https://mail.example.org/api/app/update?channel=stabil&target=linux-x86_64-deb&version=1.0.17");
  EXPECT_EQ(updater::check_url("https://127.0.0.1:8443/", "vorab", "linux-x86_64"),
            "https://127.0.0.1:8443/api/app/update?channel=vorab&target=linux-x86_64&version=1.0.17");
  // Query values are form-encoded: the blank becomes + and the & becomes %26, so a channel name
  // cannot add a parameter of its own.
  EXPECT_EQ(updater::check_url("https://h/", "a b&c", "t"),
            "https://h/api/app/update?channel=a+b%26c&target=t&version=1.0.17");
  EXPECT_FALSE(updater::check_url("", "stabil", "linux-x86_64"));
  EXPECT_FALSE(updater::check_url("kein url", "stabil", "linux-x86_64"));
}

// A signature file (its content does not matter to the reader of the
// description beyond its form).
std::string signature_b64() {
  const std::string file =
      "untrusted comment: s\n"
      "RUQAAQIDBAUGBwABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\n"
      "trusted comment: t\n"
      "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGiow==\n";
  return util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

TEST(ReadRelease, Table) {
  const std::string sig = signature_b64();
  struct Case {
    std::string json;
    std::string url;      // empty: refused
    std::string failure;  // start of the failure text
  };
  // The order of the first two entries matters, since the checks after the loop pick them by
  // index. Accepted entries must all carry version 1.0.18, which the loop expects. A repeated key
  // makes the whole description unreadable instead of letting the last value win.
  const std::vector<Case> cases = {
      {R"({"version":"1.0.18","url":"https://h/p.deb","signature":")" + sig + R"("})", "https://h/p.deb", ""},
      {R"({"version":"1.0.18","notes":"N","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64-deb":{"url":"https://h/deb","signature":")" +
           sig + R"("},"linux-x86_64":{"url":"https://h/img","signature":")" + sig + R"("}}})",
       "https://h/deb", ""},
      // the target's entry wins over the top level; without one the top level counts
      {R"({"version":"1.0.18","url":"https://h/top","signature":")" + sig +
           R"(","platforms":{"linux-x86_64-rpm":{"url":"https://h/rpm","signature":")" + sig + R"("}}})",
       "https://h/top", ""},
      {R"({"url":"https://h/p","signature":")" + sig + R"("})", "", "Update-Beschreibung ohne Version"},
      {R"({"version":18,"url":"https://h/p","signature":")" + sig + R"("})", "", "Update-Beschreibung ohne Version"},
      {R"({"version":"1.0","url":"https://h/p","signature":")" + sig + R"("})", "", "Ungültige Version"},
      {R"({"version":"1.0.18","signature":")" + sig + R"("})", "", "Update ohne Download-Adresse"},
      {R"({"version":"1.0.18","url":"https://h/p"})", "", "Update ohne Signatur"},
      {R"({"version":"1.0.18","platforms":{"linux-x86_64-deb":{"url":"https://h/p"}}})", "", "Update ohne Signatur"},
      {R"({"version":"1.0.18","url":"http://h/p","signature":")" + sig + R"("})", "", "Ungültige Download-Adresse"},
      {R"({"version":"1.0.18","url":"https://h/p","signature":"nicht base64"})", "", "Signatur unlesbar"},
      {R"({"version":"1.0.18","url":"https://h/p","signature":"YWJj"})", "", "Signatur unlesbar"},
      {R"({"version":"1.0.18","version":"1.0.19","url":"https://h/p","signature":")" + sig + R"("})", "",
       "Update-Beschreibung unlesbar"},
      {R"([1])", "", "Update-Beschreibung unlesbar"},
      {"", "", "Update-Beschreibung unlesbar"},
  };
  for (const Case& c : cases) {
    const auto release = updater::read_release(c.json, "linux-x86_64-deb");
    if (c.url.empty()) {
      // ASSERT rather than EXPECT, because the next line reads failure(), which belongs to a
      // refused result.
      ASSERT_FALSE(release) << c.json;
      EXPECT_TRUE(release.failure().starts_with(c.failure)) << release.failure();
    } else {
      ASSERT_TRUE(release) << c.json << ": " << release.failure();
      EXPECT_EQ(release.value().url, c.url);
      EXPECT_EQ(release.value().version, "1.0.18");
    }
  }
  const auto with_notes = updater::read_release(cases[1].json, "linux-x86_64-deb");
  EXPECT_EQ(with_notes.value().notes, "N");
  // Also shows that a description without platforms serves another target from its top level;
  // missing notes stay empty.
  EXPECT_FALSE(updater::read_release(cases[0].json, "linux-x86_64").value().notes);
}

}  // namespace
