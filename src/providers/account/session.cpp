#include "providers/account/session.hpp"

#include <array>

#include "runtime/runtime.hpp"
#include "util/random.hpp"

namespace providers::account {
namespace {

std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::array<std::uint8_t, 8> bytes{};
    util::fill_random(bytes);
    std::uint64_t value = 0;
    for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
  }();
  return seed;
}

}  // namespace

std::size_t SeededHash::operator()(const std::string& text) const {
  // FNV-1a over the seed's bytes, then the text's.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const std::uint64_t seed = process_seed();
  for (int i = 0; i < 8; ++i) {
    hash ^= (seed >> (8 * i)) & 0xFF;
    hash *= 0x100000001b3ull;
  }
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(hash);
}

void SerialQueue::post(std::function<void()> job) {
  std::shared_ptr<Shared> shared = shared_;
  {
    const std::lock_guard<std::mutex> guard(shared->mutex);
    shared->jobs.push_back(std::move(job));
    if (shared->running) return;
    shared->running = true;
  }
  // The runner keeps the queue alive by its own reference, so the session
  // may end while its last job still runs.
  runtime::spawn_blocking([shared] {
    while (true) {
      std::function<void()> next;
      {
        const std::lock_guard<std::mutex> guard(shared->mutex);
        if (shared->jobs.empty()) {
          shared->running = false;
          return;
        }
        next = std::move(shared->jobs.front());
        shared->jobs.pop_front();
      }
      try {
        next();
      } catch (...) {
        // A failing job ends only itself; the queue goes on.
      }
    }
  });
}

}  // namespace providers::account
