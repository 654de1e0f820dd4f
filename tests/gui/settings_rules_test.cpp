// The settings dialog's rules tab in the real program against the stand-in's
// mail store: a new rule with a condition and a move action written as the
// whole list (the open editor counting as unsaved in the dialog's footer),
// and a forward the server refuses shown with the rule's name and the
// refused address.
#include "page_helpers.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

class SettingsRulesTest : public gui_test::SignedInAppTest {
 protected:
  // The mail view, then the dialog on the rules tab.
  static void open_rules() {
    store("", {{"generate", 1}});
    driver_->navigate("quelmar://localhost/mail");
    ASSERT_TRUE(gui_test::use_german(*driver_));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, gui_test::mail_view::rows, 20000));
    ASSERT_TRUE(gui_test::open_settings(*driver_, "rules"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-rules-add]:not([disabled])", 20000))
        << gui_test::text_of(*driver_, "[data-qm-settings]");
  }

  // Chooses an option of the select found by `selector` so that React sees it.
  static bool choose(const std::string& selector, const std::string& value) {
    return driver_->execute(R"JS(
      const [selector, value] = arguments;
      const field = document.querySelector(selector);
      if (!field || ![...field.options].some((o) => o.value === value)) return false;
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(field, value);
      field.dispatchEvent(new Event('change', {bubbles: true}));
      return true;
    )JS",
                            json::array({selector, value})) == true;
  }

  // A new rule named `name` for mail from `from`.
  static void start_rule(const std::string& name, const std::string& from) {
    ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-rules-add]"));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-rule-editor]"));
    ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-rule-name]", name));
    ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-rule-condition='0'] [data-qm-condition-value]", from));
  }

  // The bodies of the PUTs of the mail settings since log entry `from`.
  static std::vector<json> settings_puts_since(std::size_t from) {
    std::vector<json> found;
    const json log = server_->log();
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i]["method"] == "PUT" && log[i]["path"] == "/api/mail-settings")
        found.push_back(
            json::parse(test_support::base64_decode(log[i]["body_b64"].get<std::string>()), nullptr, false));
    return found;
  }
};

TEST_F(SettingsRulesTest, ANewRuleWithAMoveIsWrittenAsTheWholeList) {
  open_rules();
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-rules]").find("Keine Regeln"), std::string::npos);
  const std::size_t before = server_->log().size();
  start_rule("Chef", "chef@firma.de");
  ASSERT_TRUE(choose("[data-qm-rule-action='0'] [data-qm-action-folder]", "projekte"));
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-rule-action='0'] [data-qm-action-folder]").find("Posteingang"),
            std::string::npos);
  // The changed rule takes part in the dialog's footer until it is saved.
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-settings-save]"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-rule-save]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-rules] [data-qm-rule]", 20000))
      << gui_test::text_of(*driver_, "[data-qm-settings]");
  EXPECT_TRUE(driver_->wait_for("return !" + gui_test::exists_js("[data-qm-settings-save]"), 5000));

  const std::vector<json> puts = settings_puts_since(before);
  ASSERT_EQ(puts.size(), 1u);
  ASSERT_TRUE(puts[0].is_object());
  ASSERT_EQ(puts[0].size(), 1u) << puts[0].dump();
  const json& rules = puts[0]["rules"];
  ASSERT_EQ(rules.size(), 1u) << puts[0].dump();
  EXPECT_EQ(rules[0]["id"].get<std::string>().size(), 8u);
  EXPECT_EQ(rules[0]["name"], "Chef");
  EXPECT_EQ(rules[0]["enabled"], true);
  EXPECT_EQ(rules[0]["match"], "all");
  EXPECT_EQ(rules[0]["conditions"], json::parse(R"([{"field":"from","value":"chef@firma.de"}])"));
  EXPECT_EQ(rules[0]["actions"], json::parse(R"([{"type":"move","folder":"projekte"}])"));
  EXPECT_EQ(store("state")["settings"]["rules"], rules);
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-rules] [data-qm-rule]").find("Chef"), std::string::npos);
}

TEST_F(SettingsRulesTest, ARefusedForwardNamesTheRuleAndTheAddress) {
  open_rules();
  start_rule("Weiter", "kunde@firma.de");
  ASSERT_TRUE(choose("[data-qm-rule-action='0'] [data-qm-action-type]", "forward"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-rule-action='0'] [data-qm-action-to]"));
  ASSERT_TRUE(
      gui_test::type_into(*driver_, "[data-qm-rule-action='0'] [data-qm-action-to]", "chef@gesperrt.example.org"));
  const std::size_t before = server_->log().size();
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-rule-save]"));
  EXPECT_TRUE(gui_test::wait_for_text(
      *driver_, "[data-qm-rule-editor] [data-qm-rules-error]",
      "Regel „Weiter“: Die Weiterleitung nach außen an chef@gesperrt.example.org ist in Ihrer Firma gesperrt.", 20000))
      << gui_test::text_of(*driver_, "[data-qm-settings]");
  ASSERT_EQ(settings_puts_since(before).size(), 1u);
  // Nothing stored, and the editor stays open with what was typed.
  EXPECT_EQ(store("state")["settings"]["rules"], json::array());
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-rule-name]').value"), "Weiter");
}

}  // namespace
