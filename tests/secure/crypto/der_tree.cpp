/*
 * Turns encoded BER into a tree of owned nodes and back, so that tests can change single elements
 * and still get consistent lengths. parse reads the encoding and copies it into nodes with minimal
 * lengths; at finds a node to edit; encode writes the tree from the leaves up, following the
 * length form set in each node. mangle builds a second tree with the same meaning, choosing length
 * forms, string pieces and member order from the caller's generator, so equal generator states
 * give equal trees.
 */
#include "tests/secure/crypto/der_tree.hpp"

#include <algorithm>
#include <stdexcept>

#include "secure/crypto/ber.hpp"
#include "secure/crypto/der.hpp"

namespace der_tree {
namespace {

// The length form found in the input is not kept: nodes start as minimal, so encoding a freshly
// parsed tree gives definite, shortest lengths.
Node from_element(const secure::crypto::BerElement& element) {
  Node node;
  node.identifier.assign(element.identifier.begin(), element.identifier.end());
  if (element.constructed()) {
    for (const auto& child : element.children) node.children.push_back(from_element(child));
  } else {
    node.content.assign(element.content.begin(), element.content.end());
  }
  return node;
}

void put_length(std::size_t length, LengthForm form, secure::crypto::Bytes& out) {
  // The long form always spends four length octets, even on short content: 5 becomes 84 00 00 00
  // 05. Lengths must fit 32 bits.
  if (form == LengthForm::long_form) {
    out.push_back(0x84);
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    return;
  }
  secure::crypto::append_length(length, out);
}

LengthForm any_form(std::mt19937& random, bool indefinite_allowed) {
  // BER permits indefinite length for constructed elements alone, so callers pass false for
  // primitive ones and the draw stops at long_form.
  const auto pick = std::uniform_int_distribution<int>(0, indefinite_allowed ? 2 : 1)(random);
  return pick == 0 ? LengthForm::minimal : (pick == 1 ? LengthForm::long_form : LengthForm::indefinite);
}

// Cuts `content` into 1 to 3 pieces, sometimes nesting a constructed piece.
std::vector<Node> pieces_of(const secure::crypto::Bytes& content, std::mt19937& random, int depth) {
  std::vector<Node> pieces;
  std::size_t at = 0;
  while (at < content.size()) {
    // Each turn takes at least one octet and at most what remains, so the loop ends and the pieces
    // joined in order give the content again: 10 octets may be cut as 4, 5, 1. Empty content gives
    // no pieces.
    std::size_t take = std::uniform_int_distribution<std::size_t>(1, content.size() - at)(random);
    secure::crypto::Bytes part(content.begin() + static_cast<std::ptrdiff_t>(at),
                               content.begin() + static_cast<std::ptrdiff_t>(at + take));
    // Nesting needs at least two octets, happens in about one of four cases and stops at depth 2,
    // which bounds the recursion.
    if (depth < 2 && part.size() > 1 && std::uniform_int_distribution<int>(0, 3)(random) == 0) {
      Node nested = constructed(0x24, pieces_of(part, random, depth + 1));
      nested.form = any_form(random, true);
      pieces.push_back(std::move(nested));
    } else {
      Node piece = primitive(0x04, std::move(part));
      piece.form = any_form(random, false);
      pieces.push_back(std::move(piece));
    }
    at += take;
  }
  return pieces;
}

// Requiring more than three children lets mangle look at index 3, where the certificates may be.
bool is_signed_data(const Node& n) {
  return n.is(0x30) && n.children.size() > 3 && n.children[0].is(0x02) && n.children[1].is(0x31) &&
         n.children[2].is(0x30);
}

bool is_encrypted_content_info(const Node& n) {
  // Empty content is excluded because pieces_of would return nothing for it.
  return n.is(0x30) && n.children.size() == 3 && n.children[0].is(0x06) && n.children[1].is(0x30) &&
         n.children[2].is(0x80) && !n.children[2].content.empty();
}

}  // namespace

// An empty path returns the node itself. The reference is lost once a child vector on the way
// reallocates or erases.
Node& Node::at(std::initializer_list<std::size_t> path) {
  Node* node = this;
  for (std::size_t index : path) {
    if (index >= node->children.size()) throw std::out_of_range("no element at this path");
    node = &node->children[index];
  }
  return *node;
}

Node parse(secure::crypto::ByteView encoding) {
  secure::crypto::BerReader reader{encoding, 0};
  auto element = secure::crypto::read_ber_element(reader, 0);
  if (!element) throw std::runtime_error(element.error().text());
  return from_element(*element);
}

secure::crypto::Bytes encode(const Node& node) {
  secure::crypto::Bytes out(node.identifier);
  secure::crypto::Bytes body;
  if (node.constructed()) {
    for (const auto& child : node.children) {
      const secure::crypto::Bytes encoded = encode(child);
      body.insert(body.end(), encoded.begin(), encoded.end());
    }
  } else {
    body = node.content;
  }
  // An indefinite element has 0x80 for its length and ends with two zero octets. A primitive node
  // marked indefinite falls through to a minimal length.
  if (node.form == LengthForm::indefinite && node.constructed()) {
    out.push_back(0x80);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0);
    out.push_back(0);
  } else {
    put_length(body.size(), node.form, out);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

Node primitive(std::uint8_t identifier, secure::crypto::Bytes content) {
  Node node;
  node.identifier = {identifier};
  node.content = std::move(content);
  return node;
}

// encode decides by bit 0x20 of the identifier, so it must be set here; otherwise the children
// would be ignored.
Node constructed(std::uint8_t identifier, std::vector<Node> children) {
  Node node;
  node.identifier = {identifier};
  node.children = std::move(children);
  return node;
}

Node oid(const char* dotted) { return primitive(0x06, secure::crypto::der::oid_from_text(dotted)); }

Node mangle(const Node& node, std::mt19937& random) {
  if (!node.constructed()) {
    // Splitting turns the primitive string (0x04) into a constructed one (0x24) in about half the
    // cases.
    if (node.is(0x04) && node.content.size() > 1 && std::uniform_int_distribution<int>(0, 1)(random) == 0) {
      Node split = constructed(0x24, pieces_of(node.content, random, 0));
      split.form = any_form(random, true);
      return split;
    }
    Node copy = node;
    copy.form = any_form(random, false);
    return copy;
  }
  Node copy;
  copy.identifier = node.identifier;
  copy.form = any_form(random, true);
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i == 2 && is_encrypted_content_info(node)) {
      // Encrypted content sent in pieces under a constructed [0].
      Node pieces = constructed(0xA0, pieces_of(node.children[2].content, random, 0));
      pieces.form = any_form(random, true);
      copy.children.push_back(std::move(pieces));
      continue;
    }
    copy.children.push_back(mangle(node.children[i], random));
  }
  if (node.is(0x31)) std::shuffle(copy.children.begin(), copy.children.end(), random);
  // Certificates are tagged [0] instead of SET, so the check above misses them. A signer info has
  // a SEQUENCE second, not a SET, so its own [0] attributes keep their order.
  if (is_signed_data(node) && copy.children[3].is(0xA0)) {
    std::shuffle(copy.children[3].children.begin(), copy.children[3].children.end(), random);
  }
  return copy;
}

}  // namespace der_tree
