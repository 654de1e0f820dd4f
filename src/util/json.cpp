/*
 * Turns JSON text into nlohmann values through a SAX handler, and values back into compact text.
 * The parser's events reach Builder, which puts each value into the innermost open container; a
 * handler that returns false stops the parse, and the reader then returns nothing. Both readers go
 * through run_builder and differ in how they treat and report repeated keys.
 */
#include "util/json.hpp"

#include <vector>

namespace util {
namespace {

using nlohmann::json;

// Builds the value while refusing duplicate keys and excessive nesting.
class Builder final : public nlohmann::json_sax<json> {
 public:
  explicit Builder(DuplicateKeys duplicates) : duplicates_(duplicates) {}

  // Moves the tree out, so it gives the value only once; repeated_keys stays readable afterwards.
  json take() { return std::move(root_); }
  bool repeated_keys() const { return repeated_; }

  bool null() override { return add(nullptr); }
  bool boolean(bool v) override { return add(v); }
  bool number_integer(number_integer_t v) override { return add(v); }
  bool number_unsigned(number_unsigned_t v) override { return add(v); }
  bool number_float(number_float_t v, const string_t&) override { return add(v); }
  bool string(string_t& v) override { return add(std::move(v)); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    json& object = *stack_.back();
    // The stack holds one entry only while the outermost container is being filled, so
    // refuse_outermost accepts {"a":{"b":1,"b":2}} but not {"a":1,"a":2}.
    const bool checked =
        duplicates_ == DuplicateKeys::refuse || (duplicates_ == DuplicateKeys::refuse_outermost && stack_.size() == 1);
    if (object.contains(k)) {
      if (checked) return false;
      repeated_ = true;
    }
    // Finds the member or creates it as null, and place then overwrites it, which is how the last
    // of two equal keys wins.
    slot_ = &object[k];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  json* place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool add(json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(json&& container) {
    // With 128 containers open, one more ends the parse; plain values inside the deepest one are
    // still accepted.
    if (stack_.size() >= max_json_depth) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  DuplicateKeys duplicates_;
  bool repeated_ = false;
  json root_;
  // The open containers, outermost first. The pointers stay valid because only the innermost
  // container grows: an array can move its elements on push_back, but by then any child container
  // in it has been closed and popped.
  std::vector<json*> stack_;
  json* slot_ = nullptr;
};

}  // namespace

// The indent of -1 keeps the text on one line, and the replace handler writes U+FFFD for invalid
// UTF-8, where the default handler would throw.
std::string write_json(const nlohmann::json& value) {
  // nlohmann's object type is a std::map<std::string, ...>, whose order is
  // that of char_traits<char>::lt: unsigned byte order.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_record(const nlohmann::ordered_json& record) {
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

bool run_builder(std::string_view text, Builder& builder) {
  try {
    // The last argument makes the parser demand the end of the input after the value, so "1 2" is
    // refused.
    return nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    // Allocation failures or internal parser faults: no value.
    return false;
  }
}

}  // namespace

std::optional<nlohmann::json> read_json(std::string_view text, DuplicateKeys duplicates) {
  Builder builder(duplicates);
  if (!run_builder(text, builder)) return std::nullopt;
  return builder.take();
}

std::optional<LenientJson> read_json_lenient(std::span<const std::uint8_t> bytes) {
  Builder builder(DuplicateKeys::last_wins);
  if (!run_builder(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), builder)) {
    return std::nullopt;
  }
  const bool repeated = builder.repeated_keys();
  return LenientJson{builder.take(), repeated};
}

// The result points into the given object and is valid no longer than that member.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(name));
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> json_text(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = json_member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace util
