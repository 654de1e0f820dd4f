// The window's style sheet parses in a locale whose decimal sign is a comma
// (a German desktop), as in any other.
#include "platform/app.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Builds the German locale into a folder of its own (the machine may have
// none installed) and switches the process to it.
class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "locale-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef";
    ::setenv("LOCPATH", folder_.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    fs::remove_all(folder_);
  }
  fs::path folder_;
};

TEST_F(GermanLocale, TheBackgroundStyleSheetParsesWithADecimalPoint) {
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  ASSERT_EQ(std::string(printed), "0,5");  // the locale in force writes a comma

  struct Case {
    platform::Rgba colour;
    std::string css;
  };
  for (const Case& c : {Case{{10, 20, 30, 128}, "window { background-color: rgba(10,20,30,0.502); }"},
                        Case{{255, 255, 255, 255}, "window { background-color: rgba(255,255,255,1.000); }"},
                        Case{{0, 0, 0, 0}, "window { background-color: rgba(0,0,0,0.000); }"}}) {
    const std::string css = platform::window_background_css(c.colour);
    EXPECT_EQ(css, c.css);
    GtkCssProvider* provider = gtk_css_provider_new();
    GError* error = nullptr;
    EXPECT_TRUE(gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error)) << css;
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(provider);
  }
}

}  // namespace
