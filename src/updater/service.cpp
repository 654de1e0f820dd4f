#include "updater/service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "net/http.hpp"
#include "util/descriptor.hpp"
#include "util/text.hpp"
#include "web/native/app_context.hpp"

namespace updater {
namespace {

constexpr std::chrono::seconds request_timeout{60};
// A package may take longer to arrive than a description; it still has to
// connect within the request time-out.
constexpr std::chrono::minutes download_timeout{30};
constexpr std::size_t max_description = 1 << 20;
constexpr std::size_t max_package = std::size_t{1} << 30;

nlohmann::json check_failure(std::string text) { return {{"available", false}, {"error", std::move(text)}}; }
nlohmann::json install_failure(std::string text) { return {{"error", std::move(text)}, {"ok", false}}; }

// A GET on a client of the updater's own: no cookies, no proof, no client
// header.
util::Result<net::Exchange> get(const std::string& url, bool package) {
  net::Settings settings;
  settings.connect_timeout = request_timeout;
  settings.total_timeout = package ? std::chrono::milliseconds(download_timeout) : request_timeout;
  settings.gzip = !package;
  settings.max_body = package ? max_package : max_description;
  net::Client client(settings);
  net::Exchange exchange = client.perform(net::Request{"GET", url, {}, {}, {}});
  if (exchange.too_large) return util::Failure{package ? "Update zu groß" : "Update-Beschreibung zu groß"};
  if (exchange.error) return util::Failure{"Update-Server nicht erreichbar: " + exchange.error->text};
  if (exchange.status != 200 && exchange.status != 204) {
    return util::Failure{"Update-Server antwortet mit Status " + std::to_string(exchange.status)};
  }
  return exchange;
}

util::Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  util::Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return util::Failure{"Update nicht speicherbar: " + util::os_error_text(errno)};
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return util::Failure{"Update nicht speicherbar: " + util::os_error_text(errno)};
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  if (!fd.close()) return util::Failure{"Update nicht speicherbar: " + util::os_error_text(errno)};
  return {};
}

// The package goes into a private folder, which is gone again before the
// restart.
util::Result<void> download_and_install(const Release& release, const PublicKey& key, const Signature& signature,
                                        const Installation& installation) {
  util::Result<PrivateFolder> folder = PrivateFolder::create();
  if (!folder) return util::Failure{folder.failure()};
  const util::Result<net::Exchange> download = get(release.url, true);
  if (!download) return util::Failure{download.failure()};
  const std::filesystem::path package =
      folder.value().path() / (installation.kind == PackageKind::deb ? "paket.deb" : "paket");
  if (const util::Result<void> saved = write_file(package, download.value().body); !saved) return saved;
  return installation.kind == PackageKind::deb ? install_deb(package, key, signature)
                                               : install_appimage(package, key, signature, installation.program);
}

}  // namespace

nlohmann::json fetch_update(std::string_view server, std::string_view channel, std::string_view public_key,
                            const Installation& installation, PendingUpdate& pending) {
  const std::string target = update_target(installation.kind);
  const std::optional<std::string> url = check_url(server, channel, target);
  if (!url) return check_failure("adresse");
  if (const util::Result<PublicKey> key = read_configured_key(public_key); !key) return check_failure(key.failure());
  const util::Result<net::Exchange> answer = get(*url, false);
  if (!answer) return check_failure(answer.failure());
  if (answer.value().status == 204) return {{"available", false}};
  const util::Result<Release> release = read_release(util::as_text(answer.value().body), target);
  if (!release) return check_failure(release.failure());
  if (!version_differs(web::version, release.value().version)) return {{"available", false}};
  nlohmann::json reply = {{"available", true},
                          {"notes", release.value().notes ? nlohmann::json(*release.value().notes) : nullptr},
                          {"version", release.value().version}};
  pending.release.with([&](std::optional<Release>& slot) { slot = release.value(); });
  return reply;
}

nlohmann::json download_and_install_update(std::string_view public_key, const Installation& installation,
                                           PendingUpdate& pending) {
  const std::optional<Release> release = pending.release.with([](const std::optional<Release>& slot) { return slot; });
  if (!release) return install_failure("kein Update");
  if (const util::Result<void> possible = can_install(installation.kind); !possible) {
    return install_failure(possible.failure());
  }
  const util::Result<PublicKey> key = read_configured_key(public_key);
  if (!key) return install_failure(key.failure());
  const util::Result<Signature> signature = read_signature_file(release->signature);
  if (!signature) return install_failure(signature.failure());

  if (const util::Result<void> installed = download_and_install(*release, key.value(), signature.value(), installation);
      !installed) {
    return install_failure(installed.failure());
  }
  const util::Result<void> restarted = restart(installation.program, installation.args);
  return install_failure(restarted.failure());
}

}  // namespace updater
