// Memory of one update download in this process: the package fetched from
// URL into the private folder, checked against the signature file and handed
// to the installer (a stand-in on PATH that refuses, so nothing is installed).
// Prints the process's resident memory before the download ("idle") and its
// highest value during it, and the same for its anonymous memory alone,
// sampled every millisecond, in KiB:
//   "idle_kb N peak_kb N idle_anon_kb N peak_anon_kb N answer JSON"
//   update_memory_bench URL SIGNATURE_FILE PUBLIC_KEY_FILE

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "updater/service.hpp"
#include "util/base64.hpp"
#include "util/file.hpp"
#include "util/json.hpp"

namespace {

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::atol(line.c_str() + std::char_traits<char>::length(field));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const util::Result<std::string> key_read = util::read_file(argv[3]);
  const util::Result<std::string> signature_read = util::read_file(argv[2]);
  if (!key_read || !signature_read) return 2;
  const std::string& key_file = key_read.value();
  const std::string configured =
      util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(key_file.data()), key_file.size()));
  updater::PendingUpdate pending;
  pending.release.with([&](std::optional<updater::Release>& slot) {
    slot = updater::Release{"1.0.18", std::nullopt, argv[1], signature_read.value()};
  });
  const updater::Installation installation{updater::PackageKind::deb, "/usr/bin/quelmar-mail", {}};

  const long idle = status_kb("VmRSS:");
  const long idle_anon = status_kb("RssAnon:");
  std::atomic<long> peak{idle};
  std::atomic<long> peak_anon{idle_anon};
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    while (!stop.load()) {
      peak.store(std::max(peak.load(), status_kb("VmRSS:")));
      peak_anon.store(std::max(peak_anon.load(), status_kb("RssAnon:")));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const nlohmann::json answer = updater::download_and_install_update(configured, installation, pending);
  stop.store(true);
  sampler.join();
  std::printf("idle_kb %ld peak_kb %ld idle_anon_kb %ld peak_anon_kb %ld answer %s\n", idle, peak.load(), idle_anon,
              peak_anon.load(), util::write_json(answer).c_str());
  return 0;
}
