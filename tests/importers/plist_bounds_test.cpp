// Property lists that would exhaust the stack or the memory when read as
// they are: nested arrays and dictionaries, binary lists whose objects refer
// to one shared list level after level, cycles and references outside the
// file. Each is refused; lists within the bounds read as before.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "importers/apple.hpp"
#include "importers/plist_bounds.hpp"

namespace {

using nlohmann::json;

// A binary list of objects given as their bytes (references two bytes
// wide), offsets four bytes wide, the root last unless named.
std::string binary_list(const std::vector<std::string>& objects, std::uint64_t root = UINT64_MAX,
                        std::uint64_t claimed_count = 0) {
  std::string out = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += object;
  }
  const std::uint64_t table = out.size();
  for (std::uint32_t offset : offsets) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((offset >> shift) & 0xFF));
  }
  auto number = [&out](std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  out += std::string(6, '\0');
  out.push_back(4);  // offset width
  out.push_back(2);  // reference width
  number(claimed_count != 0 ? claimed_count : objects.size());
  number(root == UINT64_MAX ? objects.size() - 1 : root);
  number(table);
  return out;
}

std::string ref(std::uint32_t index) { return {static_cast<char>(index >> 8), static_cast<char>(index & 0xFF)}; }

// An array marker with its count (an integer object after it past 14).
std::string array_of(const std::vector<std::uint32_t>& elements) {
  std::string out;
  if (elements.size() < 15) {
    out.push_back(static_cast<char>(0xA0 | elements.size()));
  } else {
    out += "\xAF\x11";
    out += ref(static_cast<std::uint32_t>(elements.size()));
  }
  for (std::uint32_t element : elements) out += ref(element);
  return out;
}

// Object 0 is the text "x"; each further object is an array holding the
// one before it `width` times.
std::string shared_levels(int levels, int width) {
  std::vector<std::string> objects{"\x51x"};
  for (int level = 1; level <= levels; ++level) {
    objects.push_back(array_of(std::vector<std::uint32_t>(width, level - 1)));
  }
  return binary_list(objects);
}

std::string xml_nested(int depth) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    "\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
  out.reserve(out.size() + depth * 15 + 20);
  for (int i = 0; i < depth; ++i) out += "<array>";
  for (int i = 0; i < depth; ++i) out += "</array>";
  return out + "</plist>\n";
}

// A rule list: one valid rule beside a branch nested `depth` levels.
std::string xml_rules_beside(int depth) {
  std::string branch;
  for (int i = 0; i < depth; ++i) branch += "<array>";
  for (int i = 0; i < depth; ++i) branch += "</array>";
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
         "<dict><key>Active</key><true/><key>MarkRead</key><true/><key>Criteria</key><array><dict>"
         "<key>Header</key><string>From</string><key>Expression</key><string>a</string></dict></array></dict>" +
         branch + "</array></plist>";
}

TEST(PlistBoundsTest, NestingIsRefusedPastTheLimitInBothEncodings) {
  // The root is level one, the rule list holds the branch at level two.
  EXPECT_EQ(importers::apple_rules(importers::read_plist(xml_rules_beside(63)).value()).size(), 1u);
  EXPECT_FALSE(importers::read_plist(xml_rules_beside(64)).has_value());

  struct Case {
    int depth;
    bool read;
  };
  for (const Case& c : {Case{64, true}, Case{65, false}, Case{99'000, false}, Case{200'000, false}}) {
    SCOPED_TRACE(c.depth);
    // 200,000 levels hold more tags than the values allowed; 99,000 are read
    // by the library and measured.
    EXPECT_EQ(importers::read_plist(xml_nested(c.depth)).has_value(), c.read);
    std::vector<std::string> objects{"\xA0"};
    for (int level = 1; level < c.depth; ++level) objects.push_back(array_of({static_cast<std::uint32_t>(level - 1)}));
    if (objects.size() <= 0xFFFF) {
      EXPECT_EQ(importers::read_plist(binary_list(objects)).has_value(), c.read);
    }
  }
}

// A worker thread's stack is far smaller than the main thread's: a tree
// nested 99,000 levels, within the tag bound, is measured and freed there
// without recursion.
TEST(PlistBoundsTest, DeepTreesAreFreedOnASmallStack) {
  struct Job {
    std::string bytes;
    bool read = true;
  } job{xml_nested(99'000)};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* given) -> void* {
                  auto* running = static_cast<Job*>(given);
                  running->read = importers::read_plist(running->bytes).has_value();
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_FALSE(job.read);
}

TEST(PlistBoundsTest, SharedReferencesCountAsOftenAsTheyOccur) {
  // Twenty levels of two references each: a few hundred bytes, a million
  // texts.
  const std::string doubling = shared_levels(20, 2);
  EXPECT_LT(doubling.size(), 300u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(importers::read_plist(doubling).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // Wide rather than deep: 50 references to 50 references to 50 texts.
  EXPECT_FALSE(importers::read_plist(shared_levels(3, 50)).has_value());
  EXPECT_TRUE(importers::read_plist(shared_levels(3, 40)).has_value());
  // Within the bounds a shared value reads as a copy at every place.
  const std::optional<json> small = importers::read_plist(shared_levels(3, 2));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small, json::parse(R"([[["x","x"],["x","x"]],[["x","x"],["x","x"]]])"));
  // Strings count by their bytes once expanded: 1 MiB read 64 times.
  std::string big = "\x5F\x12";
  big += std::string("\x00\x10\x00\x00", 4) + std::string(1u << 20, 'a');
  EXPECT_FALSE(importers::read_plist(binary_list({big, array_of(std::vector<std::uint32_t>(32, 0)), array_of({1, 1})}))
                   .has_value());
  EXPECT_TRUE(importers::read_plist(binary_list({big, array_of({0, 0})})).has_value());
}

TEST(PlistBoundsTest, BrokenStructureIsRefusedBeforeTheLibrary) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string text = "\x51x";
  std::string truncated_trailer = binary_list({text});
  truncated_trailer.resize(truncated_trailer.size() - 1);
  const Case cases[] = {
      {"cycle", binary_list({array_of({1}), array_of({0})}, 0)},
      {"self", binary_list({array_of({0})})},
      {"reference past the objects", binary_list({text, array_of({0, 7})})},
      {"root past the objects", binary_list({text}, 3)},
      {"more objects than the table holds", binary_list({text}, 0, 1000)},
      {"elements past the table", binary_list({std::string("\xA5") + ref(0)})},
      {"count without an integer", binary_list({"\xAF\x51"})},
      {"trailer cut", truncated_trailer},
      {"magic only", "bplist00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(importers::binary_plist_within_bounds(c.bytes));
    EXPECT_FALSE(importers::read_plist(c.bytes).has_value());
  }
  EXPECT_TRUE(importers::binary_plist_within_bounds(binary_list({text, array_of({0, 0})})));
}

TEST(PlistBoundsTest, XmlWithMoreTagsThanValuesAllowIsNotRead) {
  importers::PlistBounds bounds;
  bounds.max_values = 10;
  std::string flat = "<plist><array>";
  for (int i = 0; i < 10; ++i) flat += "<true/>";
  EXPECT_TRUE(importers::xml_plist_within_bounds(flat + "</array></plist>", bounds));
  for (int i = 0; i < 30; ++i) flat += "<true/>";
  EXPECT_FALSE(importers::xml_plist_within_bounds(flat + "</array></plist>", bounds));
}

}  // namespace
