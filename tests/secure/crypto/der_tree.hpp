// An editable tree of encoded elements, for tests that alter CMS objects:
// changing a field, dropping one, or re-encoding the whole object in the many
// ways BER allows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "secure/crypto/bytes.hpp"

namespace der_tree {

enum class LengthForm { minimal, long_form, indefinite };

struct Node {
  secure::crypto::Bytes identifier;
  secure::crypto::Bytes content;  // primitive only
  std::vector<Node> children;     // constructed only
  LengthForm form = LengthForm::minimal;

  [[nodiscard]] bool constructed() const { return (identifier[0] & 0x20) != 0; }
  [[nodiscard]] bool is(std::uint8_t octet) const { return identifier.size() == 1 && identifier[0] == octet; }
  // The descendant reached by child indexes; throws when the path does not exist.
  Node& at(std::initializer_list<std::size_t> path);
};

Node parse(secure::crypto::ByteView encoding);
secure::crypto::Bytes encode(const Node& node);

Node primitive(std::uint8_t identifier, secure::crypto::Bytes content);
Node constructed(std::uint8_t identifier, std::vector<Node> children);
Node oid(const char* dotted);

// The same object written differently: indefinite and padded lengths, OCTET
// STRINGs cut into pieces, SET members (and certificate sets) shuffled.
Node mangle(const Node& node, std::mt19937& random);

}  // namespace der_tree
