// Big files and file requests in the real program's composer against the
// stand-in: a file chosen for "Große Datei senden" is uploaded in parts
// through the program's router (one part answered 503 first), the sent mail
// carries its link block and the transfer is committed for the recipient; a
// discarded mail aborts its finished transfer, a closed one its running
// upload; the entry address
// /mail?neu=1&anfordern=1 opens the file request dialog, whose block goes
// into the mail.
#include "page_helpers.hpp"
#include "pages/composer.hpp"
#include "pages/mail_view.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
namespace composer = gui_test::composer;
namespace mail_view = gui_test::mail_view;

constexpr const char* big_input = "[data-qm-composer] [data-qm-bigfile-input]";
constexpr const char* big_dialog = "[data-qm-bigfile-dialog]";
constexpr const char* request_dialog = "[data-qm-file-request-dialog]";
constexpr const char* transfer_chip = "[data-qm-composer] [data-qm-transfer-chip]";

// The program's process tree (the program, its web and network processes):
// the program is the driver's child; its processes are its descendants.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* tasks = ::opendir(folder.c_str())) {
    while (const dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream list(folder + "/" + task->d_name + "/children");
      for (pid_t child = 0; list >> child;) out.push_back(child);
    }
    ::closedir(tasks);
  }
  return out;
}

// PSS of the program's process tree in KiB.
long program_tree_pss(pid_t driver) {
  std::vector<pid_t> todo = children_of(driver);
  long sum = 0;
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) sum += std::atol(line.c_str() + 4);
    }
    const std::vector<pid_t> more = children_of(pid);
    todo.insert(todo.end(), more.begin(), more.end());
  }
  return sum;
}

class BigFilesTest : public gui_test::SignedInAppTest {
 protected:
  // The mail view in German, sending without an undo time.
  static void open_view() { gui_test::open_mail_view(*driver_, 0); }

  static bool click_text(const std::string& within, const std::string& text, int timeout_ms = 10000) {
    return driver_->wait_for("const b = [...document.querySelectorAll(" +
                                 json(within + " button, " + within + " [role=menuitem]").dump() +
                                 ")].find((b) => b.textContent.trim() === " + json(text).dump() +
                                 " && !b.disabled); if (b) b.click(); return !!b;",
                             timeout_ms);
  }

  // "Große Datei senden" from the attach menu; the file picker it opens is
  // answered with a file of `size` bytes named `name`, chosen on its input.
  static void choose_big_file(const std::string& name, int size) {
    driver_->execute("document.querySelector(arguments[0]).click = () => { window.__qmPicked = true; };",
                     json::array({big_input}));
    ASSERT_TRUE(gui_test::open_menu(*driver_, std::string(composer::composer) + " [data-qm-attach-menu]"));
    ASSERT_TRUE(click_text(composer::composer, "Große Datei senden"));
    ASSERT_EQ(driver_->execute("return window.__qmPicked === true"), true);
    driver_->execute(R"JS(
      const [selector, name, size] = arguments;
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 255;
      const files = new DataTransfer();
      files.items.add(new File([bytes], name, {type: 'application/octet-stream'}));
      const input = document.querySelector(selector);
      input.files = files.files;
      input.dispatchEvent(new Event('change', {bubbles: true}));
    )JS",
                     json::array({big_input, name, size}));
    ASSERT_TRUE(gui_test::wait_for_element(*driver_, big_dialog, 15000));
  }

  static std::vector<json> calls_since(std::size_t from) { return gui_test::jmap_calls_since(*server_, from); }

  // The Email of the last `Email/set` create since `from` (null when none).
  static json created_email(std::size_t from) {
    json found;
    for (const json& call : calls_since(from))
      if (call[0] == "Email/set" && call[1].contains("create")) found = call[1]["create"]["draft"];
    return found;
  }

  // The data of the first files.* operation `op` the stand-in logged (null when none).
  static json file_op(const std::string& op) {
    const json state = store("state");
    for (const json& entry : state["files"]["log"])
      if (entry["op"] == op) return entry["data"];
    return nullptr;
  }
};

TEST_F(BigFilesTest, ABigFileGoesInPartsAndTheSentMailCarriesItsLinkWhileTheTransferIsCommitted) {
  constexpr int size = 2'621'440;  // 2.5 MiB: three parts of 1 MiB, 1 MiB and 0.5 MiB
  store("", {{"generate", 1}, {"files", {{"partSize", 1'048'576}, {"failParts", 1}, {"partStatus", 503}}}});
  ASSERT_NO_FATAL_FAILURE(open_view());
  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "ben@example.org", "Baupläne"));
  ASSERT_NO_FATAL_FAILURE(choose_big_file("plan.bin", size));
  EXPECT_TRUE(gui_test::wait_for_text(*driver_, std::string(big_dialog) + " [data-qm-file-summary]",
                                      "Gilt 14 Tage, ohne Kennwort"));
  ASSERT_TRUE(click_text(big_dialog, "Hochladen"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, transfer_chip, 30000))
      << gui_test::text_of(*driver_, composer::composer).substr(0, 600) << "\n"
      << store("state")["files"].dump().substr(0, 1500);

  // The parts passed the program's router as raw bytes: the stand-in has them all, attached.
  const json state = store("state")["files"];
  ASSERT_EQ(state["transfers"].size(), 1u);
  const std::string id = state["transfers"].begin().key();
  const json transfer = state["transfers"][id];
  EXPECT_EQ(transfer["state"], "attached");
  EXPECT_EQ(transfer["received"], size);
  EXPECT_EQ(file_op("prepare")["recipients"], json::array({"ben@example.org"}));

  const std::size_t from = server_->log().size();
  ASSERT_TRUE(click_text(composer::composer, "Senden"));
  ASSERT_TRUE(gui_test::poll_until([] { return !file_op("files.commit").is_null(); }, std::chrono::seconds(20)))
      << gui_test::text_of(*driver_, "#root").substr(0, 400);
  EXPECT_EQ(file_op("files.commit"), json({{"transferId", id}, {"recipients", json::array({"ben@example.org"})}}));
  EXPECT_EQ(store("state")["files"]["transfers"][id]["state"], "committed");

  const json email = created_email(from);
  ASSERT_FALSE(email.is_null());
  const std::string html = email["bodyValues"]["html"]["value"];
  const std::string text = email["bodyValues"]["text"]["value"];
  const std::string share = server_->base_url() + "/s/" + id;
  EXPECT_NE(html.find("data-qm-transfer=\"" + id + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"" + share + "\">Dateien herunterladen</a>"), std::string::npos) << html;
  EXPECT_NE(text.find("plan.bin (2,5 MB): " + share), std::string::npos) << text;
  EXPECT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-composer]')", 15000));
}

TEST_F(BigFilesTest, DiscardingAMailWithAFinishedTransferAbortsTheTransfer) {
  store("", {{"generate", 1}});
  ASSERT_NO_FATAL_FAILURE(open_view());
  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "ben@example.org", "Verworfen"));
  ASSERT_NO_FATAL_FAILURE(choose_big_file("entwurf.bin", 70'000));
  ASSERT_TRUE(click_text(big_dialog, "Hochladen"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, transfer_chip, 30000))
      << gui_test::text_of(*driver_, composer::composer).substr(0, 600);
  const std::string id = store("state")["files"]["transfers"].begin().key();

  ASSERT_TRUE(click_text(composer::composer, "Verwerfen"));
  ASSERT_TRUE(click_text("[data-qm-composer] [role=alertdialog]", "Verwerfen"));
  ASSERT_TRUE(gui_test::poll_until([] { return !file_op("files.abort").is_null(); }, std::chrono::seconds(15)));
  EXPECT_EQ(file_op("files.abort"), json({{"transferId", id}}));
  EXPECT_EQ(store("state")["files"]["transfers"][id]["state"], "aborted");
  EXPECT_TRUE(file_op("files.commit").is_null());
}

// A transfer that finished after the draft was saved makes the mail worth
// saving: closing the composer keeps the link block in the draft.
TEST_F(BigFilesTest, ClosingAfterATransferFinishedSavesItsBlockInTheDraft) {
  store("", {{"generate", 1}});
  ASSERT_NO_FATAL_FAILURE(open_view());
  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "ben@example.org", "Zum Schluss"));
  ASSERT_TRUE(click_text(composer::composer, "Entwurf speichern"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::saved_at, 20000));
  ASSERT_NO_FATAL_FAILURE(choose_big_file("schluss.bin", 70'000));
  ASSERT_TRUE(click_text(big_dialog, "Hochladen"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, transfer_chip, 30000))
      << gui_test::text_of(*driver_, composer::composer).substr(0, 600);
  const std::string id = store("state")["files"]["transfers"].begin().key();

  const std::size_t from = server_->log().size();
  driver_->click("[data-qm-composer] button[aria-label='Schlie\u00dfen']");
  EXPECT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-composer]')", 15000));
  const json email = created_email(from);
  ASSERT_FALSE(email.is_null());
  const std::string html = email["bodyValues"]["html"]["value"];
  EXPECT_NE(html.find("data-qm-transfer=\"" + id + "\""), std::string::npos) << html;
  EXPECT_EQ(store("state")["files"]["transfers"][id]["state"], "attached");
}

// An upload still running when the composer closes would finish into no
// draft: closing aborts it on the server.
TEST_F(BigFilesTest, ClosingDuringAnUploadAbortsItsTransfer) {
  // The parts answer 503 three times: the upload waits between its tries long enough to close.
  store("", {{"generate", 1}, {"files", {{"partSize", 65'536}, {"failParts", 3}, {"partStatus", 503}}}});
  ASSERT_NO_FATAL_FAILURE(open_view());
  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "ben@example.org", "Abgebrochen"));
  ASSERT_NO_FATAL_FAILURE(choose_big_file("lang.bin", 200'000));
  ASSERT_TRUE(click_text(big_dialog, "Hochladen"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-composer] [data-qm-bigfile-running]", 15000));
  ASSERT_TRUE(gui_test::poll_until([] { return !file_op("prepare").is_null(); }, std::chrono::seconds(15)));
  const std::string id = store("state")["files"]["transfers"].begin().key();

  driver_->click("[data-qm-composer] button[aria-label='Schlie\u00dfen']");
  EXPECT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-composer]')", 15000));
  ASSERT_TRUE(gui_test::poll_until([] { return !file_op("files.abort").is_null(); }, std::chrono::seconds(15)));
  EXPECT_EQ(file_op("files.abort"), json({{"transferId", id}}));
  EXPECT_EQ(store("state")["files"]["transfers"][id]["state"], "aborted");
}

TEST_F(BigFilesTest, TheRequestAddressOpensTheRequestDialogAndItsBlockGoesIntoTheMail) {
  store("", {{"generate", 1}});
  ASSERT_NO_FATAL_FAILURE(open_view());
  driver_->navigate("quelmar://localhost/mail?neu=1&anfordern=1");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, request_dialog, 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 300);
  EXPECT_TRUE(driver_->wait_for("return location.search === ''"));
  ASSERT_TRUE(
      driver_->wait_for("return [...document.querySelectorAll('[data-qm-file-request-dialog] option')].some((o) => "
                        "o.selected && o.textContent === 'Steuerunterlagen')"));
  const std::string fields = std::string(request_dialog) + " input";
  ASSERT_TRUE(gui_test::type_into(*driver_, fields + ":not([maxlength]):not([type=date])", "steuer@kunde.example"));
  ASSERT_TRUE(gui_test::type_into(*driver_, fields + "[maxlength='500']", "Belege 2026"));
  ASSERT_TRUE(click_text(request_dialog, "Anfrage erstellen"));
  ASSERT_TRUE(driver_->wait_for("return !document.querySelector('[data-qm-file-request-dialog]')", 15000));

  EXPECT_EQ(file_op("files.request"), json({{"templateId", "tpl-steuer"},
                                            {"subject", "Belege 2026"},
                                            {"recipients", json::array({"steuer@kunde.example"})}}));
  // The empty mail took the request's recipient and subject, and shows the notice.
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, composer::chip("steuer@kunde.example")));
  EXPECT_EQ(driver_->execute("return document.querySelector(arguments[0]).value", json::array({composer::subject})),
            "Belege 2026");
  EXPECT_TRUE(
      driver_->wait_for("return document.querySelector('[data-qm-composer]').textContent.includes('Der persönliche "
                        "Link steht in der Mail.')"));

  const std::size_t from = server_->log().size();
  ASSERT_TRUE(click_text(composer::composer, "Entwurf speichern"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, composer::saved_at, "Entwurf gespeichert"));
  const json email = created_email(from);
  ASSERT_FALSE(email.is_null());
  const std::string html = email["bodyValues"]["html"]["value"];
  EXPECT_NE(html.find("<strong>Unterlagen hochladen</strong><br>Bitte laden Sie die Unterlagen über diesen Link "
                      "hoch:<br><a href=\"" +
                      server_->base_url() + "/anfrage/"),
            std::string::npos)
      << html;
}

// Links from the server go into mail that leaves the house: a share link or
// a request link of another scheme than https never reaches the mail.
TEST_F(BigFilesTest, AShareLinkOfAnotherSchemeFailsTheUploadAndTheTransferIsAborted) {
  store("", {{"generate", 1}, {"files", {{"shareUrl", "javascript:alert(document.cookie)"}}}});
  ASSERT_NO_FATAL_FAILURE(open_view());
  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "ben@example.org", "Link"));
  ASSERT_NO_FATAL_FAILURE(choose_big_file("link.bin", 70'000));
  ASSERT_TRUE(click_text(big_dialog, "Hochladen"));
  const std::string failed = "[data-qm-composer] [data-qm-bigfile-failed='link.bin']";
  ASSERT_TRUE(driver_->wait_for(
      "const e = document.querySelector(" + json(failed).dump() +
          "); return !!e && e.textContent.includes('Nicht hochgeladen. Bitte wenden Sie sich an Ihre IT.')",
      30000))
      << gui_test::text_of(*driver_, composer::composer).substr(0, 600);
  EXPECT_FALSE(gui_test::present(*driver_, transfer_chip));
  ASSERT_TRUE(gui_test::poll_until([] { return !file_op("files.abort").is_null(); }, std::chrono::seconds(15)));
  const std::string id = store("state")["files"]["transfers"].begin().key();
  EXPECT_EQ(store("state")["files"]["transfers"][id]["state"], "aborted");

  const std::size_t from = server_->log().size();
  ASSERT_TRUE(click_text(composer::composer, "Entwurf speichern"));
  ASSERT_TRUE(gui_test::wait_for_text(*driver_, composer::saved_at, "Entwurf gespeichert"));
  const json email = created_email(from);
  ASSERT_FALSE(email.is_null());
  EXPECT_EQ(email["bodyValues"]["html"]["value"].get<std::string>().find("javascript:"), std::string::npos);
}

TEST_F(BigFilesTest, ARequestLinkOfAnotherSchemeFailsTheRequestAndNothingGoesIntoTheMail) {
  store("", {{"generate", 1},
             {"files",
              {{"requestAnswer",
                {{"invitations", json::array({{{"sent", true}}})},
                 {"single", true},
                 {"link", "javascript:alert(document.cookie)"}}}}}});
  ASSERT_NO_FATAL_FAILURE(open_view());
  driver_->navigate("quelmar://localhost/mail?neu=1&anfordern=1");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, request_dialog, 20000))
      << gui_test::text_of(*driver_, "#root").substr(0, 300);
  ASSERT_TRUE(
      driver_->wait_for("return [...document.querySelectorAll('[data-qm-file-request-dialog] option')].some((o) => "
                        "o.selected && o.textContent === 'Steuerunterlagen')"));
  const std::string fields = std::string(request_dialog) + " input";
  ASSERT_TRUE(gui_test::type_into(*driver_, fields + ":not([maxlength]):not([type=date])", "steuer@kunde.example"));
  ASSERT_TRUE(gui_test::type_into(*driver_, fields + "[maxlength='500']", "Belege 2026"));
  ASSERT_TRUE(click_text(request_dialog, "Anfrage erstellen"));
  EXPECT_TRUE(
      driver_->wait_for("return document.querySelector('[data-qm-file-request-dialog]').textContent.includes('Die "
                        "Anfrage konnte nicht erstellt werden.')",
                        15000))
      << gui_test::text_of(*driver_, request_dialog);
  EXPECT_FALSE(file_op("files.request").is_null());
  EXPECT_EQ(driver_->execute("return document.querySelector('[data-qm-composer]').innerHTML.includes('javascript:')"),
            false);
}

// A file from disk of QUELMAR_BIG_UPLOAD_MIB (200) MiB goes up in 5 MiB
// parts while the program's process tree (program, web and network
// processes) keeps about the memory of the parts in flight: its peak stays
// within 128 MiB above its idle memory before the upload. Prints the figures
// with the memory 4 s after the upload (bench/big-upload runs this alone
// with 1,024 MiB, aim: the peak at most 1.5 times idle). It runs last: the stand-in's request log then holds the
// parts, which would slow every later test that reads the log.
TEST_F(BigFilesTest, ABigFileFromDiskGoesUpWithTheMemoryOfAPartInFlight) {
  const char* wanted = std::getenv("QUELMAR_BIG_UPLOAD_MIB");
  const long mib = wanted != nullptr ? std::atol(wanted) : 200;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quelmar-gross-" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(std::size_t{1} << 20, '\0');
    for (long i = 0; i < mib; ++i) {
      for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j / 4096);
      out << block;
    }
  }
  struct Remove {
    std::filesystem::path path;
    ~Remove() { std::filesystem::remove(path); }
  } cleanup{file};
  store("", {{"generate", 1}, {"files", {{"partSize", 5 * 1'048'576}}}});
  ASSERT_NO_FATAL_FAILURE(open_view());
  ASSERT_NO_FATAL_FAILURE(composer::write_new(*driver_, "ben@example.org", "Gross"));
  driver_->execute("document.querySelector(arguments[0]).click = () => { window.__qmPicked = true; };",
                   json::array({big_input}));
  ASSERT_TRUE(gui_test::open_menu(*driver_, std::string(composer::composer) + " [data-qm-attach-menu]"));
  ASSERT_TRUE(click_text(composer::composer, "Große Datei senden"));
  driver_->send_keys(big_input, file.string());
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, big_dialog, 15000));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const pid_t driver = driver_->driver_pid();
  const long idle = program_tree_pss(driver);
  ASSERT_TRUE(click_text(big_dialog, "Hochladen"));
  long peak = idle;
  const auto started = std::chrono::steady_clock::now();
  bool done = false;
  while (!done && std::chrono::steady_clock::now() - started < std::chrono::minutes(10)) {
    peak = std::max(peak, program_tree_pss(driver));
    done = driver_->execute("return !!document.querySelector(arguments[0])", json::array({transfer_chip})) == true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double upload_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(done) << gui_test::text_of(*driver_, composer::composer).substr(0, 600);
  EXPECT_EQ(store("state")["files"]["transfers"].begin().value()["received"], mib * 1'048'576);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const long after = program_tree_pss(driver);
  std::printf(
      "big upload %ld MiB in %.1f s: process tree idle %.1f MiB, peak %.1f MiB (%.2f x idle), 4 s later %.1f MiB\n",
      mib, upload_s, idle / 1024.0, peak / 1024.0, static_cast<double>(peak) / idle, after / 1024.0);
  // About the memory of the parts in flight and of those the page has not
  // collected yet, not the file's: without that bound the tree grew by more
  // than the size of the file.
  EXPECT_LE(peak - idle, 128 * 1024);
}

}  // namespace
