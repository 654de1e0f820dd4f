// Every message the builder makes, read by Python's standard email package
// (an independent parser in its own process), gives the same headers, bodies
// and attachments.
#include <gtest/gtest.h>

#include "tests/support/command.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "round_trip.hpp"
#include "util/json.hpp"

namespace {

using nlohmann::json;

// A fresh folder under the temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp overwrites the six X in place, so it needs a writable buffer of our own. On failure
    // path_ stays empty, which the test checks before it uses the folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "quelmar-mime-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // The overload with an error code reports trouble without throwing, since an exception leaving
    // a destructor would end the program.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, perhaps while the other object still uses
  // it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using Outcome = test_support::CommandOutcome;

Outcome run(const std::string& command) { return test_support::run_command(command, 120); }

std::string quote(const std::string& text) { return test_support::shell_quote(text); }

// The command goes through a shell, so the paths and header names are quoted. A failed script or
// unreadable output becomes an object with only an "error" member, which cannot equal an expected
// description.
json describe_with_python(const std::filesystem::path& file, const std::vector<std::string>& extra_headers) {
  std::string command =
      "/usr/bin/python3 " + quote(QUELMAR_SOURCE_DIR "/tests/mime/describe_message.py") + " " + quote(file.string());
  for (const std::string& name : extra_headers) command += " " + quote(name);
  const Outcome outcome = run(command);
  if (outcome.status != 0) return json{{"error", "python exit " + std::to_string(outcome.status)}};
  const auto parsed = util::read_json(outcome.out);
  return parsed ? *parsed : json{{"error", "no json"}};
}

TEST(PythonRoundTrip, EveryBuiltMessageReadsBackTheSame) {
  const TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // The case with NULs in its headers runs here too, although the GMime test leaves it out.
  for (const mime_test::RoundTripCase& c : mime_test::round_trip_cases()) {
    SCOPED_TRACE(c.name);
    const auto built = mime_test::build(c);
    ASSERT_TRUE(built.ok()) << built.failure();
    EXPECT_LE(mime_test::longest_line(built.value()), 998u);
    // The case name becomes the file name, so it must be usable as one.
    const std::filesystem::path file = folder.path() / (c.name + ".eml");
    {
      // The inner block closes the stream, and so writes out what is still buffered, before Python
      // opens the file.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(built.value().data()),
                static_cast<std::streamsize>(built.value().size()));
      ASSERT_TRUE(out.good());
    }
    const json found = mime_test::normalized(describe_with_python(file, c.extra_headers));
    const json expected = mime_test::normalized(mime_test::expected_description(c));
    EXPECT_EQ(found, expected) << "found:\n"
                               << found.dump(1).substr(0, 6000) << "\nexpected:\n"
                               << expected.dump(1).substr(0, 6000);
  }
}

}  // namespace
