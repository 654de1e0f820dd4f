// The contacts view in the real program against the stand-in's address book:
// a picked vCard file is imported (and a second time found already present),
// the export lands in the user's download folder and reads back, a .vcf
// opened from the command line is imported, a server that pages its query
// answers is read to the end, a server that refuses member patches gets the
// whole members map, duplicates are merged in one call, and the editor
// refuses what it cannot save and keeps what it does not show.
#include "page_helpers.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* file_input = "[data-qm-contacts-file]";
constexpr const char* toast = "[data-qm-toast]";

// The id goes into a single-quoted attribute selector as it stands, so it must not contain a
// single quote itself.
std::string row(const std::string& id) { return "[data-qm-contact-row='" + id + "']"; }

// Must name the same folder as the XDG_DOWNLOAD_DIR line written in SetUpTestSuite. If the two
// drift apart, the export test waits for a file that lands elsewhere.
fs::path downloads_folder() { return fs::path(std::getenv("HOME")) / "Downloads"; }

// The second card packs in the harder cases: an escaped comma in FN, an "item1." group prefix, a
// TYPE other than INTERNET and an address in mixed case. Its N line gives "Kai Lenz" while FN adds
// ", Dr."; the import test looks the card up under the shorter name.
const char* const two_people =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bea Kurz\r\nN:Kurz;Bea;;;\r\nEMAIL;TYPE=INTERNET:bea@example.org\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Kai Lenz\\, Dr.\r\nN:Lenz;Kai;;;\r\nitem1.EMAIL;TYPE=WORK:KAI@Example.org\r\n"
    "TEL:+49 30 1234\r\nEND:VCARD\r\n";

class ContactsTest : public gui_test::SignedInAppTest {
 protected:
  // The folder settings are written before the base class setup runs, so whatever that setup
  // starts already finds them in place.
  static void SetUpTestSuite() {
    // The user's download folder as the desktop names it.
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    fs::create_directories(config);
    // "$HOME" is written literally, for the reader of the file to expand. The stream is a
    // temporary, so the file is flushed and closed at the end of this statement, before the base
    // setup begins.
    std::ofstream(config / "user-dirs.dirs", std::ios::trunc) << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    fs::create_directories(downloads_folder());
    SignedInAppTest::SetUpTestSuite();
  }

  // A fresh address book with `cards`, and the view opened on it in German.
  void open_with(const json& cards) {
    // The cards are stored before the page is opened, so the view's first load already sees them.
    // An ASSERT that fails in this helper ends the helper and not the test, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    store("", {{"contacts", {{"cards", cards}}}});
    driver_->navigate("quelmar://localhost/contacts");
    ASSERT_TRUE(gui_test::use_german(*driver_));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-new-contact]:not([disabled])", 20000));
  }

  // Picks a file named `name` with `content` on the import's file input.
  static void pick(const std::string& name, const std::string& content) {
    // A script cannot give a file input a path, so a DataTransfer builds the file list in memory.
    // Assigning input.files fires no event, hence the change event sent by hand. Nothing here
    // waits for the import; callers wait for the toast.
    driver_->execute(R"JS(
      const [selector, name, content] = arguments;
      const files = new DataTransfer();
      files.items.add(new File([content], name, {type: 'text/vcard'}));
      const input = document.querySelector(selector);
      input.files = files.files;
      input.dispatchEvent(new Event('change', {bubbles: true}));
    )JS",
                     json::array({file_input, name, content}));
  }

  // Waits up to 20 seconds, which also makes it the point where a test knows that the action it
  // started has finished. Stored cards are read after it.
  static bool toast_says(const std::string& text) { return gui_test::wait_for_text(*driver_, toast, text, 20000); }

  // The result is an object keyed by card id, unlike the array that open_with takes. It is a fresh
  // copy, so a test has to call this again after a change.
  static json cards() { return store("state")["contacts"]["cards"]; }

  // Take `from` from the log's size just before the action under test, so that earlier calls are
  // left out. In a logged call, element 0 is the method name and element 1 its arguments; the
  // result keeps the log's order.
  static std::vector<json> sets_since(std::size_t from) {
    std::vector<json> found;
    for (const json& call : gui_test::jmap_calls_since(*server_, from))
      if (call[0] == "ContactCard/set") found.push_back(call[1]);
    return found;
  }
};

TEST_F(ContactsTest, APickedFileIsImportedAndASecondTimeFoundAlreadyPresent) {
  ASSERT_NO_FATAL_FAILURE(open_with(json::array()));
  pick("Leute.vcf", two_people);
  ASSERT_TRUE(toast_says("Kontakte importiert: 2, schon vorhanden: 0.")) << gui_test::text_of(*driver_, toast);
  // The input is cleared, so the same file can be picked again.
  EXPECT_EQ(driver_->execute("return document.querySelector(arguments[0]).value", json::array({file_input})), "");
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-contact-row]').length === 2", 10000));

  const json stored = cards();
  ASSERT_EQ(stored.size(), 2u) << stored.dump();
  bool kai = false;
  for (const auto& [id, card] : stored.items()) {
    // The imported cards' ids are not known beforehand, so the card is found by name. A missing
    // path yields the default "" and the card is skipped.
    if (card.value("/name/full"_json_pointer, "") != "Kai Lenz") continue;
    kai = true;
    EXPECT_EQ(card.value("/emails/e1/address"_json_pointer, ""), "kai@example.org");
    EXPECT_EQ(card.value("/phones/p1/number"_json_pointer, ""), "+49 30 1234");
    EXPECT_EQ(card.value("addressBookIds", json()), json({{"ab1", true}}));
  }
  // Without this flag the test would pass even if no card matched and the checks in the loop never
  // ran.
  EXPECT_TRUE(kai) << stored.dump();

  pick("Leute.vcf", two_people);
  ASSERT_TRUE(toast_says("Kontakte importiert: 0, schon vorhanden: 2.")) << gui_test::text_of(*driver_, toast);
  EXPECT_EQ(cards().size(), 2u);
}

TEST_F(ContactsTest, TheExportLandsInTheDownloadFolderAndReadsBack) {
  // The book holds one contact and one group. The expected text further down has a single card, so
  // the group must stay out of the export.
  ASSERT_NO_FATAL_FAILURE(open_with(json::array(
      {{{"id", "c1"}, {"name", {{"full", "Kai Lenz, Dr."}}}, {"emails", {{"e1", {{"address", "Kai@Example.org"}}}}}},
       {{"id", "g1"}, {"kind", "group"}, {"name", {{"full", "Team"}}}, {"members", json::object()}}})));
  const fs::path file = downloads_folder() / "Kontakte.vcf";
  // Clears a leftover from an earlier run, which would otherwise satisfy the wait below at once.
  // It does nothing if the file is absent.
  fs::remove(file);
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-contacts-export]"));
  ASSERT_TRUE(
      gui_test::poll_until([&] { return fs::exists(file) && fs::file_size(file) > 0; }, std::chrono::seconds(20)));
  // A size above zero shows that writing has begun, not that it has ended; the pause gives the
  // rest time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Kai Lenz\\, "
            "Dr.\r\nN:;;;;\r\nEMAIL;TYPE=INTERNET:kai@example.org\r\nEND:VCARD\r\n");
  fs::remove(file);

  // The file reads back: importing it finds the contact already present.
  pick("Kontakte.vcf", text.str());
  EXPECT_TRUE(toast_says("Kontakte importiert: 0, schon vorhanden: 1.")) << gui_test::text_of(*driver_, toast);
}

TEST_F(ContactsTest, AVcardFileOpenedFromTheCommandLineIsImported) {
  ASSERT_NO_FATAL_FAILURE(open_with(json::array()));
  // Leaves the contacts view first, so that the later check for /contacts proves that opening the
  // file switched the view.
  gui_test::route_to(*driver_, "/mail");
  // The process id keeps test runs going on at the same time from sharing a file.
  const fs::path path = fs::temp_directory_path() / ("quelmar-contacts-" + std::to_string(::getpid()) + ".vcf");
  std::ofstream(path, std::ios::binary) << two_people;
  const std::optional<int> ended = gui_test::run_second_start({path.string()});
  // Removed before the assertion, so a failed start leaves no file behind. It also means the test
  // passes only if the content was read by the time the second start ended.
  fs::remove(path);
  ASSERT_TRUE(ended.has_value() && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
  EXPECT_TRUE(driver_->wait_for("return location.pathname === '/contacts'", 20000));
  ASSERT_TRUE(toast_says("Kontakte importiert: 2, schon vorhanden: 0.")) << gui_test::text_of(*driver_, toast);
  EXPECT_EQ(cards().size(), 2u);
}

TEST_F(ContactsTest, AServerThatCapsItsQueryAnswersIsReadPageByPage) {
  json many = json::array();
  for (int i = 1; i <= 5; ++i)
    many.push_back({{"id", "c" + std::to_string(i)}, {"name", {{"full", "Person " + std::to_string(i)}}}});
  store("", {{"contacts", {{"cards", many}}}});
  // With five cards and two ids per answer, the book takes three queries: cards 1-2, 3-4 and 5.
  store("switch", {{"contacts", {{"queryLimit", 2}}}});
  // The language is set (which reloads the page) before the view is first
  // shown, so the log holds the one load of the book.
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::use_german(*driver_));
  const std::size_t from = server_->log().size();
  gui_test::route_to(*driver_, "/contacts");
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-contact-row]').length === 5", 20000))
      << gui_test::text_of(*driver_, "[data-qm-contacts-list]");
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-contacts-count]"), "5 Kontakte");
  std::vector<int> positions;
  // Queries without a "position" are passed over, so the list holds the follow-up pages: 2 after
  // the first answer, 4 after the second.
  for (const json& call : gui_test::jmap_calls_since(*server_, from))
    if (call[0] == "ContactCard/query" && call[1].contains("position")) positions.push_back(call[1]["position"]);
  EXPECT_EQ(positions, std::vector<int>({2, 4}));
  // The server is shared by the tests of this suite, so the switch is set back here rather than
  // left on for the next one.
  store("switch", {{"contacts", {{"queryLimit", 0}}}});
}

TEST_F(ContactsTest, ARefusedMemberPatchIsFollowedByTheWholeMembersMap) {
  // Group members are keyed by a contact's uid, not by its card id: "u2" stands for card c2. The
  // uid "urn:x/1" has a slash on purpose, to test the escaping in the patch path.
  ASSERT_NO_FATAL_FAILURE(open_with(json::array(
      {{{"id", "c1"},
        {"uid", "urn:x/1"},
        {"name", {{"full", "Bea Kurz"}}},
        {"emails", {{"e1", {{"address", "bea@example.org"}}}}}},
       {{"id", "c2"},
        {"uid", "u2"},
        {"name", {{"full", "Kai Lenz"}}},
        {"emails", {{"e1", {{"address", "kai@example.org"}}}}}},
       {{"id", "g1"}, {"uid", "g"}, {"kind", "group"}, {"name", {{"full", "Team"}}}, {"members", {{"u2", true}}}}})));
  store("switch", {{"contacts", {{"refuseMemberPatch", true}}}});
  ASSERT_TRUE(gui_test::click(*driver_, row("g1")));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-group-pane='g1'] [data-qm-member='u2']"));
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(gui_test::type_into(*driver_, "[data-qm-member-search]", "bea"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-member-candidate='c1']"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-member-candidate='c1']"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-member='urn:x/1']", 15000));

  const std::vector<json> sets = sets_since(from);
  ASSERT_EQ(sets.size(), 2u);
  // In a JSON pointer "/" is written "~1", so "urn:x/1" becomes "urn:x~11": the final 1 belongs to
  // the uid. Unescaped, the path would point one level deeper.
  EXPECT_EQ(sets[0], json({{"update", {{"g1", {{"members/urn:x~11", true}}}}}}));
  // The second attempt replaces the whole map, so it has to carry the existing member u2 as well;
  // sending the new one alone would drop u2.
  EXPECT_EQ(sets[1], json({{"update", {{"g1", {{"members", {{"u2", true}, {"urn:x/1", true}}}}}}}}));
  EXPECT_EQ(cards()["g1"]["members"], json({{"u2", true}, {"urn:x/1", true}}));
  // "E-Mail an Gruppe" writes to both members' first addresses.
  EXPECT_TRUE(gui_test::present(*driver_, "[data-qm-group-mail]:not([disabled])"));
  store("switch", {{"contacts", {{"refuseMemberPatch", false}}}});
}

TEST_F(ContactsTest, DuplicatesAreMergedInOneCallKeepingWhatTheFormDoesNotShow) {
  // c1 and c2 share an address that differs only in case, while c3 shares none. That makes exactly
  // one group of duplicates, so merge button 0 exists and button 1 does not.
  ASSERT_NO_FATAL_FAILURE(open_with(json::array(
      {{{"id", "c1"},
        {"name", {{"full", "Bea Kurz"}}},
        {"emails", {{"e1", {{"address", "bea@example.org"}}}}},
        {"addresses", {{"a1", {{"full", "Weg 1, Berlin"}}}, {"a2", {{"full", "Ferienhaus, Binz"}}}}},
        {"anniversaries", {{"w1", {{"kind", "wedding"}, {"date", "2010-06-05"}}}}}},
       {{"id", "c2"},
        {"name", {{"full", "B. Kurz"}}},
        {"emails", {{"e1", {{"address", "BEA@example.org"}}}, {"e2", {{"address", "bea@privat.example"}}}}},
        {"phones", {{"p1", {{"number", "+49 1"}}}}},
        {"notes", {{"n1", {{"note", "Kennt Kai"}}}}}},
       {{"id", "c3"}, {"name", {{"full", "Kai Lenz"}}}, {"emails", {{"e1", {{"address", "kai@example.org"}}}}}}})));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-contacts-duplicates]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-duplicates-dialog] [data-qm-merge='0']"));
  EXPECT_FALSE(gui_test::present(*driver_, "[data-qm-merge='1']"));
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-merge='0']"));
  ASSERT_TRUE(toast_says("Kontakte zusammengeführt.")) << gui_test::text_of(*driver_, toast);

  const std::vector<json> sets = sets_since(from);
  // The change to c1 and the removal of c2 must travel in the same call.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]["destroy"], json::array({"c2"}));
  const json stored = cards();
  EXPECT_FALSE(stored.contains("c2"));
  const json& merged = stored["c1"];
  // The first address had just a "full" text and comes back as a component of kind "name". The
  // second one, a2, must come through unchanged.
  EXPECT_EQ(merged["addresses"]["a1"]["components"], json::array({{{"kind", "name"}, {"value", "Weg 1, Berlin"}}}));
  EXPECT_EQ(merged["addresses"]["a2"], json({{"full", "Ferienhaus, Binz"}}));
  EXPECT_EQ(merged["anniversaries"], json({{"w1", {{"kind", "wedding"}, {"date", "2010-06-05"}}}}));
  EXPECT_EQ(merged["notes"], json({{"n1", {{"note", "Kennt Kai"}}}}));
  std::vector<std::string> addresses;
  for (const auto& [key, entry] : merged["emails"].items()) addresses.push_back(entry["address"]);
  EXPECT_EQ(addresses, std::vector<std::string>({"bea@example.org", "bea@privat.example"}));
  EXPECT_EQ(merged["phones"].size(), 1u);
  EXPECT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-contact-row]').length === 2", 10000));
}

TEST_F(ContactsTest, TheEditorRefusesThenSavesAndKeepsWhatItDoesNotShow) {
  ASSERT_NO_FATAL_FAILURE(
      open_with(json::array({{{"id", "c1"},
                              {"name", {{"full", "Bea Kurz"}}},
                              {"emails", {{"e1", {{"address", "bea@example.org"}, {"label", "Büro"}}}}},
                              {"addresses",
                               {{"a1", {{"components", json::array({{{"kind", "locality"}, {"value", "Berlin"}}})}}},
                                {"a2", {{"full", "Binz"}}}}},
                              {"anniversaries", {{"w1", {{"kind", "wedding"}, {"date", "2010-06-05"}}}}}}})));
  const std::string editor = "[data-qm-contact-editor]";
  const std::string error = editor + " [data-qm-editor-error]";
  gui_test::route_to(*driver_, "/contacts?neu=1");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, editor));
  // The "neu" parameter is taken out of the address once it has opened the editor.
  EXPECT_TRUE(driver_->wait_for("return location.search === ''"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-contact-save]"));
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, error, "Bitte Name oder E-Mail-Adresse angeben."));
  // "kai@example" has an @ but no dot in its domain, so it gets past the empty-form check and must
  // fail the address check, which quotes it back.
  ASSERT_TRUE(gui_test::type_into(*driver_, editor + " [data-qm-field='email']", "kai@example"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-contact-save]"));
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, error, "Ungültige Adresse: kai@example"));
  ASSERT_TRUE(gui_test::type_into(*driver_, editor + " [data-qm-field='email']", "kai@example.org"));
  ASSERT_TRUE(gui_test::type_into(*driver_, editor + " [data-qm-field='given']", "Kai"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-contact-save]"));
  ASSERT_TRUE(toast_says("Kontakt angelegt"));
  EXPECT_FALSE(gui_test::present(*driver_, editor));
  // The card from the setup plus the new one: neither of the two refused attempts may have stored
  // anything.
  EXPECT_EQ(cards().size(), 2u);

  ASSERT_TRUE(gui_test::click(*driver_, row("c1")));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-card-pane='c1'] [data-qm-card-edit]"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, editor + " [data-qm-field='organization']"));
  ASSERT_TRUE(gui_test::type_into(*driver_, editor + " [data-qm-field='organization']", "Firma"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-contact-save]"));
  ASSERT_TRUE(toast_says("Kontakt gespeichert"));
  const json bea = cards()["c1"];
  // c1 had no organization, so the typed one is expected under a new key, "o1".
  EXPECT_EQ(bea["organizations"], json({{"o1", {{"name", "Firma"}}}}));
  EXPECT_EQ(bea["addresses"]["a2"], json({{"full", "Binz"}}));
  EXPECT_EQ(bea["anniversaries"], json({{"w1", {{"kind", "wedding"}, {"date", "2010-06-05"}}}}));
  // The label "Büro" must survive although the edit touched the organization alone.
  EXPECT_EQ(bea["emails"], json({{"e1", {{"address", "bea@example.org"}, {"label", "Büro"}}}}));
}

}  // namespace
