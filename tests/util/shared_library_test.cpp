#include "util/shared_library.hpp"

#include <gtest/gtest.h>

namespace {

using Cosine = double (*)(double);

TEST(SharedLibrary, ResolvesOnlyFromALoadedLibrary) {
  struct Case {
    const char* library;
    const char* function;
    bool found;
  };
  const Case cases[] = {
      {"libm.so.6", "cos", true},
      {"libm.so.6", "quelmar_no_such_function", false},
      // Not loaded: the name exists elsewhere in the process and must still not be found.
      {"libquelmar-missing.so.0", "cos", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.function);
    util::SharedLibrary library(c.library);
    Cosine cosine = reinterpret_cast<Cosine>(1);
    EXPECT_EQ(library.resolve(c.function, cosine), c.found);
    if (c.found) {
      EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    } else {
      EXPECT_EQ(cosine, nullptr);
    }
  }
}

}  // namespace
