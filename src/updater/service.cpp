#include "updater/service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>

#include "net/http.hpp"
#include "util/descriptor.hpp"
#include "util/file.hpp"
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
util::Result<net::Exchange> get_description(const std::string& url) {
  net::Settings settings;
  settings.connect_timeout = request_timeout;
  settings.total_timeout = request_timeout;
  settings.max_body = max_description;
  net::Client client(settings);
  net::Exchange exchange = client.perform(net::Request{"GET", url, {}, {}, {}});
  if (exchange.too_large) return util::Failure{"Update-Beschreibung zu groß"};
  if (exchange.error) return util::Failure{"Update-Server nicht erreichbar: " + exchange.error->text};
  if (exchange.status != 200 && exchange.status != 204) {
    return util::Failure{"Update-Server antwortet mit Status " + std::to_string(exchange.status)};
  }
  return exchange;
}

// Streams the package into a new file (mode 0600) while hashing it: only the
// pieces on their way are in memory, never the package. The file counts as
// downloaded only once the whole body arrived within the size cap and its
// signature holds; any failure before leaves it for the private folder to
// remove.
util::Result<void> download_package(const std::string& url, const std::filesystem::path& path, const PublicKey& key,
                                    const Signature& signature) {
  util::Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return util::Failure{"Update nicht speicherbar: " + util::os_error_text(errno)};
  net::Settings settings;
  settings.connect_timeout = request_timeout;
  settings.total_timeout = download_timeout;
  settings.gzip = false;
  net::Client client(settings);
  net::Request request{"GET", url, {}, {}, {}};
  request.max_body = max_package;
  const std::shared_ptr<net::Stream> stream = client.open_stream(std::move(request));
  struct Drop {
    net::Stream& stream;
    ~Drop() { stream.drop(); }
  } drop{*stream};
  // "ED": the digest while the bytes arrive; "Ed": the finished file.
  std::optional<Verifier> digest;
  if (signature.kind == SignatureKind::prehashed) digest.emplace(key, signature);
  std::size_t received = 0;
  bool answered = false;
  while (true) {
    // The client's total time-out ends the transfer, so an end comes.
    std::optional<net::StreamPiece> piece = stream->next(download_timeout);
    if (!piece) return util::Failure{"Update-Server nicht erreichbar: Zeitüberschreitung"};
    if (piece->kind == net::StreamPiece::Kind::head) {
      if (piece->status != 200) {
        return util::Failure{"Update-Server antwortet mit Status " + std::to_string(piece->status)};
      }
      answered = true;
    } else if (piece->kind == net::StreamPiece::Kind::chunk) {
      received += piece->chunk.size();
      if (received > max_package) return util::Failure{"Update zu groß"};
      if (digest) digest->add(piece->chunk);
      if (!util::write_all(fd.get(), piece->chunk)) {
        return util::Failure{"Update nicht speicherbar: " + util::os_error_text(errno)};
      }
    } else {
      if (piece->error) {
        // curl refuses an announced length above the cap before the body.
        if (piece->error->code_text == "Maximum file size exceeded") return util::Failure{"Update zu groß"};
        return util::Failure{"Update-Server nicht erreichbar: " + piece->error->text};
      }
      if (!answered) return util::Failure{"Update-Server nicht erreichbar: keine Antwort"};
      break;
    }
  }
  if (::fsync(fd.get()) != 0 || !fd.close()) {
    return util::Failure{"Update nicht speicherbar: " + util::os_error_text(errno)};
  }
  return digest ? digest->finish() : verify_file(path, key, signature);
}

// The package goes into a private folder, which is gone again before the
// restart; the install checks the bytes it installs once more.
util::Result<void> download_and_install(const Release& release, const PublicKey& key, const Signature& signature,
                                        const Installation& installation) {
  util::Result<PrivateFolder> folder = PrivateFolder::create();
  if (!folder) return util::Failure{folder.failure()};
  const std::filesystem::path package =
      folder.value().path() / (installation.kind == PackageKind::deb ? "paket.deb" : "paket");
  if (const util::Result<void> downloaded = download_package(release.url, package, key, signature); !downloaded) {
    return downloaded;
  }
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
  const util::Result<net::Exchange> answer = get_description(*url);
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
