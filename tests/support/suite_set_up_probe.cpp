// A test program whose one suite fails in its set-up, run by the test
// test_main.failed_suite_set_up: its test must fail, not be skipped.
#include <gtest/gtest.h>

namespace {

class BrokenSetUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FAIL() << "the peer did not start"; }
};

TEST_F(BrokenSetUp, WouldPass) { SUCCEED(); }

}  // namespace
