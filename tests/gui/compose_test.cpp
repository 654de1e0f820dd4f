// Writing and sending in the real program against the stand-in's mail store:
// a draft with two attachments saved and later sent with the server's copies,
// "Rückgängig" of a send the server holds, a send held in the page, a
// refused recipient, a send for tomorrow that must be cancelled before it
// can be deleted, 450 mails moved and moved back, a sender blocked twice, and
// a composer that moves into a window of its own and sends from there.
#include "page_helpers.hpp"
#include "pages/composer.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
namespace composer = gui_test::composer;
namespace mail_view = gui_test::mail_view;

// Checks writing, sending, moving and blocking against three sources: the page's text, the JMAP
// calls in the server's log and the mail store behind it. A test seeds the store, then calls
// open_view(), then notes the length of the server's log just before it acts. That mark goes to
// named(), which returns only the calls made since, so the tests can share one server and one
// driver. Afterwards store("state") tells what the calls really changed. Server switches have to
// be set before open_view() when the page is to take them into account on loading.
class ComposeTest : public gui_test::SignedInAppTest {
 protected:
  // Opens the mail view in German with the given undo time and waits for its first rows.
  static void open_view(int undo_seconds) {
    ASSERT_NO_FATAL_FAILURE(gui_test::open_mail_view(*driver_, undo_seconds));
    // Toasts vanish by themselves, so an observer collects each distinct text for the failure
    // report in seen(). The list lives in the page's window: it starts empty with each
    // open_view(), and a toast repeated with the same text is kept once.
    driver_->execute(R"JS(
      window.__toasts = [];
      new MutationObserver(() => {
        for (const t of document.querySelectorAll(arguments[0])) if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);
      }).observe(document.body, {subtree: true, childList: true, characterData: true});
    )JS",
                     json::array({mail_view::toast}));
  }

  static std::vector<json> calls_since(std::size_t from) { return gui_test::jmap_calls_since(*server_, from); }

  // A JMAP call is a triple of method name, arguments and call id, hence the indexes 0 and 2 here
  // and 1 in the tests. The id tells apart calls of the same method within a batch; an empty id
  // lets all of them through.
  static std::vector<json> named(std::size_t from, const std::string& name, const std::string& id = "") {
    std::vector<json> out;
    for (const json& call : calls_since(from))
      if (call[0] == name && (id.empty() || call[2] == id)) out.push_back(call);
    return out;
  }

  static bool click_text(const std::string& within, const std::string& text) {
    // Unlike the helper of the company tests, this one also finds menu items. `within` is put in
    // front of both selectors, so it has to be a single selector here too.
    return driver_->wait_for("const b = [...document.querySelectorAll(" +
                                 json(within + " button, " + within + " [role=menuitem]").dump() +
                                 ")].find((b) => b.textContent.trim() === " + json(text).dump() +
                                 " && !b.disabled); if (b) b.click(); return !!b;",
                             10000);
  }

  static void new_mail(const std::string& to, const std::string& subject) {
    composer::write_new(*driver_, to, subject);
  }

  static bool open_mail(const std::string& id) {
    return mail_view::open_mail(*driver_, id, mail_view::action("reply"));
  }

  static bool body_says(const std::string& text, int timeout_ms = 15000) {
    // Searches the text of the whole document, hidden elements included. A text left over from an
    // earlier step satisfies it at once, so it proves something only for words the step itself
    // brings up.
    return driver_->wait_for("return document.body.textContent.includes(" + json(text).dump() + ")", timeout_ms);
  }

  // What a failure report shows: the toasts and the JMAP calls since `from`.
  static std::string seen(std::size_t from) {
    std::string out = "toasts: " + driver_->execute("return window.__toasts").dump() + "\ncalls:";
    for (const json& call : calls_since(from))
      out += " " + call[0].get<std::string>() + "/" + call[2].get<std::string>();
    return out;
  }
};

TEST_F(ComposeTest, TheComposerTakesTheThemeAndHasNoSeriousAccessibilityFaults) {
  store("", {{"generate", 1}});
  open_view(0);
  new_mail("ben@example.org", "Aussehen");
  for (const char* theme : {"light", "dark"}) {
    // The light theme is the absence of the attribute, not a value of its own.
    driver_->execute(std::string(theme) == "dark" ? "document.documentElement.setAttribute('data-theme', 'dark')"
                                                  : "document.documentElement.removeAttribute('data-theme')");
    const std::string background =
        driver_
            ->execute("return getComputedStyle(document.querySelector(arguments[0])).backgroundColor",
                      json::array({composer::composer}))
            .get<std::string>();
    // Only the dark theme is held to a colour, and only to not being white; the exact shade may
    // change without breaking the test.
    if (std::string(theme) == "dark") {
      EXPECT_NE(background, "rgb(255, 255, 255)");
    }
    // The whole page as the user meets it with the composer open, not the composer alone.
    const std::vector<std::string> faults = gui_test::serious_accessibility_faults(*driver_);
    // Collects the faults into one text so that a failure names each of them along with the theme.
    std::string listed;
    for (const std::string& fault : faults) listed += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << "the page with the composer open in the " << theme << " theme:" << listed;
  }
  driver_->execute("document.documentElement.removeAttribute('data-theme')");
  // Nothing in the toolbar is a character the page's fonts may lack: its tools are drawn icons.
  EXPECT_TRUE(
      driver_
          ->execute(
              "return [...document.querySelectorAll('[data-qm-composer] [role=toolbar] button[aria-label]')].every("
              "(b) => b.textContent.trim() === '' && !!b.querySelector('svg'))")
          .get<bool>());
}

TEST_F(ComposeTest, AMailSentWhileTheServerIsAwayWaitsInTheOutboxAndSaysSo) {
  store("", {{"generate", 1}});
  open_view(0);
  new_mail("ben@example.org", "Unterwegs");
  const std::size_t before = server_->log().size();
  // The server is away: it answers the send's batch "unavailable".
  server_->script(json::array({{{"method", "POST"},
                                {"path", "/api/jmap"},
                                {"status", 503},
                                {"body", R"({"error":"unavailable"})"},
                                {"times", 1}}}));
  ASSERT_TRUE(click_text(composer::composer, "Senden"));
  EXPECT_TRUE(body_says("Die Mail liegt im Ausgang und geht los, sobald wieder eine Verbindung besteht.", 30000))
      << seen(before);
  // The composer has to close although nothing was delivered yet; from here on the outbox holds
  // the mail.
  EXPECT_FALSE(gui_test::present(*driver_, composer::composer));
  // The server took nothing of the refused batch (the log keeps it all the
  // same); once it answers again the outbox hands the send over, once.
  ASSERT_TRUE(
      gui_test::poll_until([&] { return named(before, "EmailSubmission/set").size() >= 2; }, std::chrono::seconds(90)))
      << seen(before);
  // The log holds two submissions by now, the refused one and the one that was taken. The pause
  // gives a wrongly repeated third time to show up, which the wait for "at least two" would not
  // notice.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(named(before, "EmailSubmission/set").size(), 2u) << seen(before);
}

TEST_F(ComposeTest, ADraftWithTwoAttachmentsIsSavedAndLaterSentWithTheServersCopies) {
  store("", {{"generate", 3}});
  open_view(0);
  new_mail("ben@example.org", "Bericht");
  // A script cannot set a path on a file input, so the files are made in the page and handed over
  // as a DataTransfer's list, followed by the change event a real choice would fire.
  driver_->execute(R"JS(
    const input = document.querySelector(arguments[0]);
    const files = new DataTransfer();
    files.items.add(new File(['eins'], 'eins.txt', {type: 'text/plain'}));
    files.items.add(new File(['zwei'], 'zwei.txt', {type: 'text/plain'}));
    input.files = files.files;
    input.dispatchEvent(new Event('change', {bubbles: true}));
  )JS",
                   json::array({composer::file_input}));
  // Both files must be listed before the draft is saved, or the save could go out with only one of
  // them.
  ASSERT_TRUE(
      driver_->wait_for("return document.querySelectorAll(" + json(composer::attachments).dump() + ").length === 2"));
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(click_text(composer::composer, "Entwurf speichern"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, composer::saved_at, "Entwurf gespeichert"));

  // The saved draft's parts are the server's copies, read back in the batch after the save.
  const auto created = named(from, "Email/set", "c");
  ASSERT_EQ(created.size(), 1u);
  std::string draft;
  // Kept in a variable because the loop below holds references into it. The draft is found by its
  // mailbox, as its id is given by the server.
  const json saved = store("state");
  for (const auto& [id, mail] : saved["mails"].items())
    if (mail["mailboxIds"].contains("drafts")) draft = id;
  ASSERT_FALSE(draft.empty()) << saved.dump().substr(0, 2000) << seen(from);
  // This read-back is how the composer learns the blob ids of the server's copies, which the send
  // further down has to use.
  EXPECT_EQ(named(from, "Email/get", "g").size(), 1u);

  // A second mark: the create call of the save has the same name and id as that of the send, and
  // only the position in the log separates the two.
  const std::size_t sending = server_->log().size();
  ASSERT_TRUE(click_text(composer::composer, "Senden"));
  ASSERT_TRUE(body_says("Mail gesendet"));
  const auto batch = named(sending, "Email/set", "c");
  ASSERT_EQ(batch.size(), 1u);
  // The two files, then the company signature's image (inline), all the draft's copies.
  std::vector<std::string> sent_blobs;
  for (const json& part : batch[0][1]["create"]["draft"]["attachments"]) sent_blobs.push_back(part["blobId"]);
  // The ids contain the draft's own id, so these are parts of the saved mail. Files uploaded a
  // second time for the send would have other ids.
  EXPECT_EQ(sent_blobs,
            (std::vector<std::string>{"blob-" + draft + "-3", "blob-" + draft + "-4", "blob-" + draft + "-5"}));
  EXPECT_EQ(batch[0][1]["create"]["draft"]["attachments"][2]["cid"], "qmsig1.png");
  // The old draft is gone, the sent mail carries both files.
  const json state = store("state");
  EXPECT_FALSE(state["mails"].contains(draft));
  EXPECT_EQ(named(sending, "EmailSubmission/set", "s").size(), 1u);
}

TEST_F(ComposeTest, RueckgaengigWithinFiveSecondsTakesBackWhatTheServerHeld) {
  store("", {{"generate", 3}});
  open_view(5);
  ASSERT_TRUE(open_mail("g1"));
  ASSERT_TRUE(gui_test::click(*driver_, mail_view::action("reply")));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::chip("absender1@example.org"), 20000));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::editor, 20000));
  // Set once the reply is fully open, so that calls made while opening the mail and the composer
  // are left out.
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(click_text(composer::composer, "Senden"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::send_hold));
  EXPECT_TRUE(body_says("Wird in"));

  const auto submissions = named(from, "EmailSubmission/set", "s");
  ASSERT_EQ(submissions.size(), 1u);
  // The five seconds of undo time turn into a hold at the server: the submission asks for HOLDFOR
  // with the seconds as a string.
  EXPECT_EQ(submissions[0][1]["create"]["sub"]["envelope"]["mailFrom"]["parameters"], json({{"HOLDFOR", "5"}}));
  json state = store("state");
  // The answered mark is set with the send, not when the hold runs out, so taking the send back
  // has to remove it again.
  EXPECT_TRUE(state["mails"]["g1"]["keywords"].contains("$answered"));
  std::string sent;
  for (const auto& [id, mail] : state["mails"].items())
    if (mail["mailboxIds"].contains("sent")) sent = id;
  ASSERT_FALSE(sent.empty());

  ASSERT_TRUE(click_text(composer::send_hold, "Rückgängig"));
  // The composer can still be in the document while it is hidden, so finding it is not enough; no
  // element around it may carry the hidden attribute either.
  ASSERT_TRUE(driver_->wait_for("const c = document.querySelector(" + json(composer::composer).dump() +
                                "); return !!c && !c.closest('[hidden]')"));
  state = store("state");
  // Undoing has four effects, checked one by one: the mail lies in the drafts and nowhere else,
  // has its $draft keyword again, the original loses $answered, and the submission is canceled.
  EXPECT_EQ(state["mails"][sent]["mailboxIds"], json({{"drafts", true}}));
  EXPECT_TRUE(state["mails"][sent]["keywords"].contains("$draft"));
  EXPECT_FALSE(state["mails"]["g1"]["keywords"].contains("$answered"));
  EXPECT_EQ(state["submissions"][0]["undoStatus"], "canceled");
}

TEST_F(ComposeTest, WithoutAServerLimitThePageHoldsTheSendAndNothingIsSubmittedMeanwhile) {
  store("", {{"generate", 3}});
  // A limit of 0 means the server cannot hold mail back. It is set before the page is opened, so
  // the page knows of it from the start.
  store("switch", {{"maxDelayedSend", 0}});
  open_view(5);
  new_mail("ben@example.org", "Gehalten");
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(click_text(composer::composer, "Senden"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::send_hold));
  // Three seconds lie well within the five of the countdown, late enough for a submission sent at
  // once to be in the log.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(named(from, "EmailSubmission/set").empty());
  EXPECT_EQ(named(from, "Email/set", "c").size(), 1u);  // the draft, saved before the countdown
  ASSERT_TRUE(body_says("Mail gesendet", 15000));
  const auto submissions = named(from, "EmailSubmission/set", "s");
  ASSERT_EQ(submissions.size(), 1u);
  // The page has done the waiting itself, so the submission must not ask the server for a further
  // delay in its envelope.
  EXPECT_FALSE(submissions[0][1]["create"]["sub"].contains("envelope"));
}

TEST_F(ComposeTest, ARefusedRecipientIsNamedWithTheReasonOfTheEnhancedCode) {
  store("", {{"generate", 3}});
  open_view(0);
  // The server turns this recipient down; the page has to name the address and put the reason into
  // words instead of reporting a plain failure.
  new_mail("chef@abgewiesen.example.org", "Anfrage");
  ASSERT_TRUE(click_text(composer::composer, "Senden"));
  EXPECT_TRUE(body_says(
      "Nicht zugestellt an chef@abgewiesen.example.org. Hier sind nur Absender aus derselben Firma zugelassen."));
}

TEST_F(ComposeTest, ASendForTomorrowMorningWaitsAndDeletingItAsksForNichtSendenFirst) {
  store("", {{"generate", 3}});
  open_view(5);
  new_mail("ben@example.org", "Später");
  ASSERT_TRUE(gui_test::click(*driver_, composer::send_later));
  // Compares only the start of the label, since more text may follow it in the menu entry.
  ASSERT_TRUE(
      driver_->wait_for("const b = [...document.querySelectorAll(" + json(composer::send_later_items).dump() +
                        ")].find((b) => b.textContent.startsWith('Morgen früh')); if (b) b.click(); return !!b;"));
  ASSERT_TRUE(body_says("Geplant: "));
  json state = store("state");
  ASSERT_EQ(state["submissions"].size(), 1u);
  EXPECT_EQ(state["submissions"][0]["undoStatus"], "pending");
  // A planned send gives a point in time with HOLDUNTIL, where the undo time uses a number of
  // seconds with HOLDFOR. Only its presence is checked, as the value depends on the day of the
  // run.
  EXPECT_TRUE(state["submissions"][0]["envelope"]["mailFrom"]["parameters"].contains("HOLDUNTIL"));
  const std::string mail = state["submissions"][0]["emailId"];

  ASSERT_TRUE(gui_test::click(*driver_, mail_view::folder("sent")));
  ASSERT_TRUE(mail_view::open_mail(*driver_, mail, mail_view::action("delete")));
  // The click is not expected to delete anything: as long as the submission is pending, the page
  // answers with the hint checked next.
  gui_test::click(*driver_, mail_view::action("delete"));
  ASSERT_TRUE(
      body_says("Diese Mail ist geplant. Wählen Sie zuerst „Nicht senden“. Danach liegt die Mail in den Entwürfen."));
  ASSERT_TRUE(click_text(mail_view::toast, "Nicht senden"));
  // Cancelling the submission and moving the mail are polled one after the other, each time with a
  // fresh state, because the store may show the first before the second.
  ASSERT_TRUE(gui_test::poll_until([&] { return store("state")["submissions"][0]["undoStatus"] == "canceled"; },
                                   std::chrono::seconds(10)));
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        // Equality with the one member also says that the mail has left the sent folder.
        return store("state")["mails"][mail]["mailboxIds"] == json({{"drafts", true}});
      },
      std::chrono::seconds(10)));
}

TEST_F(ComposeTest, FourHundredFiftyMailsMoveInThreeBatchesAndComeBack) {
  store("", {{"generate", 450}});
  open_view(0);
  // The list loads further rows as it is scrolled, so it is driven to its end until the last mail
  // has a row.
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        mail_view::scroll_list_to_end(*driver_);
        return gui_test::present(*driver_, mail_view::row("g450"));
      },
      std::chrono::seconds(60)));
  const std::size_t from = server_->log().size();
  driver_->execute(R"JS(
    const row = document.querySelector(arguments[0]);
    row.dispatchEvent(new KeyboardEvent('keydown', {key: 'a', ctrlKey: true, bubbles: true}));
  )JS",
                   json::array({mail_view::rows}));
  // Confirms that the selection covers all the mails before the key that moves them is pressed.
  ASSERT_TRUE(body_says("450 ausgewählt", 5000));
  driver_->execute(
      "document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent('keydown', {key: 'e', bubbles: true}))",
      json::array({mail_view::rows}));
  ASSERT_TRUE(body_says("450 Mails verschoben nach", 30000)) << seen(from);
  std::vector<std::size_t> sizes;
  for (const json& call : named(from, "Email/set", "s")) sizes.push_back(call[1]["update"].size());
  // A move is cut into calls of at most 200 mails: 450 gives 200, 200 and 50, in that order.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
  json state = store("state");
  EXPECT_EQ(state["mails"]["g1"]["mailboxIds"], json({{"archive", true}}));

  ASSERT_TRUE(click_text(mail_view::toast, "Rückgängig"));
  ASSERT_TRUE(body_says("Rückgängig gemacht", 30000));
  state = store("state");
  // Walks through all the mails, not a sample, so a batch left out of the undo is noticed; the id
  // in the message tells which mail was missed.
  for (const auto& [id, mail] : state["mails"].items()) EXPECT_EQ(mail["mailboxIds"], json({{"inbox", true}})) << id;
}

TEST_F(ComposeTest, BlockingTheSameSenderTwiceKeepsOneRule) {
  store("", {{"generate", 3}});
  open_view(0);
  // g2 and b2 come from the same sender, absender2, as the confirmation awaited below shows for
  // both rounds.
  for (const std::string id : {"g2", "b2"}) {
    if (id == "b2") {
      // The first round moved its mail to junk, so the second needs a new one. The add flag keeps
      // the store as it is, including the rule already made; seeding afresh would hide a
      // duplicate. Opening the view again loads the new mails and clears the first round's
      // message, which body_says() would otherwise find at once.
      store("", {{"add", true}, {"generate", 2}, {"prefix", "b"}});
      open_view(0);
    }
    ASSERT_TRUE(open_mail(id)) << id;
    ASSERT_TRUE(gui_test::open_menu(*driver_, mail_view::pane_more));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, mail_view::menu_action("block")));
    gui_test::click(*driver_, mail_view::menu_action("block"));
    ASSERT_TRUE(click_text(mail_view::confirm, "Blockieren"));
    ASSERT_TRUE(body_says("absender2@example.org ist blockiert.")) << seen(0).substr(0, 3000);
    // The message can be on screen before the mail has moved, so the folder is polled.
    ASSERT_TRUE(gui_test::poll_until([&] { return store("state")["mails"][id]["mailboxIds"].contains("junk"); },
                                     std::chrono::seconds(10)));
  }
  const json rules = store("state")["settings"]["rules"];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["name"], "Blockiert: absender2@example.org");
  EXPECT_EQ(rules[0]["actions"], json::parse(R"([{"type":"move","folder":"junk"},{"type":"stop"}])"));
  EXPECT_EQ(rules[0]["id"].get<std::string>().size(), 8u);
}

TEST_F(ComposeTest, APopOutWindowTakesTheDraftAndSendsIt) {
  store("", {{"generate", 3}});
  open_view(0);
  new_mail("ben@example.org", "Ausgelagert");
  // Has to come before the click: the new window is reached later through the reference kept here,
  // which composer::popout names in the scripts.
  composer::keep_opened_windows(*driver_);
  const std::size_t from = server_->log().size();
  // A click of the user's: the web view opens windows only on one.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::pop_out));
  // A click through the driver counts as the user's own; click_text() clicks from a script and
  // would not do here.
  driver_->click(composer::pop_out);

  // The main window saved the draft and handed its id over; the new window
  // opened it under its own address and the composer here closed.
  ASSERT_TRUE(composer::in_popout(*driver_, composer::chip("ben@example.org"), 30000)) << seen(from);
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector(" + json(composer::composer).dump() + ")", 20000));
  std::string draft;
  const json saved = store("state");
  for (const auto& [id, mail] : saved["mails"].items())
    if (mail["mailboxIds"].contains("drafts")) draft = id;
  ASSERT_FALSE(draft.empty()) << seen(from);
  // One create call in total: the window opens the draft that was saved and does not make a second
  // one.
  EXPECT_EQ(named(from, "Email/set", "c").size(), 1u);
  EXPECT_EQ(driver_->execute(std::string("return ") + composer::popout + ".location.pathname"),
            "/window/compose/" + draft);
  EXPECT_EQ(driver_->execute(std::string("return ") + composer::popout + ".document.querySelector(arguments[0]).value",
                             json::array({composer::subject})),
            "Ausgelagert");
  // A compose window announces itself to the others.
  EXPECT_TRUE(driver_->wait_for("return Date.now() - Number(localStorage.getItem('qm:compose-window-alive')) < 30000"));

  // Sent from the window: the draft is replaced by the sent mail, the window
  // closes and the main window shows what it reported.
  const std::size_t sending = server_->log().size();
  // The driver stays on the main window throughout, so the button is looked up through the other
  // window's document, which a page of the same origin may reach into.
  ASSERT_TRUE(driver_->wait_for(
      std::string("const w = ") + composer::popout +
      "; const b = [...w.document.querySelectorAll('[data-qm-composer] button')].find((b) => b.textContent.trim() === "
      "'Senden' && !b.disabled); if (b) b.click(); return !!b;"));
  // body_says() reads the main window, so this shows that the result has crossed over from the
  // compose window.
  ASSERT_TRUE(body_says("Mail gesendet", 20000)) << seen(sending);
  EXPECT_TRUE(driver_->wait_for(std::string("return ") + composer::popout + ".closed", 20000));
  const auto batch = named(sending, "Email/set", "c");
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0][1]["create"]["draft"]["subject"], "Ausgelagert");
  ASSERT_EQ(named(sending, "EmailSubmission/set", "s").size(), 1u);
  const json state = store("state");
  EXPECT_FALSE(state["mails"].contains(draft));
  ASSERT_EQ(state["submissions"].size(), 1u);
  // The submission is followed to its mail, which must lie in the sent folder alone. With the
  // draft gone as well, no copy is left behind to be sent again.
  EXPECT_EQ(state["mails"][state["submissions"][0]["emailId"].get<std::string>()]["mailboxIds"],
            json({{"sent", true}}));
}

}  // namespace

// A company template whose image source is a quote: before, the source was
// replaced in the HTML's text, which turned the paragraph's title into a
// live mouse-over handler in the program's page.
TEST_F(ComposeTest, ACompanyTemplateWhoseImageSourceIsAQuoteRunsNoScript) {
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";
  // The image source, once parsed, is a single quotation mark, the same character that encloses
  // the title. Replacing it in the markup's text would therefore end the title early and leave its
  // onmouseover words standing as an attribute.
  store("", {{"generate", 1},
             {"companyTemplate",
              {{"id", "0f8e2a6c-1b3d-4c5e-8f70-9a1b2c3d4e5f"},
               {"name", "Firmensignatur"},
               {"html", "<p title=\"x onmouseover=window.__qmHit=1 y\">Quelmar Beispiel GmbH</p><img src=\"&quot;\">"},
               {"inlineImages", json::array({{{"src", "\""}, {"contentType", "image/png"}, {"base64", png}}})}}}});
  open_view(0);
  new_mail("ben@example.org", "Signatur");
  const std::string block = "[data-qm-composer] [data-qm-signature]";
  ASSERT_TRUE(driver_->wait_for("const p = document.querySelector(" + json(block + " p").dump() +
                                    "); return !!p && p.textContent.includes('Quelmar Beispiel GmbH')",
                                20000));
  // Sends the event to each element inside the signature, since a handler could have ended up on
  // any of them.
  driver_->execute(R"JS(
    for (const e of document.querySelectorAll(arguments[0] + ' *')) e.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
  )JS",
                   json::array({block}));
  EXPECT_EQ(driver_->execute("return window.__qmHit === undefined"), true);
  // The words of the title must still be one attribute's value, unchanged; a missing handler alone
  // could also mean that the title had been cut away.
  EXPECT_EQ(driver_->execute("return document.querySelector(arguments[0] + ' p').getAttribute('title')",
                             json::array({block})),
            "x onmouseover=window.__qmHit=1 y");

  // The saved draft carries the paragraph as it was and the image as its inline part.
  const std::size_t from = server_->log().size();
  ASSERT_TRUE(click_text(composer::composer, "Entwurf speichern"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, composer::saved_at, "Entwurf gespeichert"));
  const auto created = named(from, "Email/set", "c");
  ASSERT_EQ(created.size(), 1u) << seen(from);
  const json draft = created[0][1]["create"]["draft"];
  // The saved markup is parsed into a separate document, which runs no scripts, and then searched
  // for attributes beginning with "on". That finds a handler even if it would never have fired
  // above.
  const json parsed = driver_->execute(R"JS(
    const body = new DOMParser().parseFromString(arguments[0], 'text/html').body;
    const handlers = [...body.querySelectorAll('*')].flatMap((e) => e.getAttributeNames().filter((n) => n.startsWith('on')));
    return {handlers, images: [...body.querySelectorAll('[data-qm-signature] img')].map((i) => i.getAttribute('src'))};
  )JS",
                                       json::array({draft["bodyValues"]["html"]["value"]}));
  EXPECT_EQ(parsed["handlers"], json::array());
  EXPECT_EQ(parsed["images"], json::array({"cid:qmsig1.png"}));
  // The Content-ID has to match the cid: address in the markup, or the recipient's mail program
  // could not place the image.
  EXPECT_EQ(draft["attachments"].back()["cid"], "qmsig1.png");
}
