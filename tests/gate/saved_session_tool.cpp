// Writes or reads sitzung.bin under the vault key of the keyring, so that two
// processes can be checked against each other.
//   session_tool write FILE   saves a session of two servers
//   session_tool read FILE    prints the JSON of the saved session, or "none"
#include <cstdio>
#include <string_view>

#include "gate/saved_session.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view action = argv[1];
  if (action == "write") {
    gate::SavedSession session{
        "https://a.example:8443/", {{"sid", "jar-a"}, {"csrf", "t1"}}, {{"https://b.example/", {{"sid", "jar-b"}}}}};
    return gate::write_session_file(argv[2], session, vault::vault_key()) ? 0 : 1;
  }
  if (action == "read") {
    std::optional<gate::SavedSession> session = gate::read_session_file(argv[2], vault::vault_key());
    std::puts(session ? gate::saved_session_json(*session).c_str() : "none");
    return 0;
  }
  return 2;
}
