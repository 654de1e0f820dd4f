// Test helper: seals and opens values with the vault key of this process.
//   vault_tool seal TEXT        prints the base64 of the sealed value
//   vault_tool open BASE64      prints the plaintext; exit 3 when it does not open
//   vault_tool roundtrip TEXT   seals and opens in this process; prints the plaintext
//   vault_tool first-use N      N threads fetch the key at once; prints "same" when all agree

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/base64.hpp"
#include "vault/vault.hpp"

namespace {

int print(const vault::Bytes& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string command = argv[1];
  const std::string argument = argv[2];
  const vault::Bytes text(argument.begin(), argument.end());
  if (command == "seal") {
    std::fputs(util::encode_base64(vault::seal(text)).c_str(), stdout);
    return 0;
  }
  if (command == "open") {
    const auto sealed = util::decode_base64(argument);
    if (!sealed) return 2;
    const auto plain = vault::unseal(*sealed);
    return plain ? print(*plain) : 3;
  }
  if (command == "roundtrip") {
    const auto plain = vault::unseal(vault::seal(text));
    return plain ? print(*plain) : 3;
  }
  if (command == "first-use") {
    const int count = std::stoi(argument);
    std::vector<vault::Key> keys(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
      threads.emplace_back([&keys, i] { keys[static_cast<std::size_t>(i)] = vault::vault_key(); });
    for (auto& thread : threads) thread.join();
    for (const auto& key : keys) {
      if (key != keys.front()) return 4;
    }
    std::fputs("same", stdout);
    return 0;
  }
  return 2;
}
