// Test support: a fresh temporary folder per test and an offline store in it,
// as a googletest base fixture. Header-only, so only tests that already link
// the offline module pull it in.
#pragma once

#include "offline/store.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace test_support {

// A new empty folder /tmp/<stem>-XXXXXX; empty path (and a test failure) when
// it cannot be made.
inline std::filesystem::path make_temp_dir(const std::string& stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern;
    return {};
  }
  return pattern;
}

// Before each test dir_ is a fresh folder and store_ a new store
// dir_/offline.db; both are dropped after the test.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("quelmar-test");
    ASSERT_FALSE(dir_.empty());
    auto opened = offline::open_store((dir_ / "offline.db").string(), std::nullopt);
    ASSERT_TRUE(opened.ok()) << opened.failure();
    store_ = opened.value();
  }
  void TearDown() override {
    store_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::shared_ptr<offline::OfflineStore> store_;
};

}  // namespace test_support
