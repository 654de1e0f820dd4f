#include "importers/plist_bounds.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <vector>

namespace importers {
namespace {

// A big-endian unsigned number of 1 to 8 bytes.
std::uint64_t big_endian(std::string_view bytes, std::uint64_t at, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The objects of a binary list: the trailer's figures, and per object what
// expanding it costs once measured.
class BinaryList {
 public:
  BinaryList(std::string_view bytes, const PlistBounds& bounds) : bytes_(bytes), bounds_(bounds) {}

  bool within_bounds() {
    constexpr std::uint64_t trailer = 32;
    if (bytes_.size() < 8 + trailer) return false;
    const std::uint64_t end = bytes_.size() - trailer;
    offset_width_ = static_cast<unsigned char>(bytes_[end + 6]);
    ref_width_ = static_cast<unsigned char>(bytes_[end + 7]);
    const std::uint64_t count = big_endian(bytes_, end + 8, 8);
    const std::uint64_t root = big_endian(bytes_, end + 16, 8);
    table_ = big_endian(bytes_, end + 24, 8);
    if (offset_width_ == 0 || offset_width_ > 8 || ref_width_ == 0 || ref_width_ > 8) return false;
    if (count == 0 || root >= count || table_ < 8 || table_ > end) return false;
    if (count > (end - table_) / offset_width_) return false;
    count_ = count;
    measured_.assign(count, Cost{});
    const std::optional<Cost> whole = measure(root, 1);
    return whole.has_value();
  }

 private:
  struct Cost {
    enum class Stage : unsigned char { open, busy, done } stage = Stage::open;
    int height = 0;
    std::uint64_t values = 0;
    std::uint64_t content = 0;
  };

  std::optional<std::uint64_t> object_offset(std::uint64_t index) const {
    const std::uint64_t offset = big_endian(bytes_, table_ + index * offset_width_, offset_width_);
    if (offset < 8 || offset >= table_) return std::nullopt;
    return offset;
  }

  // The element count after a marker and where the elements begin: the low
  // four bits, or, when they are all set, an integer object that follows.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> count_at(std::uint64_t offset) const {
    const unsigned low = static_cast<unsigned char>(bytes_[offset]) & 0x0F;
    if (low != 0x0F) return std::pair{std::uint64_t{low}, offset + 1};
    if (offset + 1 >= table_) return std::nullopt;
    const unsigned marker = static_cast<unsigned char>(bytes_[offset + 1]);
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return std::nullopt;
    const unsigned width = 1u << (marker & 0x0F);
    if (offset + 2 + width > table_) return std::nullopt;
    return std::pair{big_endian(bytes_, offset + 2, width), offset + 2 + width};
  }

  // The cost of the object `index` met at nesting `level`; nothing when it
  // or anything below it leaves the bounds or the file.
  std::optional<Cost> measure(std::uint64_t index, int level) {
    if (index >= count_ || level > bounds_.max_depth) return std::nullopt;
    Cost& known = measured_[index];
    if (known.stage == Cost::Stage::busy) return std::nullopt;  // a cycle
    if (known.stage == Cost::Stage::done) {
      if (level - 1 + known.height > bounds_.max_depth) return std::nullopt;
      return known;
    }
    const std::optional<std::uint64_t> offset = object_offset(index);
    if (!offset) return std::nullopt;
    const unsigned type = static_cast<unsigned char>(bytes_[*offset]) >> 4;
    Cost cost;
    cost.height = 1;
    cost.values = 1;
    if (type == 0x4 || type == 0x5 || type == 0x6) {
      const auto counted = count_at(*offset);
      if (!counted) return std::nullopt;
      cost.content = type == 0x6 ? saturating_add(counted->first, counted->first) : counted->first;
    } else if (type == 0xA || type == 0xC || type == 0xD) {
      const auto counted = count_at(*offset);
      if (!counted) return std::nullopt;
      const auto [elements, start] = *counted;
      const std::uint64_t room = (table_ - start) / ref_width_;
      const std::uint64_t refs = type == 0xD ? (elements > room / 2 ? UINT64_MAX : elements * 2) : elements;
      if (refs > room) return std::nullopt;
      known.stage = Cost::Stage::busy;
      for (std::uint64_t i = 0; i < refs; ++i) {
        const std::uint64_t child = big_endian(bytes_, start + i * ref_width_, ref_width_);
        const std::optional<Cost> below = measure(child, level + 1);
        if (!below) return std::nullopt;
        cost.height = std::max(cost.height, below->height + 1);
        cost.values = saturating_add(cost.values, below->values);
        cost.content = saturating_add(cost.content, below->content);
        if (cost.values > bounds_.max_values || cost.content > bounds_.max_content) return std::nullopt;
      }
    }
    if (cost.values > bounds_.max_values || cost.content > bounds_.max_content) return std::nullopt;
    cost.stage = Cost::Stage::done;
    measured_[index] = cost;
    return cost;
  }

  std::string_view bytes_;
  const PlistBounds& bounds_;
  unsigned offset_width_ = 0;
  unsigned ref_width_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t table_ = 0;
  std::vector<Cost> measured_;
};

bool container(plist_t node) {
  const plist_type type = plist_get_node_type(node);
  return type == PLIST_ARRAY || type == PLIST_DICT;
}

// The children of an array or dictionary (values only, never keys: reading a
// key through the library ends the process on one with a zero byte inside).
std::vector<plist_t> children(plist_t node) {
  std::vector<plist_t> found;
  if (plist_get_node_type(node) == PLIST_ARRAY) {
    const std::uint32_t size = plist_array_get_size(node);
    found.reserve(size);
    for (std::uint32_t i = 0; i < size; ++i) found.push_back(plist_array_get_item(node, i));
  } else if (plist_get_node_type(node) == PLIST_DICT) {
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
      plist_t value = nullptr;
      plist_dict_next_item(node, iter, nullptr, &value);
      if (value == nullptr) break;
      found.push_back(value);
    }
    free(iter);
  }
  return found;
}

}  // namespace

bool binary_plist_within_bounds(std::string_view bytes, const PlistBounds& bounds) {
  if (!bytes.starts_with("bplist00")) return false;
  return BinaryList(bytes, bounds).within_bounds();
}

bool xml_plist_within_bounds(std::string_view bytes, const PlistBounds& bounds) {
  const std::uint64_t tags = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '<'));
  // The prologue, the document type, the plist element and a few comments.
  constexpr std::uint64_t framing = 16;
  return tags <= bounds.max_values * 2 + framing;
}

bool plist_tree_within_bounds(void* root, const PlistBounds& bounds) {
  if (root == nullptr) return false;
  std::vector<std::pair<plist_t, int>> open{{root, 1}};
  std::uint64_t values = 0;
  while (!open.empty()) {
    const auto [node, level] = open.back();
    open.pop_back();
    if (level > bounds.max_depth || ++values > bounds.max_values) return false;
    if (!container(node)) continue;
    for (plist_t child : children(node)) open.emplace_back(child, level + 1);
  }
  return true;
}

void free_plist_tree(void* root) {
  if (root == nullptr) return;
  // Empties the tree from below: a container goes once its values hold
  // nothing below them, so the library's release never goes deeper than
  // two levels. Releasing a value takes it out of its container.
  struct Frame {
    plist_t node;
    std::vector<plist_t> values;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  path.push_back({root, children(root)});
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next < top.values.size()) {
      plist_t value = top.values[top.next++];
      if (container(value)) path.push_back({value, children(value)});
      continue;
    }
    plist_free(top.node);
    path.pop_back();
  }
}

}  // namespace importers
