// Verification of one update package with the program's minisign verifier
// (read from the file piece by piece, as an install does), ROUNDS times; the
// fastest round in milliseconds as "ours_ms <ms>".
//   update_bench PACKAGE SIGNATURE_FILE PUBLIC_KEY_FILE ROUNDS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "updater/install.hpp"
#include "updater/minisign.hpp"

namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const auto signature = updater::read_signature_file(read_text(argv[2]));
  const auto key = updater::read_public_key_file(read_text(argv[3]));
  if (!signature || !key) return 3;
  const int rounds = std::atoi(argv[4]);
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto verified = updater::verify_file(argv[1], key.value(), signature.value());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!verified) {
      std::fprintf(stderr, "%s\n", verified.failure().c_str());
      return 1;
    }
    if (ms < best) best = ms;
  }
  std::printf("ours_ms %.1f\n", best);
  return 0;
}
