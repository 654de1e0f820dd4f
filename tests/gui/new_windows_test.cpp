// The page's new windows and downloads in the real program: window.open of an
// app path under /window/ opens a message window of the asked size titled
// like the main window, other requests reach the desktop's default browser (a
// recording fake), a message window opens no further window; downloads land
// under safe, numbered names in the user's download folder (user-dirs.dirs)
// and are shown through the file manager on the bus (a recording
// org.freedesktop.FileManager1), a failed download leaves no file and is
// never shown; in device-only mode every window is titled "Quelmar Mail".
#include "local_mailbox.hpp"
#include "page_helpers.hpp"
#include "pages/mail_view.hpp"
#include "webdriver.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/bus_peer.hpp"
#include "tests/support/store_fixture.hpp"

// Last: the macros of Xlib clash with the headers above.
#include "close_request.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path home() { return std::getenv("HOME"); }
fs::path downloads_folder() { return home() / "Downloads"; }
fs::path shown_file() { return home() / "file-manager.jsonl"; }

// The user's download folder as the desktop names it.
void write_user_dirs(bool with_download_entry) {
  const fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::create_directories(config);
  std::ofstream out(config / "user-dirs.dirs", std::ios::trunc);
  out << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  if (with_download_entry) out << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
}

std::vector<json> shown() {
  std::ifstream in(shown_file());
  std::vector<json> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
  return calls;
}

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

// The X windows titled exactly `title` (_NET_WM_NAME) with their sizes: the
// shown ones, or all of them, hidden ones too.
struct XWindow {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
};
std::vector<XWindow> windows_titled(const std::string& title, bool shown_only = true) {
  const std::string tree = gui_test::output_of({"xwininfo", "-root", "-children"});
  static const std::regex child(R"((0x[0-9a-f]+) ")");
  std::vector<XWindow> found;
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), child); it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[1].str();
    const std::string name = gui_test::output_of({"xprop", "-id", id, "_NET_WM_NAME"});
    if (name != "_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\n") continue;
    const std::string info = gui_test::output_of({"xwininfo", "-id", id});
    if (shown_only && info.find("Map State: IsViewable") == std::string::npos) continue;
    std::smatch size;
    XWindow window;
    window.id = std::stoul(id, nullptr, 16);
    if (std::regex_search(info, size, std::regex(R"(Width: (\d+)\s+Height: (\d+))"))) {
      window.width = std::stoi(size[1].str());
      window.height = std::stoi(size[2].str());
    }
    found.push_back(window);
  }
  return found;
}

// A button that runs `code` when clicked, so the page acts on a user gesture.
// The code is part of the script's own text: the page's content security
// policy allows no evaluation of strings.
void add_button(gui_test::WebDriver& driver, const std::string& id, const std::string& code) {
  driver.execute(
      "const button = document.createElement('button');"
      "button.id = arguments[0];"
      "button.textContent = arguments[0];"
      "button.style = 'position:fixed;bottom:8px;right:8px;z-index:2147483647;width:120px;height:40px';"
      "button.onclick = () => { " +
          code +
          " };"
          "document.querySelectorAll('#' + arguments[0]).forEach((old) => old.remove());"
          "document.body.appendChild(button);"
          "return true;",
      json::array({id}));
}

class NewWindows : public gui_test::StandInAppTest {
 protected:
  static void SetUpTestSuite() {
    gui_test::install_fake_browser();
    write_user_dirs(true);
    fs::create_directories(downloads_folder());
    file_manager_ = std::make_unique<bus_test::Peer>(
        std::vector<std::string>{bus_test::system_python, QUELMAR_SOURCE_DIR "/tests/gui/file_manager.py",
                                 shown_file().string()},
        "org.freedesktop.FileManager1");
    ASSERT_TRUE(file_manager_->ready());
    StandInAppTest::SetUpTestSuite();
    ASSERT_TRUE(driver_->wait_for("return location.href.startsWith('quelmar://localhost/')", 60000));
  }
  static void TearDownTestSuite() {
    StandInAppTest::TearDownTestSuite();
    file_manager_.reset();
  }
  static std::string label() { return "127.0.0.1:" + std::to_string(server_->port()); }
  static inline std::unique_ptr<bus_test::Peer> file_manager_;
};

TEST_F(NewWindows, MessageWindowsAndTheOtherRequests) {
  const std::string title = "Quelmar Mail \u00b7 " + label();
  add_button(*driver_, "oeffnen", "window.qmMail = window.open('/window/x', '', 'popup,width=960,height=780');");
  driver_->click("#oeffnen");
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        for (const XWindow& w : windows_titled(title)) {
          if (w.width == 960 && w.height == 780) return true;
        }
        return false;
      },
      std::chrono::seconds(20)));
  // The page loaded into the new window is the app's own.
  ASSERT_TRUE(driver_->wait_for(
      "try { return window.qmMail && window.qmMail.location.pathname === '/window/x'; } catch (e) { return false; }",
      20000));

  // Paths next to /window/ go to the same path on the server in the browser;
  // from the message window no window opens, only web addresses reach the
  // browser.
  add_button(*driver_, "andere", "window.open('/windows?a=1#f'); window.open('/window');");
  driver_->click("#andere");
  add_button(*driver_, "aus-mail",
             "window.qmSecond = window.qmMail.open('/window/y');"
             "window.qmMail.open('https://aus-mail.example/seite');");
  driver_->click("#aus-mail");
  const std::vector<std::string> expected = {"https://" + label() + "/window", "https://" + label() + "/windows?a=1",
                                             "https://aus-mail.example/seite"};
  ASSERT_TRUE(gui_test::poll_until([&] { return gui_test::browser_received().size() >= expected.size(); },
                                   std::chrono::seconds(20)))
      << gui_test::browser_received().size();
  EXPECT_EQ(gui_test::browser_received(), expected);
  EXPECT_EQ(driver_->execute("return window.qmSecond === null"), true);
  EXPECT_EQ(windows_titled(title).size(), 2u);  // the main window and mail-1

  // A message window closes for real, when the page closes it and on a close
  // request of the desktop: its X window is gone, not hidden.
  driver_->execute("window.qmMail.close(); return true;");
  EXPECT_TRUE(
      gui_test::poll_until([&] { return windows_titled(title, false).size() == 1u; }, std::chrono::seconds(20)));
  add_button(*driver_, "noch-eins", "window.open('/window/z', '', 'popup,width=500,height=400');");
  driver_->click("#noch-eins");
  std::vector<XWindow> second;
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        second.clear();
        for (const XWindow& w : windows_titled(title)) {
          if (w.width == 500 && w.height == 400) second.push_back(w);
        }
        return second.size() == 1u;
      },
      std::chrono::seconds(20)));
  gui_test::request_close(second[0].id);
  EXPECT_TRUE(
      gui_test::poll_until([&] { return windows_titled(title, false).size() == 1u; }, std::chrono::seconds(20)));
  EXPECT_EQ(windows_titled(title).size(), 1u);  // the main window stays
}

TEST_F(NewWindows, DownloadsGetSafeNumberedNamesAndAreShown) {
  add_button(*driver_, "laden",
             "const a = document.createElement('a');"
             "a.href = URL.createObjectURL(new Blob(['Rechnung'], {type: 'application/pdf'}));"
             "a.download = window.qmName; document.body.appendChild(a); a.click(); a.remove();");
  const std::vector<std::string> names = {"Rechnung_März_.pdf", "Rechnung_März_ (2).pdf", "Rechnung_März_ (3).pdf"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    driver_->execute("window.qmName = 'Rechnung:März?.pdf'; return true;");
    driver_->click("#laden");
    const fs::path file = downloads_folder() / names[i];
    ASSERT_TRUE(gui_test::poll_until([&] { return shown().size() > i; }, std::chrono::seconds(20)));
    EXPECT_TRUE(fs::exists(file));
    const json call = shown()[i];
    EXPECT_EQ(call["method"], "ShowItems");
    EXPECT_EQ(call["uris"], json::array({file_uri(file)}));
  }
}

// A name longer than a file system takes is saved shortened before its
// extension, and shown.
TEST_F(NewWindows, ALongNameIsSavedShortened) {
  add_button(*driver_, "lang",
             "const a = document.createElement('a');"
             "a.href = URL.createObjectURL(new Blob(['lang'])); a.download = window.qmName;"
             "document.body.appendChild(a); a.click(); a.remove();");
  driver_->execute("window.qmName = arguments[0]; return true;", json::array({std::string(300, 'x') + ".txt"}));
  const std::size_t shown_before = shown().size();
  driver_->click("#lang");
  const fs::path file = downloads_folder() / (std::string(233, 'x') + ".txt");
  ASSERT_TRUE(gui_test::poll_until([&] { return shown().size() > shown_before; }, std::chrono::seconds(20)));
  EXPECT_EQ(shown().back()["uris"], json::array({file_uri(file)}));
  std::ifstream saved(file);
  std::string content;
  saved >> content;
  EXPECT_EQ(content, "lang");
}

std::set<std::string> downloaded() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(downloads_folder())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Downloads that fail for real leave no file and show nothing: neither the
// file manager nor the folder opener hears of them. A good download started
// right after each one is the only new file and the only one shown.
TEST_F(NewWindows, FailedDownloadsLeaveNoFileAndShowNothing) {
  struct Case {
    const char* what;
    std::string name;
    const char* before_click;  // page code run between making the source and the click
  };
  const std::vector<Case> cases = {
      {"the source is gone", "gescheitert.txt", "URL.revokeObjectURL(a.href);"},
  };
  const std::size_t shown_before = shown().size();
  std::set<std::string> files = downloaded();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    add_button(*driver_, "scheitert",
               std::string("const a = document.createElement('a');"
                           "a.href = URL.createObjectURL(new Blob(['weg'])); a.download = window.qmName;"
                           "document.body.appendChild(a);") +
                   c.before_click +
                   "a.click(); a.remove();"
                   "const b = document.createElement('a');"
                   "b.href = URL.createObjectURL(new Blob(['gut'])); b.download = 'Beleg.txt';"
                   "document.body.appendChild(b); b.click(); b.remove();");
    driver_->execute("window.qmName = arguments[0]; return true;", json::array({c.name}));
    driver_->click("#scheitert");
    const std::string good = i == 0 ? "Beleg.txt" : "Beleg (" + std::to_string(i + 1) + ").txt";
    ASSERT_TRUE(gui_test::poll_until([&] { return shown().size() > shown_before + i; }, std::chrono::seconds(20)));
    EXPECT_EQ(shown().back()["uris"], json::array({file_uri(downloads_folder() / good)}));
    files.insert(good);
    EXPECT_EQ(downloaded(), files);
  }
  // A failure noticed late would show up here.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(shown().size(), shown_before + cases.size());
  // The opener of folders is the fake browser: it got web addresses only.
  for (const std::string& opened : gui_test::browser_received()) EXPECT_TRUE(opened.starts_with("https://")) << opened;
}

// Opens the archived mail with five attachments in the reading pane.
void open_attachments_mail(gui_test::WebDriver& driver, test_support::StandIn& server) {
  gui_test::mail_store(server, "", {{"fixtures", json::array({"anhaenge.eml"})}});
  driver.navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::use_german(driver));
  ASSERT_TRUE(gui_test::wait_for_element(driver, gui_test::mail_view::folder("archive"), 20000));
  ASSERT_TRUE(gui_test::click(driver, gui_test::mail_view::folder("archive")));
  ASSERT_TRUE(gui_test::wait_for_element(driver, gui_test::mail_view::row("anhaenge"), 20000));
  gui_test::click(driver, gui_test::mail_view::row("anhaenge"));
  ASSERT_TRUE(gui_test::wait_for_element(driver, gui_test::mail_view::attachment("Notiz.txt"), 20000));
}

// The page's attachment links download through the program: the file lands
// under its name and is shown. An error answer (a blob the server does not
// have, a failing server) saves and shows nothing; the next click, answered by
// the mail store again, saves the next free name.
TEST_F(NewWindows, AttachmentsOfAMailAreSavedOnlyWhenTheyArrive) {
  ASSERT_NO_FATAL_FAILURE(open_attachments_mail(*driver_, *server_));
  // A file the page does not preview downloads on a click.
  const std::string link = gui_test::mail_view::attachment("paket.zip");
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, link, 20000));

  // The part's bytes as the server has them.
  const std::string href =
      driver_->execute("return document.querySelector(arguments[0]).getAttribute('href')", json::array({link}));
  const std::string blob_path = href.substr(0, href.find('?'));
  test_support::HttpRequest get;
  get.method = "GET";
  get.url = href;
  const std::string part = server_->request(get).body;
  ASSERT_FALSE(part.empty());

  struct Case {
    const char* what;
    json rule;  // answers the next request for the part, once
  };
  const std::vector<Case> cases = {
      {"the file as it is", nullptr},
      {"a blob the server does not have", {{"status", 404}, {"body", R"({"error":"not_found"})"}}},
      {"a failing server", {{"status", 500}, {"body", "kaputt"}}},
  };
  const std::size_t shown_before = shown().size();
  std::set<std::string> files = downloaded();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    if (!c.rule.is_null()) {
      json rule = c.rule;
      rule["method"] = "GET";
      rule["path"] = blob_path;
      rule["times"] = 1;
      server_->script(rule);
      const std::size_t logged = server_->log().size();
      driver_->click(link);
      ASSERT_TRUE(gui_test::poll_until(
          [&] {
            const json log = server_->log();
            for (std::size_t n = logged; n < log.size(); ++n) {
              if (log[n]["path"].get<std::string>().starts_with(blob_path)) return true;
            }
            return false;
          },
          std::chrono::seconds(20)));
    }
    // The next click gets the file from the mail store.
    driver_->click(link);
    const std::string name = i == 0 ? "paket.zip" : "paket (" + std::to_string(i + 1) + ").zip";
    ASSERT_TRUE(gui_test::poll_until([&] { return shown().size() > shown_before + i; }, std::chrono::seconds(20)));
    EXPECT_EQ(shown().back()["uris"], json::array({file_uri(downloads_folder() / name)}));
    files.insert(name);
    EXPECT_EQ(downloaded(), files);
    std::ifstream saved(downloads_folder() / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), part);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(shown().size(), shown_before + cases.size());
}

// The attachment bar: three chips and the rest on demand, a text file in a
// labelled preview dialog that Escape closes, and all five files in one ZIP
// named after the subject, repeated names numbered and unsafe characters
// replaced, read back from the download folder.
TEST_F(NewWindows, AttachmentsArePreviewedAndSavedTogetherAsAZip) {
  ASSERT_NO_FATAL_FAILURE(open_attachments_mail(*driver_, *server_));
  const auto chips = [&] {
    return driver_->execute("return document.querySelectorAll('[data-qm-reading-pane] [data-qm-attachment]').length")
        .get<int>();
  };
  EXPECT_EQ(chips(), 3);
  EXPECT_EQ(gui_test::text_of(*driver_, gui_test::mail_view::attachments_more), "Alle 5 Anh\u00e4nge anzeigen");
  ASSERT_TRUE(gui_test::click(*driver_, gui_test::mail_view::attachments_more));
  EXPECT_TRUE(gui_test::poll_until([&] { return chips() == 5; }, std::chrono::seconds(10)));

  gui_test::click(*driver_, gui_test::mail_view::attachment("Notiz.txt"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_,
                                         std::string(gui_test::mail_view::preview) + " [data-qm-preview-text]", 20000));
  EXPECT_EQ(gui_test::text_of(*driver_, std::string(gui_test::mail_view::preview) + " [data-qm-preview-text]"),
            "Gr\u00fc\u00dfe aus der Vorschau");
  EXPECT_EQ(driver_->execute("const d = document.querySelector(arguments[0]); return d.getAttribute('role') + ' ' + "
                             "document.getElementById(d.getAttribute('aria-labelledby')).textContent",
                             json::array({gui_test::mail_view::preview})),
            "dialog Notiz.txt");
  driver_->execute(
      "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return "
      "true;");
  EXPECT_TRUE(gui_test::poll_until([&] { return !gui_test::present(*driver_, gui_test::mail_view::preview); },
                                   std::chrono::seconds(10)));

  const std::set<std::string> before = downloaded();
  ASSERT_TRUE(gui_test::click(*driver_, gui_test::mail_view::attachments_zip));
  EXPECT_EQ(gui_test::text_of(*driver_, gui_test::mail_view::attachments_zip), "Alle als ZIP herunterladen (55 B)");
  std::string zip;
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        for (const std::string& name : downloaded()) {
          if (!before.contains(name) && name.starts_with("Anlagen zur Ansicht") && name.ends_with(".zip")) zip = name;
        }
        return !zip.empty();
      },
      std::chrono::seconds(20)));
  const std::string listed =
      gui_test::output_of({"python3", "-c",
                           "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None\n"
                           "for i in z.infolist(): print(i.filename, z.read(i), i.date_time[:3])",
                           (downloads_folder() / zip).string()});
  std::string empty_end;  // the rest of an empty ZIP's end record as Python shows it
  for (int i = 0; i < 18; ++i) empty_end += "\\x00";
  EXPECT_EQ(listed,
            "Notiz.txt b'Gr\\xc3\\xbc\\xc3\\x9fe aus der Vorschau' (2026, 12, 9)\n"
            "paket.zip b'PK\\x05\\x06" +
                empty_end +
                "' (2026, 12, 9)\n"
                "Liste.csv b'a;b' (2026, 12, 9)\n"
                "liste (2).CSV b'c;d' (2026, 12, 9)\n"
                "a_b_.bin b'roh' (2026, 12, 9)\n");
}

// A folder's export: the page gathers the mails as .eml files into one ZIP,
// saved under the folder's name in the download folder. It comes before the
// tests that take the download folder away and enter device-only mode.
TEST_F(NewWindows, AFolderIsExportedAsAZipOfItsMails) {
  gui_test::mail_store(*server_, "", {{"generate", 3}});
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::use_german(*driver_));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, gui_test::mail_view::row("g3"), 20000));
  const std::set<std::string> before = downloaded();
  ASSERT_TRUE(gui_test::open_menu(*driver_, "[data-qm-folder-menu='inbox']"));
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, "[data-qm-folder-op='export']"));
  ASSERT_TRUE(gui_test::click(*driver_, "[data-qm-folder-op='export']"));
  std::string zip;
  ASSERT_TRUE(gui_test::poll_until(
      [&] {
        for (const std::string& name : downloaded()) {
          if (!before.contains(name) && name.starts_with("Posteingang") && name.ends_with(".zip")) zip = name;
        }
        return !zip.empty();
      },
      std::chrono::seconds(20)))
      << gui_test::text_of(*driver_, "body").substr(0, 300);
  // Python's reader checks every entry's CRC and lists the names.
  const std::string listed =
      gui_test::output_of({"python3", "-c",
                           "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None\n"
                           "for n in sorted(z.namelist()): print(n, b'Inhalt der Nachricht' in z.read(n))",
                           (downloads_folder() / zip).string()});
  EXPECT_EQ(listed, "Nachricht 1.eml True\nNachricht 2.eml True\nNachricht 3.eml True\n");
}

// Without a download folder named by the desktop, no download is saved.
// A mail that came from a file (kept in the inbox) is not checked like
// delivered mail: a click on one of its links asks "Link öffnen?" with the
// address first, and only "Öffnen" hands it to the browser. A delivered
// mail's link goes to the browser at once.
TEST_F(NewWindows, ALinkInAMailFromAFileIsAskedAboutBeforeItOpens) {
  const std::string address = "https://example.net/angebot?x=1";
  gui_test::mail_store(
      *server_, "",
      {{"mails", json::array({
                     {{"id", "ablage"},
                      {"subject", "Aus der Ablage"},
                      {"keywords", json::array({"qm-file"})},
                      {"text", "Hier das Angebot: " + address}},
                     {{"id", "post"}, {"subject", "Zugestellt"}, {"text", "Siehe https://example.net/post"}},
                 })}});
  driver_->navigate("quelmar://localhost/mail");
  ASSERT_TRUE(gui_test::use_german(*driver_));
  const std::size_t before = gui_test::browser_received().size();
  const auto received = [](const std::string& url) {
    const std::vector<std::string> all = gui_test::browser_received();
    return std::count(all.begin(), all.end(), url);
  };
  const auto asked_before = received(address);

  ASSERT_TRUE(gui_test::mail_view::open_mail(*driver_, "ablage", "iframe[data-mail-frame]"));
  const std::string frame = gui_test::mail_view::pane("ablage") + " iframe[data-mail-frame]";
  ASSERT_TRUE(driver_->wait_for("const f = document.querySelector(" + json(frame).dump() +
                                    "); "
                                    "return !!f && !!f.contentDocument && !!f.contentDocument.querySelector('a')",
                                20000));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the pane settles before the click aims
  driver_->click_in_frame(frame, "a");
  const std::string question = "[data-qm-link-question]";
  ASSERT_TRUE(gui_test::wait_for_element(*driver_, question, 20000))
      << driver_
             ->execute(
                 "const f = document.querySelector(arguments[0]); return "
                 "f.contentDocument.documentElement.outerHTML.slice(0, 3000)",
                 json::array({frame}))
             .dump()
      << " received " << json(gui_test::browser_received()).dump();
  EXPECT_NE(gui_test::text_of(*driver_, question).find(address), std::string::npos)
      << gui_test::text_of(*driver_, question);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(gui_test::browser_received().size(), before);
  ASSERT_TRUE(driver_
                  ->execute("const b = [...document.querySelectorAll(arguments[0] + ' button')].find((b) => "
                            "b.textContent.trim() === '\u00d6ffnen'); "
                            "if (b) b.click(); return !!b;",
                            json::array({question}))
                  .get<bool>());
  ASSERT_TRUE(
      gui_test::poll_until([&] { return gui_test::browser_received().size() > before; }, std::chrono::seconds(20)));
  EXPECT_EQ(received(address), asked_before + 1);

  ASSERT_TRUE(gui_test::mail_view::open_mail(*driver_, "post", "iframe[data-mail-frame]"));
  const std::string delivered = gui_test::mail_view::pane("post") + " iframe[data-mail-frame]";
  ASSERT_TRUE(driver_->wait_for("const f = document.querySelector(" + json(delivered).dump() +
                                    "); "
                                    "return !!f && !!f.contentDocument && !!f.contentDocument.querySelector('a')",
                                20000));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  driver_->click_in_frame(delivered, "a");
  ASSERT_TRUE(
      gui_test::poll_until([&] { return gui_test::browser_received().size() > before + 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(received("https://example.net/post"), 1);
  EXPECT_FALSE(driver_->execute("return !!document.querySelector(arguments[0])", json::array({question})).get<bool>());
}

// Without a download folder named by the desktop a download goes to
// "Downloads" in the home folder, made when missing, and is shown there.
TEST_F(NewWindows, WithoutADesktopDownloadFolderTheFileGoesToDownloads) {
  driver_->end_session();
  driver_.reset();
  ASSERT_TRUE(gui_test::program_ended());
  write_user_dirs(false);
  const std::size_t shown_before = shown().size();
  start_program();
  ASSERT_TRUE(driver_->wait_for("return location.href.startsWith('quelmar://localhost/')", 60000));
  add_button(*driver_, "laden",
             "const a = document.createElement('a');"
             "a.href = URL.createObjectURL(new Blob(['x'])); a.download = 'ohne-ordner.txt';"
             "document.body.appendChild(a); a.click(); a.remove();");
  driver_->click("#laden");
  EXPECT_TRUE(gui_test::poll_until([&] { return fs::exists(downloads_folder() / "ohne-ordner.txt"); },
                                   std::chrono::seconds(20)));
  EXPECT_FALSE(fs::exists(home() / "ohne-ordner.txt"));
  EXPECT_TRUE(gui_test::poll_until([&] { return shown().size() == shown_before + 1; }, std::chrono::seconds(20)));
}

// Device-only mode names no server: the main window and every message window,
// open before or opened after, are titled plainly.
TEST_F(NewWindows, DeviceOnlyModeTitlesEveryWindowPlainly) {
  const std::string plain = "Quelmar Mail";
  const std::string with_server = plain + " \u00b7 " + label();
  const auto titled = [&](const std::string& title, std::size_t count) {
    return gui_test::poll_until([&] { return windows_titled(title).size() == count; }, std::chrono::seconds(20));
  };
  add_button(*driver_, "vorher", "window.open('/window/vorher', '', 'popup,width=640,height=480');");
  driver_->click("#vorher");
  ASSERT_TRUE(titled(with_server, 2));  // the main window and a message window

  // A mailbox added while no server holds a session starts device-only mode;
  // its peers' certificates come from the stand-in's CA, which the program
  // trusts already.
  const fs::path dir = test_support::make_temp_dir("quelmar-new-windows");
  {
    const gui_test::LocalMailbox mailbox(dir, {server_->state_dir() / "ca.pem", server_->state_dir() / "ca-key.pem"});
    ASSERT_TRUE(mailbox.running()) << mailbox.dovecot().log();
    const json added = mailbox.add(*driver_);
    ASSERT_EQ(added["status"], 200) << added.dump();
    ASSERT_EQ(added["body"]["local"], true) << added.dump();
  }
  fs::remove_all(dir);
  EXPECT_TRUE(titled(plain, 2));
  EXPECT_TRUE(windows_titled(with_server).empty());

  ASSERT_TRUE(driver_->wait_for("return document.readyState === 'complete' && !!document.body", 20000));
  add_button(*driver_, "nachher", "window.open('/window/nachher', '', 'popup,width=640,height=480');");
  driver_->click("#nachher");
  EXPECT_TRUE(titled(plain, 3));
}

}  // namespace
