// Seal and open throughput of sealed values at 1 KiB and 1 MiB.
// Uses a random key of its own, so the desktop keyring is never touched.
// Prints one line per operation and size: "<op> <bytes> <MB/s>" (MB = 10^6 bytes).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/random.hpp"
#include "vault/vault.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double throughput(std::size_t size, double seconds, F&& operation) {
  std::size_t rounds = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 16; ++i) operation();
    rounds += 16;
    now = Clock::now();
  } while (std::chrono::duration<double>(now - start).count() < seconds);
  const double elapsed = std::chrono::duration<double>(now - start).count();
  return static_cast<double>(rounds) * static_cast<double>(size) / elapsed / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  vault::Key key{};
  util::fill_random(key);
  for (const std::size_t size : {std::size_t{1024}, std::size_t{1024 * 1024}}) {
    vault::Bytes plain(size, 0x5a);
    const vault::Bytes sealed = vault::seal_with(key, plain);
    std::size_t sink = 0;
    const double seal_rate = throughput(size, seconds, [&] { sink += vault::seal_with(key, plain).size(); });
    const double open_rate = throughput(size, seconds, [&] { sink += vault::unseal_with(key, sealed)->size(); });
    if (sink == 0) return 1;
    std::printf("seal %zu %.1f\nopen %zu %.1f\n", size, seal_rate, size, open_rate);
  }
  return 0;
}
