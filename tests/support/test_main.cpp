// The main of every test program. A test suite whose set-up fails fails each
// of its tests: Google Test itself only skips them, and a skip would pass
// CTest's run unnoticed.
#include <gtest/gtest.h>

namespace {

class SuiteSetUpFailures : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && suite->ad_hoc_test_result().Failed())
      ADD_FAILURE_AT(test.file(), test.line()) << "the set-up of " << test.test_suite_name() << " failed (see above)";
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailures);
  return RUN_ALL_TESTS();
}
