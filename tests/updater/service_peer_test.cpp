// Update checks and installs against the stand-in of the user's server,
// which serves release descriptions and packages; keys and signatures are
// made by minisign at test time. Installs that succeed end the process, so
// they run in the probe program; failures are checked here.
#include "updater/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child.hpp"
#include "tests/support/command.hpp"
#include "tests/support/state_fixture.hpp"
#include "tests/support/tls_server.hpp"
#include "tests/updater/minisign_tool.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/version.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::shell_quote;
using updater_test::read_text;
using updater_test::write_text;

// The program's own version, as the build writes it.
const std::string own_version(util::program_version);

// Descriptions carry the whole signature file as base64 text, so what sign_file returns goes
// through here before it is served.
std::string base64_of(const std::string& text) {
  return util::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Packages too big for the stand-in's scripts: package_server.py (Python's
// HTTP server over TLS on a loopback port) serving the files of a folder.
// Its certificate is trusted through the bundle it writes beside the
// stand-in's.
class PackageServer {
 public:
  // Failure shows only in the port: without a certificate, or when the port file does not appear
  // in time, port() stays 0 and the constructor still returns normally. Tests must check port()
  // before they use url().
  explicit PackageServer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir / "dateien");
    if (!test_support::make_certificate(dir / "tls", "IP:127.0.0.1")) return;
    std::stringstream bundle;
    if (const char* current = std::getenv("SSL_CERT_FILE")) bundle << std::ifstream(current).rdbuf();
    bundle << std::ifstream(dir / "tls" / "cert.pem").rdbuf();
    std::ofstream(dir / "bundle.pem") << bundle.str();
    child_ = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{
        "python3", std::string(QUELMAR_UPDATER_TEST_DIR) + "/package_server.py", (dir / "tls" / "cert.pem").string(),
        (dir / "tls" / "key.pem").string(), (dir / "dateien").string(), (dir / "port").string()});
    // Waits up to 100 times 100 ms, about ten seconds, for the child to write the port it listens
    // on.
    for (int i = 0; i < 100 && !fs::exists(dir / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fs::exists(dir / "port")) port_ = std::stoi(read_text(dir / "port"));
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  fs::path folder() const { return dir_ / "dateien"; }
  fs::path bundle() const { return dir_ / "bundle.pem"; }

 private:
  fs::path dir_;
  int port_ = 0;
  std::unique_ptr<test_support::ChildProcess> child_;
};

class UpdaterPeer : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    stand_in_ = server_.get();
    record_ = folder_.path() / "record";
  }

  // Serves the package under /pakete/<name> and a description of the version
  // pointing at it, signed by the keys (legacy: "Ed").
  void serve_release(const std::string& version, const std::string& package, const updater_test::KeyPair& keys,
                     bool legacy = false, const std::string& name = "neu", int times = 0) {
    // The name separates file and address of one package from another; a second call with the same
    // name overwrites the file.
    const fs::path file = folder_.path() / ("paket-" + name);
    write_text(file, package);
    const std::string signature = updater_test::sign_file(keys, file, legacy);
    // Both targets get the same address and signature, so one call serves a Debian installation as
    // well as an application image or a build-tree run.
    serve_description(
        {{"version", version},
         {"platforms",
          {{"linux-x86_64-deb", {{"url", stand_in_->url("/pakete/" + name)}, {"signature", base64_of(signature)}}},
           {"linux-x86_64", {{"url", stand_in_->url("/pakete/" + name)}, {"signature", base64_of(signature)}}}}}},
        times);
    // Base64 keeps the package's bytes exact inside the JSON rule; a changed byte would break the
    // signature.
    stand_in_->script(
        {{"method", "GET"}, {"path", "/pakete/" + name}, {"status", 200}, {"body_b64", base64_of(package)}});
  }
  // times: how often the description is served (0: always).
  void serve_description(const nlohmann::json& description, int times = 0) {
    // The rule gives the path without a query and still answers the updater's requests, which
    // carry channel, target and version.
    nlohmann::json rule = {
        {"method", "GET"}, {"path", "/api/app/update"}, {"status", 200}, {"body", description.dump()}};
    if (times > 0) rule["times"] = times;
    stand_in_->script(rule);
  }

  updater::Installation image_installation() const {
    return updater::Installation{updater::PackageKind::appimage, image_, {"--minimized"}};
  }
  std::string check(const updater::Installation& installation, updater::PendingUpdate& pending,
                    const std::string& channel = "stabil") {
    // Compared as text by the tests, which expect the keys in alphabetical order: available,
    // error, notes, version.
    return util::write_json(
        updater::fetch_update(stand_in_->url("/"), channel, keys_.configured_key, installation, pending));
  }
  std::vector<std::string> logged_paths() {
    std::vector<std::string> paths;
    for (const auto& entry : stand_in_->log()) paths.push_back(entry["path"]);
    return paths;
  }

  // A script that records its arguments and whether the process it replaced
  // still ran (a zombie counts as ended).
  std::string recording_script() const {
    // The script writes its arguments one per line, then a line about the process whose id is in
    // QUELMAR_TEST_OLD_PID. sed takes the state letter from /proc: no entry gives an empty text
    // and counts as ended, as does Z. With the arguments --minimized and 'zwei Worte' the record
    // is three lines. It is written under another name and then moved, so that wait_for_record
    // cannot see half of it. The record's path stands in plain single quotes and must not contain
    // one.
    return "#!/bin/sh\n"
           "state=$(sed -n 's/^State:[[:space:]]*\\([A-Z]\\).*/\\1/p' /proc/$QUELMAR_TEST_OLD_PID/status 2>/dev/null)\n"
           "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
           "  if [ -n \"$state\" ] && [ \"$state\" != Z ]; then echo alt-laeuft; else echo alt-beendet; fi\n"
           "} > '" +
           record_.string() + ".neu' && mv '" + record_.string() + ".neu' '" + record_.string() + "'\n";
  }
  std::string wait_for_record() const {
    // Gives up after 150 times 100 ms, about 15 seconds. The missing file then reads as an empty
    // string, so the caller's comparison fails instead of the test hanging. A record left from an
    // earlier run would end the wait at once.
    for (int i = 0; i < 150 && !fs::exists(record_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return read_text(record_);
  }
  static fs::path probe_program() { return fs::path(QUELMAR_BINARY_DIR) / "tests/updater/updater_probe"; }
  // The options go into the shell command as they are, so callers quote the values themselves;
  // only the program's path is quoted here. env sets the variables for the probe alone and leaves
  // the test process unchanged.
  std::string probe(const std::string& options, const fs::path& program = probe_program()) const {
    return "env " + options + " " + shell_quote(program.string());
  }

  test_support::StandIn* stand_in_ = nullptr;
  // Must stay above the four references below, which are bound to its members when the fixture is
  // built.
  updater_test::UpdateWorkspace work_;
  const updater_test::TempFolder& folder_ = work_.folder;
  const updater_test::KeyPair& keys_ = work_.keys;
  const updater_test::KeyPair& other_ = work_.other;
  const fs::path& image_ = work_.image;
  fs::path record_;
};

TEST_F(UpdaterPeer, CheckAsksTheOriginWithChannelTargetAndVersion) {
  serve_release("1.0.18", "x", keys_);
  updater::PendingUpdate pending;
  // The kind alone selects the -deb target in the request; the program path is not used by a
  // check.
  const updater::Installation deb{updater::PackageKind::deb, "/usr/bin/quelmar-mail", {}};
  const nlohmann::json answer =
      updater::fetch_update(stand_in_->url("/unter/pfad?x=1#y"), "stabil", keys_.configured_key, deb, pending);
  EXPECT_EQ(util::write_json(answer), R"({"available":true,"notes":null,"version":"1.0.18"})");
  const nlohmann::json log = stand_in_->log();
  // One request means that a check reads the description but does not fetch the package.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/app/update?channel=stabil&target=linux-x86_64-deb&version=" + own_version);
  // The updater's own client: no cookie, no proof, no client header.
  for (const auto& header : log[0]["headers"]) {
    // HTTP header names are case-insensitive, so they are compared in lower case.
    const std::string name = util::ascii_lower(header[0].get<std::string>());
    EXPECT_NE(name, "cookie");
    EXPECT_NE(name, "dpop");
    EXPECT_NE(name, "x-quelmar-client");
  }
  // A successful check leaves the release in the slot, where download_and_install_update later
  // finds it.
  EXPECT_TRUE(pending.release.with([](const auto& slot) { return slot.has_value(); }));
}

TEST_F(UpdaterPeer, CheckRepliesByVersion) {
  struct Case {
    std::string version;
    const char* notes;
    std::string reply;
  };
  // An equal version gives the short reply without notes or version. An older one and one that
  // differs only in its build part are both offered.
  const std::vector<Case> cases = {
      {own_version, nullptr, R"({"available":false})"},
      {"1.0.16", nullptr, R"({"available":true,"notes":null,"version":"1.0.16"})"},
      {own_version + "+build2", "Neu: Ordner",
       R"({"available":true,"notes":"Neu: Ordner","version":")" + own_version + R"(+build2"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    stand_in_->reset();
    // The signature belongs to no package. That is enough here, since a check wants a readable
    // signature and verification comes with the install.
    nlohmann::json description = {
        {"version", c.version},
        {"url", stand_in_->url("/p")},
        {"signature",
         base64_of(
             "untrusted comment: s\n"
             "RUQAAQIDBAUGBwABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=\n"
             "trusted comment: t\n"
             "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGiow==\n")}};
    // Left out entirely when there are none; the reply then says null.
    if (c.notes != nullptr) description["notes"] = c.notes;
    serve_description(description);
    updater::PendingUpdate pending;
    EXPECT_EQ(check(image_installation(), pending), c.reply);
  }
}

TEST_F(UpdaterPeer, CheckFailuresLeaveThePendingUpdate) {
  serve_release("1.0.18", "x", keys_);
  updater::PendingUpdate pending;
  EXPECT_EQ(check(image_installation(), pending), R"({"available":true,"notes":null,"version":"1.0.18"})");
  // Newer rules are matched first, so this one hides the good description from serve_release, and
  // the one below hides this in turn.
  stand_in_->script({{"path", "/api/app/update"}, {"status", 500}, {"body", "kaputt"}});
  EXPECT_EQ(check(image_installation(), pending),
            R"({"available":false,"error":"Update-Server antwortet mit Status 500"})");
  serve_description({{"version", "1.0.19"}});
  EXPECT_EQ(check(image_installation(), pending), R"({"available":false,"error":"Update ohne Download-Adresse"})");
  // Neither the failed request nor the refused description for 1.0.19 may clear or replace the
  // release found first.
  const auto version = pending.release.with([](const auto& slot) { return slot ? slot->version : ""; });
  EXPECT_EQ(version, "1.0.18");
  EXPECT_EQ(util::write_json(updater::fetch_update("", "stabil", keys_.configured_key, image_installation(), pending)),
            R"({"available":false,"error":"adresse"})");
}

TEST_F(UpdaterPeer, InstallWithoutAFoundUpdate) {
  updater::PendingUpdate pending;
  EXPECT_EQ(util::write_json(updater::download_and_install_update(keys_.configured_key, image_installation(), pending)),
            R"({"error":"kein Update","ok":false})");
  // The empty slot is noticed before any request goes out.
  EXPECT_TRUE(stand_in_->log().empty());
}

// A package that does not verify is refused and the image stays as it was.
TEST_F(UpdaterPeer, InstallRefusesWhatDoesNotVerify) {
  // serve is a function so that a case's rules are scripted inside the loop, after the reset, and
  // not while the table is built.
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* failure;
  };
  const std::string package = "#!/bin/sh\necho neu\n";
  // The lambdas capture by reference, so package and the fixture must outlive the table. In the
  // second case the release is signed by other_ while check and install are given the key of
  // keys_.
  const std::vector<Case> cases = {
      {"flipped package byte",
       [&] {
         serve_release("1.0.18", package, keys_);
         // Hides the package rule of serve_release: same length, but neu has become nex, while the
         // signature still belongs to the original bytes.
         stand_in_->script({{"path", "/pakete/neu"}, {"status", 200}, {"body", "#!/bin/sh\necho nex\n"}});
       },
       "Signatur ungültig"},
      {"another key", [&] { serve_release("1.0.18", package, other_); }, "Signatur von einem anderen Schlüssel"},
      {"edited trusted comment",
       [&] {
         const fs::path file = folder_.path() / "paket-neu";
         write_text(file, package);
         std::string signature = updater_test::sign_file(keys_, file, false);
         // The searched text is 18 characters long, so the replaced one is the first of the
         // comment: Quelmar becomes Xuelmar. The leading line break matters, because "untrusted
         // comment: " in the first line contains the same words. The signature over the package
         // stays valid; only the one that covers the trusted comment fails.
         signature.replace(signature.find("\ntrusted comment: ") + 18, 1, "X");
         serve_description(
             {{"version", "1.0.18"}, {"url", stand_in_->url("/pakete/neu")}, {"signature", base64_of(signature)}});
         stand_in_->script({{"path", "/pakete/neu"}, {"status", 200}, {"body", package}});
       },
       "Vertrauenswürdiger Kommentar der Signatur ungültig"},
      {"package not found",
       [&] {
         serve_release("1.0.18", package, keys_);
         stand_in_->script({{"path", "/pakete/neu"}, {"status", 404}, {"body", "weg"}});
       },
       "Update-Server antwortet mit Status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_->reset();
    c.serve();
    updater::PendingUpdate pending;
    // The check succeeds in each case, even with the wrong key, so the refusal below comes from
    // the install.
    ASSERT_EQ(check(image_installation(), pending), R"({"available":true,"notes":null,"version":"1.0.18"})");
    const nlohmann::json answer =
        updater::download_and_install_update(keys_.configured_key, image_installation(), pending);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.failure)) << answer.dump();
    EXPECT_EQ(read_text(image_), "altes Programm");
    EXPECT_EQ(fs::status(image_).permissions(), fs::perms(0700));
    // The image is the only entry in its folder, so no partly written replacement was left beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path() / "apps"), fs::directory_iterator()), 1);
  }
}

// A build-tree run cannot replace itself: it says so and downloads nothing.
TEST_F(UpdaterPeer, BuildTreeRunIsRefused) {
  serve_release("1.0.18", "x", keys_);
  updater::PendingUpdate pending;
  const updater::Installation build_tree{updater::PackageKind::unknown, "/work/build/quelmar-mail", {}};
  // Fills the slot, so the refusal below is due to the kind of installation and not to a missing
  // update.
  check(build_tree, pending);
  const nlohmann::json answer = updater::download_and_install_update(keys_.configured_key, build_tree, pending);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(
      answer["error"].get<std::string>().starts_with("Diese Installation kann sich nicht selbst aktualisieren"));
  // Only the check was logged: the refusal comes before the package is requested.
  EXPECT_EQ(logged_paths(),
            std::vector<std::string>{"/api/app/update?channel=stabil&target=linux-x86_64&version=" + own_version});
}

// The probe, started as an application image (APPIMAGE names it), installs the signed script over
// it and really starts it, after the probe itself has ended.
TEST_F(UpdaterPeer, AppImageInstallsAndStartsTheNewProgram) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    stand_in_->reset();
    // Otherwise wait_for_record would return the record of the first round straight away.
    fs::remove(record_);
    // The probe runs as the image itself.
    fs::copy_file(probe_program(), image_, fs::copy_options::overwrite_existing);
    const std::string script = recording_script();
    serve_release("1.0.18", script, keys_, legacy);
    // What follows -- is handed on to the new program. 'zwei Worte' shows that an argument with a
    // blank arrives as one and is not split again.
    const auto outcome = test_support::run_command(
        probe("APPIMAGE=" + shell_quote(image_), image_) + " " + shell_quote(stand_in_->url("/")) + " " +
        shell_quote(keys_.configured_key) + " check:stabil install -- --minimized 'zwei Worte'");
    EXPECT_EQ(outcome.status, 0);
    // Only the check prints a line; an install that succeeds ends in the restart and prints
    // nothing.
    EXPECT_EQ(outcome.out, "{\"available\":true,\"notes\":null,\"version\":\"1.0.18\"}\n");
    // The new program runs on its own after the probe has ended, so its record may come later than
    // the probe's exit.
    EXPECT_EQ(wait_for_record(), "--minimized\nzwei Worte\nalt-beendet\n");
    EXPECT_EQ(read_text(image_), script);
    EXPECT_EQ(fs::status(image_).permissions(), fs::perms(0755));
  }
}

// APPIMAGE that names another file than the running program (inherited from
// another program, or set by hand) makes no application image: a build-tree
// run stays one, downloads nothing and leaves that file alone.
TEST_F(UpdaterPeer, ForeignAppImageVariableIsIgnored) {
  serve_release("1.0.18", "#!/bin/sh\necho neu\n", keys_);
  const fs::path mount = folder_.path() / "mount";
  fs::create_directory(mount);
  // APPIMAGE names the workspace's image, but the program started is the probe in the build
  // folder, so the two do not match.
  const auto outcome = test_support::run_command(
      probe("APPIMAGE=" + shell_quote(image_) + " APPDIR=" + shell_quote(mount)) + " " +
      shell_quote(stand_in_->url("/")) + " " + shell_quote(keys_.configured_key) + " check:stabil install");
  // The probe exits with 0 even for a refused install; the refusal is in its second line.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "{\"available\":true,\"notes\":null,\"version\":\"1.0.18\"}\n"
            "{\"error\":\"Diese Installation kann sich nicht selbst aktualisieren: kein installiertes Paket\","
            "\"ok\":false}\n");
  EXPECT_EQ(read_text(image_), "altes Programm");
  EXPECT_EQ(logged_paths(),
            std::vector<std::string>{"/api/app/update?channel=stabil&target=linux-x86_64&version=1.0.17"});
}

// A package goes to disk while it arrives: a 128 MiB download, read to its
// end and checked against a signature of other bytes, raises the process's
// own memory by a few MiB at most, for both kinds of signature. A download
// cut short is refused. Neither reaches the installer, and nothing stays
// behind in the temporary folder.
TEST_F(UpdaterPeer, PackageStreamsToDiskAndOnlyAWholeVerifiedOneInstalls) {
  PackageServer files(folder_.path() / "paketserver");
  ASSERT_GT(files.port(), 0);
  {
    std::ofstream big(files.folder() / "gross", std::ios::binary);
    // One block of 1 MiB written 128 times, so the test does not hold the whole package in memory
    // either.
    const std::string block(std::size_t{1} << 20, 'q');
    for (int i = 0; i < 128; ++i) big << block;
  }
  const std::string small = "Debian-Paket 1.0.18";
  write_text(files.folder() / "klein", small);
  write_text(folder_.path() / "anders", "anderes Paket");
  const fs::path bin = folder_.path() / "bin";
  fs::create_directory(bin);
  const fs::path installer_record = folder_.path() / "installer";
  // Comes first on the probe's PATH in place of the real pkexec. It leaves a file when called, so
  // a missing file proves that no installer was started.
  write_text(bin / "pkexec", "#!/bin/sh\necho lief > '" + installer_record.string() + "'\n");
  fs::permissions(bin / "pkexec", fs::perms(0755));
  const fs::path temp = folder_.path() / "tmp";
  fs::create_directory(temp);

  struct Case {
    const char* name;
    const char* path;
    // What gets signed, independent of what path serves. For /gross it is another file, so the
    // signature is genuine but does not fit. For /kurz/klein it is the very file that is cut
    // short, so only the broken transfer can cause the failure.
    fs::path signed_file;
    bool legacy;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"ED, other bytes", "/gross", folder_.path() / "anders", false, "Signatur ungültig"},
      {"Ed, other bytes", "/gross", folder_.path() / "anders", true, "Signatur ungültig"},
      {"ED, cut short", "/kurz/klein", files.folder() / "klein", false, "Update-Server nicht erreichbar"},
      {"Ed, cut short", "/kurz/klein", files.folder() / "klein", true, "Update-Server nicht erreichbar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_->reset();
    const std::string signature = updater_test::sign_file(keys_, c.signed_file, c.legacy);
    serve_description({{"version", "1.0.18"}, {"url", files.url(c.path)}, {"signature", base64_of(signature)}});
    // ASan's quarantine of freed blocks would count as growth.
    const auto outcome = test_support::run_command(
        probe("QUELMAR_TEST_ANON_PEAK=1 ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\" "
              "SSL_CERT_FILE=" +
              shell_quote(files.bundle()) + " TMPDIR=" + shell_quote(temp) +
              " PATH=" + shell_quote(bin.string() + ":" + std::getenv("PATH"))) +
        " --deb /usr/bin/quelmar-mail " + shell_quote(stand_in_->url("/")) + " " + shell_quote(keys_.configured_key) +
        " check:stabil install");
    ASSERT_EQ(outcome.status, 0) << outcome.out;
    // With QUELMAR_TEST_ANON_PEAK set, the answer of each step is followed by a line with the
    // memory growth, which makes four lines for a check and an install.
    std::istringstream lines(outcome.out);
    std::string checked, check_growth, installed, install_growth;
    std::getline(lines, checked);
    std::getline(lines, check_growth);
    std::getline(lines, installed);
    std::getline(lines, install_growth);
    EXPECT_EQ(checked, R"({"available":true,"notes":null,"version":"1.0.18"})");
    const nlohmann::json answer = nlohmann::json::parse(installed);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.failure)) << installed;
    ASSERT_TRUE(install_growth.starts_with("anon_growth_kb ")) << outcome.out;
    // The number starts after the 15 characters of "anon_growth_kb ". The limit is 16384 kB, while
    // a package of 128 MiB held in memory would add 131072 kB.
    EXPECT_LT(std::stol(install_growth.substr(15)), 16 * 1024) << outcome.out;
    EXPECT_FALSE(fs::exists(installer_record));
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

// Debian package: a check finds 1.0.18, a later check fails, the install
// still installs 1.0.18 with the installer (a recording stand-in on PATH) and
// starts the installed program's path.
TEST_F(UpdaterPeer, DebInstallAfterAFailedCheck) {
  const fs::path bin = folder_.path() / "bin";
  fs::create_directory(bin);
  const fs::path installer_record = folder_.path() / "installer";
  // Records its arguments and then the content of the third, the package file. Reading it during
  // the call shows that the file is still there and complete when the installer runs.
  write_text(bin / "pkexec", "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; cat \"$3\"; } > '" +
                                 installer_record.string() + "'\n");
  fs::permissions(bin / "pkexec", fs::perms(0755));
  const fs::path program = folder_.path() / "quelmar-mail";
  write_text(program, recording_script());
  fs::permissions(program, fs::perms(0755));
  // Rules match newest first: the description answers once, then 503.
  stand_in_->script({{"path", "/api/app/update"}, {"status", 503}});
  // The last argument limits the description to one answer: the first check gets 1.0.18 and the
  // second falls through to the 503 rule above. The package rule has no limit, so the install can
  // still load it.
  serve_release("1.0.18", "Debian-Paket 1.0.18", keys_, false, "deb-18", 1);
  const auto outcome =
      test_support::run_command(probe("PATH=" + shell_quote(bin.string() + ":" + std::getenv("PATH"))) + " --deb " +
                                shell_quote(program) + " " + shell_quote(stand_in_->url("/")) + " " +
                                shell_quote(keys_.configured_key) + " check:vorab check:vorab install -- --minimized");
  EXPECT_EQ(outcome.out,
            "{\"available\":true,\"notes\":null,\"version\":\"1.0.18\"}\n"
            "{\"available\":false,\"error\":\"Update-Server antwortet mit Status 503\"}\n");
  const std::string record = wait_for_record();
  EXPECT_EQ(record, "--minimized\nalt-beendet\n");
  const std::string installed = read_text(installer_record);
  EXPECT_TRUE(installed.starts_with("dpkg\n-i\n/")) << installed;
  // The package text has no line break at its end, so nothing may follow it in the record.
  EXPECT_TRUE(installed.ends_with("/paket.deb\nDebian-Paket 1.0.18")) << installed;
  const auto paths = logged_paths();
  // Two checks and one download: the install uses the release kept from the first check and does
  // not ask for a description again.
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "/api/app/update?channel=vorab&target=linux-x86_64-deb&version=" + own_version);
  EXPECT_EQ(paths[2], "/pakete/deb-18");
}

}  // namespace
