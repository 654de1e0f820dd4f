#pragma once
// Suites whose program gets an own S/MIME identity as a user gives it one: a
// PKI made with the openssl tool in a temporary folder, an identity of it
// exported as a PKCS#12 file and imported through the page's command.
#include "page_helpers.hpp"
#include "tests/support/command.hpp"
#include "tests/support/pki.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace gui_test {

// One stand-in and one run of the program (StandInAppTest) beside the PKI
// folder. A suite calls make_pki() and export_identity() in its
// SetUpTestSuite (under ASSERT_NO_FATAL_FAILURE) before start_program().
class OwnIdentityAppTest : public StandInAppTest {
 protected:
  // The password of every exported identity.
  static constexpr const char* identity_password = "geheim";

  // The PKI of tests/secure/smime/<script> (with the variable settings
  // `environment`) in a new folder /tmp/<stem>-XXXXXX.
  static void make_pki(const std::string& stem, const std::string& script, const std::string& environment = "") {
    dir_ = new std::filesystem::path(test_support::make_test_pki(stem, script, environment));
    ASSERT_FALSE(::testing::Test::HasFailure());
  }

  // `openssl <arguments>` run in the PKI's folder.
  static void openssl(const std::string& arguments) {
    const test_support::CommandOutcome done = test_support::run_command(
        "sh -c " + test_support::shell_quote("cd " + dir_->string() + " && openssl " + arguments) + " 2>&1");
    ASSERT_EQ(done.status, 0) << arguments << ": " << done.out;
  }

  // <name>.p12 from <name>.key and <name>.pem with the certificates of the
  // file `chain`, under identity_password.
  static void export_identity(const std::string& name, const std::string& chain) {
    openssl("pkcs12 -export -inkey " + name + ".key -in " + name + ".pem -certfile " + chain +
            " -passout pass:" + identity_password + " -out " + name + ".p12");
  }

  // The reply of the page's import of <name>.p12 with `password`.
  static nlohmann::json import_identity(const std::string& name, const std::string& password = identity_password) {
    const std::string p12 = util::encode_base64(test_support::read_file_bytes(*dir_ / (name + ".p12")));
    return command("certs/import", {{"p12", p12}, {"password", password}});
  }

  static void TearDownTestSuite() {
    StandInAppTest::TearDownTestSuite();
    program_ended();
    if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }

  static inline std::filesystem::path* dir_ = nullptr;
};

}  // namespace gui_test
