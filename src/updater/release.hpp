#pragma once
// What an update check asks and reads: the installation's package kind and
// target, the address of the server's update endpoint, the release
// description the endpoint answers, and the version rule.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/url.hpp"
#include "util/result.hpp"

namespace updater {

enum class PackageKind { appimage, deb, rpm, msi, unknown };

// APPIMAGE (set by the image's runtime) makes an application image; else the
// marker the packaging step built in ("deb", "rpm", "msi"); anything else,
// a build-tree run among them, is unknown.
PackageKind package_kind(std::optional<std::string_view> appimage, std::string_view marker);
// The kind of this process: util::this_image() and the built-in marker.
PackageKind installed_kind();

// "linux-x86_64" and "-deb", "-rpm", "-msi" or nothing.
std::string update_target(PackageKind kind);

// The server's origin with the path "/api/app/update" and the query
// channel, target and version (the program's), form-encoded, in that order.
// None when the server text is no URL.
std::optional<std::string> check_url(std::string_view server, std::string_view channel, std::string_view target);

// A semantic version: major.minor.patch, optional pre-release after "-",
// optional build metadata after "+".
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const Version&) const = default;
};
std::optional<Version> parse_version(std::string_view text);

// The version rule: false only when all five parts are equal; an older
// release or one that differs only in its build metadata is an update too.
// Texts that are no version differ from everything.
bool version_differs(std::string_view current, std::string_view release);

// A release as the endpoint describes it, with the package of one target.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // https address of the package
  std::string signature;  // the text of the package's minisign signature file
};

// The description's JSON: "version" (required, a version), "notes",
// "pub_date", and "url" and "signature" (the base64 of the signature file)
// under "platforms"."<target>" when that is there, else at the top.
util::Result<Release> read_release(std::string_view json, std::string_view target);

}  // namespace updater
