// The company's views in the real program against the stand-in: the archive
// searched page by page, an archived mail opened and saved as an .eml file
// under the name its Content-Disposition gives, a late answer for one mail
// never shown under another; an upload link made in the secure files view;
// each administration switch sending its one policy member; a PST file
// imported in tiny slices arriving byte for byte; an export's part opened in
// the desktop's browser only from an https address; the mail view's entry
// for a big file opening a new mail at its big-file path.
#include "page_helpers.hpp"
#include "webdriver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the company's pages through WebDriver and checks each result in two places: what the page
// shows, and what the server logged or the download folder received. A test first seeds the server
// with store("", ...), then opens a view, acts on it by its visible German text and reads the
// requests back with logged(). Seeding has to come first because the views load their data on
// opening; store("switch", ...) changes the server's behaviour while a page stays open. Driver,
// server and download folder are shared by the tests, so each saved file has a name that no other
// test uses.
fs::path downloads_folder() { return fs::path(std::getenv("HOME")) / "Downloads"; }

// The user's download folder as the desktop names it.
void write_user_dirs() {
  // XDG_CONFIG_HOME has to be set in the environment, as HOME has to be for downloads_folder(): a
  // path is built straight from the result of getenv, which must not be null.
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(config);
  // $HOME goes into the file literally; whoever reads user-dirs.dirs expands it, so the entry and
  // downloads_folder() agree only while both see the same HOME. The stream is a temporary and
  // closes at the end of the statement, so the file is complete before the next line runs.
  std::ofstream(config / "user-dirs.dirs", std::ios::trunc) << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  fs::create_directories(downloads_folder());
}

// Reads in binary so that the CRLF line ends of a mail survive the comparison. A file that cannot
// be opened gives an empty string, which makes the caller's EXPECT_EQ fail instead of throwing.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The helpers are static like the driver_ and server_ they use, so the lambdas in the tests can
// call logged() and click_text() without capturing anything.
class CompanyTest : public gui_test::SignedInAppTest {
 protected:
  // The browser and the download folder are prepared ahead of the base class's set-up, so that a
  // program started there already finds both.
  static void SetUpTestSuite() {
    gui_test::install_fake_browser();
    write_user_dirs();
    SignedInAppTest::SetUpTestSuite();
  }

  // Opens `path` in German.
  static void open(const std::string& path) {
    // The path must begin with a slash, since it is appended directly to the host. A failed ASSERT
    // leaves only this helper, not the test, which is why callers wrap open() in
    // ASSERT_NO_FATAL_FAILURE.
    driver_->navigate("quelmar://localhost" + path);
    ASSERT_TRUE(gui_test::use_german(*driver_));
  }

  // Clicks the enabled button (or radio, switch) within `within` whose text is `text`.
  static bool click_text(const std::string& within, const std::string& text, int timeout_ms = 10000) {
    // Finding and clicking happen in one script, so the page cannot redraw the button in between.
    // The trimmed text must match as a whole: "Teil 2" does not hit "Teil 20". json(...).dump()
    // turns both strings into quoted script literals, umlauts and quotes included. `within` has to
    // be a single selector, because in a list such as "a, b" only the last one would get " button"
    // appended. Returns false when no such button turns up in time.
    return driver_->wait_for("const b = [...document.querySelectorAll(" + json(within + " button").dump() +
                                 ")].find((b) => b.textContent.trim() === " + json(text).dump() +
                                 " && !b.disabled); if (b) b.click(); return !!b;",
                             timeout_ms);
  }

  static int count(const std::string& selector) {
    // Takes a snapshot without waiting, so it is only meaningful once another wait has shown that
    // the page has settled. The selector travels as a script argument and needs no quoting.
    return driver_->execute("return document.querySelectorAll(arguments[0]).length", json::array({selector}))
        .get<int>();
  }

  // The data of every logged company request `op`, in order.
  static std::vector<json> logged(const std::string& op) {
    std::vector<json> found;
    // The state is kept in a named variable because the loop below walks a reference into it;
    // looping over store("state")["company"]["log"] directly would leave that reference pointing
    // into a destroyed temporary.
    const json state = store("state");
    for (const json& entry : state["company"]["log"])
      if (entry["op"] == op) found.push_back(entry["data"]);
    return found;
  }

  // Builds one archive entry whose id is "a" plus the number, which is also the value of the row's
  // data-qm-archive-row mark. Tests add or overwrite members such as content, eml or disposition
  // afterwards.
  static json archived(int n, const std::string& subject) {
    char sent[32];
    // The remainder keeps the day between 1 and 28, so every number gives a valid January date: 27
    // gives day 28, 28 starts again at day 1, and 60 gives day 5. The text has 20 characters and
    // fits the buffer with its terminator.
    std::snprintf(sent, sizeof sent, "2026-01-%02dT09:00:00Z", 1 + n % 28);
    return {{"id", "a" + std::to_string(n)},
            {"subject", subject},
            {"from_address", "absender" + std::to_string(n) + "@example.org"},
            {"sent_at", sent},
            {"mailbox", "anna@example.org"},
            {"text_extraction_status", "done"},
            {"text", "Text " + subject}};
  }
};

// Seeds 62 mails: 60 plain ones, the contract a61 and the still unprocessed a62. With 50 hits to a
// page, 12 are left for the second one. Only the contract has "Vertrag" in its subject, so the
// later search can have just one hit.
TEST_F(CompanyTest, TheArchiveIsSearchedPageByPageAndAMailIsSavedUnderItsUtf8Name) {
  json mails = json::array();
  for (int n = 1; n <= 60; ++n) mails.push_back(archived(n, "Nachricht " + std::to_string(n)));
  json contract = archived(61, "Vertrag Müller");
  // Carries both forms of the name. The extended filename* form takes precedence over the plain
  // one, and its percent codes are UTF-8 bytes: %C3%BC is ü and %E2%82%AC is €. The saved file is
  // therefore expected as "Vertrag Müller €.eml", not "Vertrag.eml".
  contract["disposition"] =
      "attachment; filename=\"Vertrag.eml\"; filename*=UTF-8''Vertrag%20M%C3%BCller%20%E2%82%AC.eml";
  contract["eml"] = "Subject: Vertrag\r\nFrom: a@example.org\r\n\r\nVertragstext\r\n";
  contract["content"] = {{"headers", {{"subject", "Vertrag Müller"}}},
                         {"safeHtml", "<p>Vertragstext im Archiv</p>"},
                         {"text", "Vertragstext"},
                         {"attachments", json::array()}};
  // An entry whose text has not been extracted yet, with neither subject nor sender; its row has
  // to say "Wird verarbeitet" further down.
  json pending = archived(62, "");
  pending["from_address"] = "";
  pending["text_extraction_status"] = "pending";
  mails.push_back(contract);
  mails.push_back(pending);
  // The truncated flag is what the sentence about probably more hits, checked below, answers to.
  store("", {{"generate", 1}, {"archive", {{"mails", mails}, {"truncated", true}}}});
  ASSERT_NO_FATAL_FAILURE(open("/archive"));

  // The empty search runs at once: 50 hits, then "Weitere laden" with the cursor appends the rest.
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-archive-row]').length === 50", 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 400);
  ASSERT_TRUE(click_text("[data-qm-view=archive]", "Weitere laden"));
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-archive-row]').length === 62", 15000));
  const std::vector<json> searches = logged("archive.search");
  // Guards the index below: size() is unsigned, so size() - 2 with fewer than two entries would
  // wrap round to a huge number. Counting from the end keeps the check independent of searches
  // logged before these two.
  ASSERT_GE(searches.size(), 2u);
  EXPECT_EQ(searches[searches.size() - 2], json({{"limit", 50}}));
  EXPECT_EQ(searches.back(), json({{"cursor", "50"}, {"limit", 50}}));
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-view=archive]")
                .find("Es gibt vermutlich mehr Treffer. Bitte die Suche eingrenzen."),
            std::string::npos);
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-archive-row=a62]").find("Wird verarbeitet"), std::string::npos);

  // A search for the contract, opened and saved as a file.
  driver_->execute(R"JS(
    const field = document.querySelector('[data-qm-archive-query]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, ' Vertrag ');
    field.dispatchEvent(new Event('input', {bubbles: true}));
  )JS");
  ASSERT_TRUE(click_text("[data-qm-view=archive] form", "Suchen"));
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-archive-row]').length === 1", 15000));
  // The query was typed with a space on either side and has to arrive trimmed. There is no cursor
  // in it either: a new search starts at its first page instead of continuing the old one.
  EXPECT_EQ(logged("archive.search").back(), json({{"query", "Vertrag"}, {"limit", 50}}));
  driver_->click("[data-qm-archive-row=a61]");
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-archive-subject]", "Vertrag Müller"));
  ASSERT_TRUE(click_text("[data-qm-archive-mail=a61]", "Als Datei speichern"));
  const fs::path saved = downloads_folder() / "Vertrag Müller €.eml";
  // exists() is asked first because file_size() throws for a missing file. The size is asked as
  // well because a download can create its file before it writes the content.
  ASSERT_TRUE(
      gui_test::poll_until([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }, std::chrono::seconds(20)))
      << [] {
           // Runs only when the assertion fails and lists what did arrive, so a file saved under
           // another name can be seen in the report.
           std::string names;
           for (const auto& e : fs::directory_iterator(downloads_folder()))
             names += e.path().filename().string() + "\n";
           return names;
         }();
  EXPECT_EQ(read_all(saved), "Subject: Vertrag\r\nFrom: a@example.org\r\n\r\nVertragstext\r\n");
  // Comparing the whole list rather than its last entry also shows that the mail was fetched for
  // saving just once.
  EXPECT_EQ(logged("eml"), std::vector<json>({json{{"messageId", "a61"}}}));
}

TEST_F(CompanyTest, AMailWhoseNameComesAsRawUtf8IsSavedAsMessageEml) {
  // The native gateway passes no header holding bytes outside visible ASCII,
  // so the page sees no name and takes its own.
  json offer = archived(1, "Angebot Müller");
  // Here the ü stands in the header as its raw UTF-8 bytes, and there is no filename* form to fall
  // back on, unlike in the test above.
  offer["disposition"] = "attachment; filename=\"Angebot Müller.eml\"";
  offer["eml"] = "Subject: Angebot\r\n\r\nAngebotstext\r\n";
  offer["content"] = {{"headers", {{"subject", "Angebot Müller"}}},
                      {"safeHtml", "<p>Angebotstext</p>"},
                      {"text", "Angebotstext"},
                      {"attachments", json::array()}};
  store("", {{"generate", 1}, {"archive", {{"mails", json::array({offer})}}}});
  ASSERT_NO_FATAL_FAILURE(open("/archive"));
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-archive-row]').length === 1", 20000));
  driver_->click("[data-qm-archive-row=a1]");
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-archive-subject]", "Angebot Müller"));
  ASSERT_TRUE(click_text("[data-qm-archive-mail=a1]", "Als Datei speichern"));
  const fs::path saved = downloads_folder() / "message.eml";
  ASSERT_TRUE(
      gui_test::poll_until([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(read_all(saved), "Subject: Angebot\r\n\r\nAngebotstext\r\n");
  // Checked after message.eml has arrived, so the download is already through and a file under the
  // raw name would be there by now.
  EXPECT_FALSE(fs::exists(downloads_folder() / "Angebot Müller.eml"));
}

TEST_F(CompanyTest, ALateAnswerForTheFirstMailNeverShowsUnderTheSecond) {
  json slow = archived(1, "Langsame Mail");
  // The delay has to be long enough for the second mail to be clicked and shown before this answer
  // comes in.
  slow["contentDelayMs"] = 2500;
  slow["content"] = {{"headers", json::array()},
                     {"safeHtml", ""},
                     {"text", "Inhalt der langsamen Mail"},
                     {"attachments", json::array()}};
  json quick = archived(2, "Schnelle Mail");
  quick["content"] = {{"headers", json::array()},
                      {"safeHtml", ""},
                      {"text", "Inhalt der schnellen Mail"},
                      {"attachments", json::array()}};
  store("", {{"generate", 1}, {"archive", {{"mails", json::array({slow, quick})}}}});
  ASSERT_NO_FATAL_FAILURE(open("/archive"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-row=a2]", 20000));

  driver_->click("[data-qm-archive-row=a1]");
  // Waiting for the loading mark makes sure the first mail was really opened and is still waiting
  // when the second is clicked; without it the two answers might never overlap.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-mail=a1][data-qm-loading]"));
  driver_->click("[data-qm-archive-row=a2]");
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-archive-subject]", "Schnelle Mail"));
  // The first mail's answer arrives meanwhile and is dropped.
  ASSERT_TRUE(gui_test::poll_until([] { return logged("archive.content").size() == 2u; }, std::chrono::seconds(10)));
  // That something does not appear cannot be polled for, so the test sits out the first mail's
  // 2500 ms delay plus a second for the page to react. Shortening this below the delay would let
  // the checks pass before the late answer exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(gui_test::text_of(*driver_, "[data-qm-archive-subject]"), "Schnelle Mail");
  EXPECT_EQ(count("[data-qm-archive-mail=a1]"), 0);
  // The mail's text sits in a frame, which the text of the surrounding page does not include. If
  // the frame is missing or its document is not accessible the script gives null, and the
  // is_string() check stops the test before get() could throw.
  const json frame_text = driver_->execute(
      "const f = document.querySelector('[data-qm-archive-mail=a2] iframe');"
      "return f && f.contentDocument ? f.contentDocument.body.textContent : null;");
  ASSERT_TRUE(frame_text.is_string());
  EXPECT_NE(frame_text.get<std::string>().find("Inhalt der schnellen Mail"), std::string::npos);
  EXPECT_EQ(frame_text.get<std::string>().find("langsamen"), std::string::npos);
}

TEST_F(CompanyTest, AnUploadLinkIsPreparedCopiedAndListed) {
  // The transfer's expiry must lie in the past when the test runs, since the view is expected to
  // call it expired.
  store("", {{"generate", 1},
             {"overview",
              {{"transfers", json::array({{{"id", "t-alt"},
                                           {"subject", "Pläne"},
                                           {"names", {"a.pdf"}},
                                           {"fileCount", 1},
                                           {"bytes", 2048},
                                           {"recipients", {"ben@example.org"}},
                                           {"expiresAt", "2026-01-01T00:00:00Z"}}})},
               {"pools", json::array()}}}});
  ASSERT_NO_FATAL_FAILURE(open("/files"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-transfer=t-alt]", 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 400);
  // Expired: no way to withdraw it.
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-transfer=t-alt]").find("abgelaufen"), std::string::npos);
  // The transfer is already on the page, so half a second is enough to see that the button is
  // missing; the default timeout would cost ten seconds for an expected failure.
  EXPECT_FALSE(click_text("[data-qm-transfer=t-alt]", "Zurückziehen", 500));

  ASSERT_TRUE(click_text("[data-qm-view=files]", "Link zum Hochladen erstellen"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-files-notice]"));
  // The notice was waited for first, so the request is in the log by now. The entry is copied out
  // of the temporary state, not referenced.
  const json prepared = store("state")["files"]["log"].back();
  ASSERT_EQ(prepared["op"], "prepare");
  EXPECT_EQ(prepared["data"], json({{"accessMode", "public_upload"},
                                    {"recipients", json::array()},
                                    {"files", json::array()},
                                    {"encryptionMode", "server"}}));
  const std::string notice = gui_test::text_of(*driver_, "[data-qm-files-notice]");
  // rfind with position 0 tests for a prefix. Only the start of the link can be compared, because
  // what follows /u/ is not known beforehand.
  EXPECT_EQ(notice.rfind("Link zum Hochladen kopiert: " + server_->base_url() + "/u/", 0), 0u) << notice;
  // The overview is loaded again and lists the link without recipients.
  ASSERT_TRUE(driver_->wait_for("return document.querySelectorAll('[data-qm-transfer]').length === 2", 15000));
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-files-transfers] li").find("Link zum Hochladen · aktiv"),
            std::string::npos);
}

TEST_F(CompanyTest, EachAdminSwitchSendsItsOneMember) {
  // The policy starts with only three members. keyIssue, privateAccounts and the other missing
  // ones count as off, which is why their first click is expected to send true.
  store("",
        {{"generate", 1},
         {"admin",
          {{"state",
            {{"admin", true},
             {"requests", json::array()},
             {"portalUrl", "https://portal.example.org"},
             {"policy", {{"deviceApproval", "auto"}, {"deviceDecrypt", false}, {"updateChannel", "stable"}}}}},
           {"devices",
            json::array(
                {{{"id", "d1"}, {"email", ""}, {"platform", "ios"}, {"name", "Telefon"}, {"status", "pending"}}})}}}});
  ASSERT_NO_FATAL_FAILURE(open("/admin"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-admin-policy]", 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 400);
  EXPECT_NE(gui_test::text_of(*driver_, "[data-qm-device=d1]").find("Adresse folgt bei der nächsten Nutzung"),
            std::string::npos);
  // The scanning switch belongs to decryption on the device and must not be offered while that is
  // off.
  EXPECT_EQ(count("[data-qm-policy=scanEncrypted]"), 0);

  // Each switch, one after the other, once the state is loaded again.
  const auto toggle = [](const std::string& mark) {
    // The count is taken before the click; taken after it, a quick reload could already be
    // included and the wait would run out. A further admin.state request means the page has loaded
    // its state again, so the next switch is clicked on a page that shows the last change.
    const std::size_t before = logged("admin.state").size();
    driver_->click("[data-qm-policy=" + mark + "] input");
    return gui_test::poll_until([&] { return logged("admin.state").size() > before; }, std::chrono::seconds(10));
  };
  ASSERT_TRUE(toggle("deviceApproval"));
  ASSERT_TRUE(toggle("keyIssue"));
  // Turning on decryption on the device asks first.
  driver_->click("[data-qm-policy=deviceDecrypt] input");
  ASSERT_TRUE(click_text("[data-qm-confirm]", "Einschalten"));
  // toggle() does not fit a switch that asks first, since its click only opens the question. The
  // scanning switch coming into view serves as the sign that the change went through.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-policy=scanEncrypted]"));
  ASSERT_TRUE(toggle("scanEncrypted"));
  ASSERT_TRUE(toggle("privateAccounts"));
  ASSERT_TRUE(toggle("crashReports"));
  driver_->execute(
      "[...document.querySelectorAll('[data-qm-policy=updateChannel] label')].find((l) => "
      "l.textContent.includes('Vorabversion')).querySelector('input').click()");
  // Seven changes are due: five through toggle(), the confirmed decryption and the update channel.
  // The channel was clicked without toggle(), so its request has to be waited for here.
  ASSERT_TRUE(gui_test::poll_until([] { return logged("admin.policy").size() == 7u; }, std::chrono::seconds(10)));
  // Compares order and content together. An entry holding a second member would fail, which guards
  // against a switch overwriting settings it does not own.
  EXPECT_EQ(logged("admin.policy"), std::vector<json>({{{"deviceApproval", "admin"}},
                                                       {{"keyIssue", true}},
                                                       {{"deviceDecrypt", true}},
                                                       {{"scanEncrypted", true}},
                                                       {{"privateAccounts", true}},
                                                       {{"crashReports", true}},
                                                       {{"updateChannel", "early"}}}));
  // Turning it off hides the scanning switch again.
  ASSERT_TRUE(toggle("deviceDecrypt"));
  EXPECT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-policy=scanEncrypted]')"));
  EXPECT_EQ(logged("admin.policy").back(), json({{"deviceDecrypt", false}}));

  // The device without an address is asked about by its name, and blocked.
  ASSERT_TRUE(click_text("[data-qm-device=d1]", "Sperren"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-confirm]"));
  const std::string question = gui_test::text_of(*driver_, "[data-qm-confirm]");
  EXPECT_NE(question.find("Gerät „Telefon“ sperren?"), std::string::npos) << question;
  // The row's placeholder for the missing address is meant for the list and must not end up in the
  // question as if it were the device's name.
  EXPECT_EQ(question.find("Adresse folgt"), std::string::npos) << question;
  // The row and the dialog both have a button "Sperren"; the selector is what makes this one the
  // confirmation.
  ASSERT_TRUE(click_text("[data-qm-confirm]", "Sperren"));
  ASSERT_TRUE(gui_test::poll_until([] { return logged("admin.deviceRevoke").size() == 1u; }, std::chrono::seconds(10)));
  EXPECT_EQ(logged("admin.deviceRevoke").back(), json({{"deviceId", "d1"}}));
}

TEST_F(CompanyTest, APstFileImportedInTinySlicesArrivesByteForByte) {
  constexpr int size = 1000;
  // Slices of 64 bytes make a small file take many requests: 15 × 64 = 960, which leaves 40 bytes
  // for the sixteenth.
  store("", {{"generate", 1}, {"imports", {{"partBytes", 64}}}});
  ASSERT_NO_FATAL_FAILURE(gui_test::open_mail_view(*driver_, 0));
  driver_->execute("dispatchEvent(new CustomEvent('qm:account-action', {detail: 'import'}))");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-dialog]", 15000));
  driver_->click("[data-qm-import-source=file]");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-pst-input]"));
  // The file is built in the page, and a DataTransfer supplies the list for the input, as a script
  // cannot set a path there. The bytes follow a pattern in which neighbouring slices differ: the
  // first starts with 17, the next with 209, then 145 and 81. A lost slice, or two neighbours
  // swapped, therefore changes the digest. The script is asynchronous because digest() returns a
  // promise; the last argument is the callback that hands the result back.
  const json digest = driver_->execute_async(R"JS(
    const [size, done] = arguments;
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 131 + 17) & 255;
    crypto.subtle.digest('SHA-256', bytes).then((hash) => {
      const files = new DataTransfer();
      files.items.add(new File([bytes], 'alt.pst', {type: 'application/vnd.ms-outlook'}));
      const input = document.querySelector('[data-qm-pst-input]');
      input.files = files.files;
      input.dispatchEvent(new Event('change', {bubbles: true}));
      done([...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join(''));
    });
  )JS",
                                             json::array({size}));
  ASSERT_TRUE(digest.is_string());
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-import-message]", "Der Import läuft.", 30000))
      << gui_test::text_of(*driver_, "[data-qm-import-dialog]");
  const json upload = store("state")["company"]["imports"]["pst1"];
  EXPECT_EQ(upload["fileName"], "alt.pst");
  EXPECT_EQ(upload["fileBytes"], size);
  EXPECT_EQ(upload["parts"].size(), 16u);  // 15 slices of 64 bytes and one of 40
  // Part numbers start at 1, so "16" is the last slice with its 40 bytes.
  EXPECT_EQ(upload["parts"]["16"], 40);
  // The digest was computed in the page before the upload, so this equality covers slicing, order
  // and transfer together.
  EXPECT_EQ(upload["sha256"], digest);
  EXPECT_EQ(logged("import.pstDone"), std::vector<json>({json{{"id", "pst1"}}}));
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-import-job=pst1] span", "alt.pst · Läuft"));
}

TEST_F(CompanyTest, AnExportPartOpensInTheBrowserOnlyFromAnHttpsAddress) {
  store("", {{"generate", 1},
             {"exports",
              {{"jobs", json::array({{{"id", "e1"},
                                      {"format", "zip"},
                                      {"created_at", "2026-03-04T10:00:00Z"},
                                      {"status", "completed"},
                                      {"parts", 2}}})}}}});
  ASSERT_NO_FATAL_FAILURE(gui_test::open_mail_view(*driver_, 0));
  driver_->execute("dispatchEvent(new CustomEvent('qm:account-action', {detail: 'export'}))");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-export-job=e1]", 15000));
  const std::string part_two = server_->base_url() + "/export/e1/2";
  // Reads the browser's list anew on every call, so it can be polled, and compares whole
  // addresses: part 1 cannot pass for part 2.
  const auto received = [](const std::string& url) {
    const std::vector<std::string> all = gui_test::browser_received();
    return std::find(all.begin(), all.end(), url) != all.end();
  };
  ASSERT_TRUE(click_text("[data-qm-export-job=e1]", "Teil 2"));
  ASSERT_TRUE(gui_test::poll_until([&] { return received(part_two); }, std::chrono::seconds(20)));
  EXPECT_EQ(logged("export.url").back(), json({{"id", "e1"}, {"part", 2}}));

  // An address that is not https is not followed.
  store("switch", {{"exports", {{"url", {{"url", "javascript:alert(1)"}}}}}});
  // The page stays open while the server's answer changes, so this click has to ask for a fresh
  // address instead of using one it already has.
  ASSERT_TRUE(click_text("[data-qm-export-job=e1]", "Teil 1"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-export-message]",
                                      "Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut."));
  // The message shows that the page refused the address; the pause gives a browser started all the
  // same time to record it before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(received("javascript:alert(1)"));
}

// The secure files view's "Datei senden" leads here: a new mail with the big-file path one press away.
TEST_F(CompanyTest, TheEntryForABigFileOpensANewMailAtItsBigFilePath) {
  store("", {{"generate", 1}});
  // The language is set on the plain mail page first, because the menu entry below is found by its
  // German text and the parameters of the next address are gone from it once they have been used.
  ASSERT_NO_FATAL_FAILURE(open("/mail"));
  driver_->navigate("quelmar://localhost/mail?neu=1&gross=1");
  ASSERT_TRUE(
      driver_->wait_for("return [...document.querySelectorAll('[data-qm-composer] [role=menu] "
                        "[role=menuitem]')].some((b) => b.textContent.trim() === 'Große Datei senden')",
                        20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 400);
  // With the parameters removed, reloading the page does not ask for yet another new mail.
  EXPECT_TRUE(driver_->wait_for("return location.search === ''"));
}

TEST_F(CompanyTest, WithoutAccessTheArchiveSaysSoAndAPassingFaultCanBeRetried) {
  // A refusal with 403 is lasting and gets its own explanation, in contrast to the 500 below,
  // which offers a retry.
  store("", {{"generate", 1}, {"archive", {{"access", 403}}}});
  ASSERT_NO_FATAL_FAILURE(open("/archive"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-archive-problem]",
                                      "Für dieses Postfach ist kein Zugriff auf das Archiv eingerichtet.", 20000));

  // The mail is seeded from the start but hidden behind the fault, so its row can only show once a
  // later request succeeds.
  store("", {{"generate", 1}, {"archive", {{"access", 500}, {"mails", json::array({archived(1, "Wieder da")})}}}});
  ASSERT_NO_FATAL_FAILURE(open("/archive"));
  ASSERT_TRUE(
      driver_->wait_for("const e = document.querySelector('[data-qm-archive-problem]'); return !!e && "
                        "e.textContent.includes('Das Archiv ist gerade nicht erreichbar.')",
                        20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 300);
  // Only the access changes and the page is not loaded again; the row has to come from the retry
  // button alone.
  store("switch", {{"archive", {{"access", true}}}});
  ASSERT_TRUE(click_text("[data-qm-archive-problem]", "Erneut versuchen"));
  EXPECT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-row=a1]"));
}

TEST_F(CompanyTest, AProtectedPdfGetsAReadableCopySavedAsPdf) {
  json mail = archived(1, "Gehaltsabrechnung");
  // The password is part of the seeded attachment: below, "falsch" is refused and "richtig"
  // unlocks it.
  mail["content"] = {{"headers", json::array()},
                     {"safeHtml", ""},
                     {"text", "Anbei"},
                     {"attachments", json::array({{{"filename", "abrechnung.pdf"},
                                                   {"size", 2048},
                                                   {"contentType", "application/pdf"},
                                                   {"pdfProtected", true},
                                                   {"password", "richtig"}}})}};
  store("", {{"generate", 1}, {"archive", {{"mails", json::array({mail})}, {"readable", "JVBERi0xLjQgbGVzYmFy"}}}});
  ASSERT_NO_FATAL_FAILURE(open("/archive"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-row=a1]", 20000));
  driver_->click("[data-qm-archive-row=a1]");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-attachment='abrechnung.pdf']"));
  EXPECT_NE(
      gui_test::text_of(*driver_, "[data-qm-archive-attachment='abrechnung.pdf']").find("Über das Portal verfügbar"),
      std::string::npos);
  ASSERT_TRUE(click_text("[data-qm-archive-attachment='abrechnung.pdf']", "Kennwort entfernen"));

  const auto unlock_with = [](const std::string& password) {
    // The value goes in through the prototype's own setter, followed by a bubbling input event. A
    // page framework that tracks an input's value on the element itself would otherwise miss the
    // change, and the form would be sent with its old content.
    driver_->execute(R"JS(
      const field = document.querySelector('[data-qm-archive-attachment] input[type=password]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[0]);
      field.dispatchEvent(new Event('input', {bubbles: true}));
    )JS",
                     json::array({password}));
    return click_text("[data-qm-archive-attachment='abrechnung.pdf']", "Lesbare Fassung ablegen");
  };
  ASSERT_TRUE(unlock_with("falsch"));
  ASSERT_TRUE(
      gui_test::wait_for_text(*driver_, "[data-qm-archive-attachment] [role=alert]", "Das Kennwort stimmt nicht."));
  ASSERT_TRUE(unlock_with("richtig"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-archive-notice]", "Lesbare Fassung im Archiv abgelegt."));
  // back() picks the latest attempt, the one with the right password. The attachment is addressed
  // by its position, counted from 0, together with its name.
  EXPECT_EQ(
      logged("archive.unlock").back(),
      json({{"messageId", "a1"}, {"attachmentIndex", 0}, {"filename", "abrechnung.pdf"}, {"password", "richtig"}}));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-archive-copy=u1]"));
  driver_->click("[data-qm-archive-copy=u1]");
  const fs::path saved = downloads_folder() / "lesbar-abrechnung.pdf";
  ASSERT_TRUE(
      gui_test::poll_until([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(read_all(saved), "%PDF-1.4 lesbar");
}

TEST_F(CompanyTest, AnImapImportWithAWrongPasswordShowsTheLoginText) {
  store("", {{"generate", 1}});
  ASSERT_NO_FATAL_FAILURE(gui_test::open_mail_view(*driver_, 0));
  driver_->execute("dispatchEvent(new CustomEvent('qm:account-action', {detail: 'import'}))");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-import-dialog]", 15000));
  driver_->click("[data-qm-import-source=gmx]");
  // Fills both fields on each call, so the second attempt does not depend on what the form kept
  // after the first. The address has spaces around it on purpose; the request further down must
  // carry it trimmed.
  const auto fill = [](const std::string& password) {
    driver_->execute(R"JS(
      const set = (field, value) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);
        field.dispatchEvent(new Event('input', {bubbles: true}));
      };
      set(document.querySelector('[data-qm-import-dialog] input[type=email]'), ' anna@gmx.de ');
      set(document.querySelector('[data-qm-import-dialog] input[type=password]'), arguments[0]);
    )JS",
                     json::array({password}));
    return click_text("[data-qm-import-dialog] form", "Import starten");
  };
  ASSERT_TRUE(fill("falsch"));
  ASSERT_TRUE(gui_test::wait_for_text(
      *driver_, "[data-qm-import-message]",
      "Die Anmeldung beim bisherigen Anbieter ist fehlgeschlagen. Bitte prüfen Sie Adresse und Kennwort."));
  ASSERT_TRUE(fill("geheim"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, "[data-qm-import-message]", "Der Import läuft."));
  // Host, port and security were never typed in: choosing the provider alone has to supply them.
  EXPECT_EQ(logged("import.imap").back(), json({{"host", "imap.gmx.net"},
                                                {"port", 993},
                                                {"security", "tls"},
                                                {"user", "anna@gmx.de"},
                                                {"password", "geheim"}}));
  // After a successful start the password must not stay in the form.
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-import-dialog] input[type=password]').value"),
            "");
  EXPECT_TRUE(
      driver_->wait_for("return [...document.querySelectorAll('[data-qm-import-job]')].some((j) => "
                        "j.textContent.includes('anna@gmx.de · Läuft'))"));
}

}  // namespace
