/*
 * Works out which package an installation takes, builds the address of the update check and turns
 * the server's JSON answer into a Release. The package kind gives the target text, which goes into
 * the query of check_url and later picks the package entry in read_release. Version texts are read
 * by parse_version, both to refuse a malformed release and to decide in version_differs whether it
 * counts as an update. Unusable input comes back as an empty optional or a Failure, and no state
 * is kept between calls.
 */
#include "updater/release.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "updater/minisign.hpp"
#include "util/base64.hpp"
#include "util/environment.hpp"
#include "util/json.hpp"
#include "web/native/app_context.hpp"

#ifndef QUELMAR_PACKAGE_KIND
#define QUELMAR_PACKAGE_KIND ""
#endif

namespace updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

// A numeric identifier: "0" or digits without a leading zero.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers, none empty; in a pre-release a numeric one has
// no leading zero.
bool valid_identifiers(std::string_view text, bool pre_release) {
  // Each pass checks one part and cuts it off with its dot. An empty text or a trailing dot ends
  // in an empty part and is refused. "rc.01" fails as a pre-release but passes as build metadata.
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty()) return false;
    bool numeric = true;
    for (const char c : part) {
      if (!is_identifier_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    if (pre_release && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

PackageKind package_kind(std::optional<std::string_view> appimage, std::string_view marker) {
  // The image is asked first, so a program built with a package marker still counts as an
  // application image when it runs from one.
  if (appimage && !appimage->empty()) return PackageKind::appimage;
  if (marker == "deb") return PackageKind::deb;
  if (marker == "rpm") return PackageKind::rpm;
  if (marker == "msi") return PackageKind::msi;
  return PackageKind::unknown;
}

PackageKind installed_kind() {
  const std::optional<std::filesystem::path> image = util::this_image();
  // Named so that the text outlives the string_view handed to package_kind.
  const std::string path = image ? image->string() : std::string();
  return package_kind(image ? std::optional<std::string_view>(path) : std::nullopt, QUELMAR_PACKAGE_KIND);
}

std::string update_target(PackageKind kind) {
  std::string target = "linux-x86_64";
  switch (kind) {
    case PackageKind::deb:
      return target + "-deb";
    case PackageKind::rpm:
      return target + "-rpm";
    case PackageKind::msi:
      return target + "-msi";
    case PackageKind::appimage:
    // Both kinds use the plain target, so an unknown installation asks for the same package as an
    // application image.
    case PackageKind::unknown:
      break;
  }
  return target;
}

std::optional<std::string> check_url(std::string_view server, std::string_view channel, std::string_view target) {
  std::optional<server::Url> url = server::parse_url(server);
  if (!url) return std::nullopt;
  // Path, query and fragment of the configured server text are replaced, so whatever it carried
  // there does not reach the request.
  url->path = "/api/app/update";
  url->query = "channel=" + server::form_encode(channel) + "&target=" + server::form_encode(target) +
               "&version=" + server::form_encode(web::version);
  url->fragment.reset();
  return server::serialize_url(*url);
}

std::optional<Version> parse_version(std::string_view text) {
  Version version;
  // Build metadata is cut off before the pre-release because it may itself contain "-".
  // "1.2.3-rc.1+a-b" gives build "a-b", then pre-release "rc.1", then "1.2.3"; in "1.2.3+a-b" a
  // search for "-" first would split the build.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t minus = text.find('-'); minus != std::string_view::npos) {
    version.pre_release = std::string(text.substr(minus + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, minus);
  }
  const std::size_t first = text.find('.');
  // Without a first dot the search is skipped, since npos + 1 wraps to 0 and would start again at
  // the beginning.
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = number(text.substr(0, first));
  const auto minor = number(text.substr(first + 1, second - first - 1));
  const auto patch = number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

bool version_differs(std::string_view current, std::string_view release) {
  const std::optional<Version> a = parse_version(current);
  const std::optional<Version> b = parse_version(release);
  return !a || !b || !(*a == *b);
}

util::Result<Release> read_release(std::string_view json, std::string_view target) {
  const std::optional<nlohmann::json> value = util::read_json(json);
  if (!value || !value->is_object()) return util::Failure{"Update-Beschreibung unlesbar"};
  Release release;
  const std::optional<std::string> version = util::json_text(*value, "version");
  if (!version) return util::Failure{"Update-Beschreibung ohne Version"};
  if (!parse_version(*version)) return util::Failure{"Ungültige Version im Update: " + *version};
  release.version = *version;
  release.notes = util::json_text(*value, "notes");

  // The top level is the fallback only when the target has no object of its own. Once an entry is
  // chosen, a missing url or signature in it is a failure and is not looked up at the top.
  const nlohmann::json* package = &*value;
  if (const auto platforms = value->find("platforms"); platforms != value->end() && platforms->is_object()) {
    if (const auto entry = platforms->find(std::string(target)); entry != platforms->end() && entry->is_object()) {
      package = &*entry;
    }
  }
  const std::optional<std::string> url = util::json_text(*package, "url");
  if (!url) return util::Failure{"Update ohne Download-Adresse"};
  const std::optional<server::Url> parsed = server::parse_url(*url);
  if (!parsed || parsed->scheme != "https") return util::Failure{"Ungültige Download-Adresse im Update"};
  release.url = server::serialize_url(*parsed);

  const std::optional<std::string> signature = util::json_text(*package, "signature");
  if (!signature) return util::Failure{"Update ohne Signatur"};
  const std::optional<util::Bytes> file = util::decode_base64(*signature);
  if (!file) return util::Failure{"Signatur unlesbar"};
  release.signature.assign(file->begin(), file->end());
  // Only the form is checked here, so an unreadable signature fails at the check and not after a
  // download. The text is kept and parsed again at install time, when the package's bytes are
  // verified against it.
  if (const util::Result<Signature> read = read_signature_file(release.signature); !read) {
    return util::Failure{read.failure()};
  }
  return release;
}

}  // namespace updater
