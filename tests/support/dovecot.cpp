/*
 * Runs a private Dovecot master in a temporary folder that holds its configuration, certificate,
 * users, mail and logs. The constructor prepares the folder and accounts, then picks ports, writes
 * the configuration and starts the master, repeating these last steps when a port was taken. A
 * failed preparation step leaves the object not running, so callers check that before use.
 * Stopping and starting again reuse the same configuration file, and the helpers that read logs or
 * call doveadm work on that same folder.
 */
#include "tests/support/dovecot.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child.hpp"
#include "tests/support/command.hpp"
#include "tests/support/tls_server.hpp"

namespace test_support {
namespace {

// Probes readiness by making a real TCP connection and closing it at once; no IMAP or TLS is
// spoken.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// An id without an account entry falls back to its number as text.
std::string user_name(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// The passdb for bearer tokens with its settings file in `dir`, or nothing.
std::string oauth2_passdb(const DovecotOptions& options, const std::filesystem::path& dir) {
  // Empty text adds no block, and write_config tests the same option: only with an introspection
  // address does it limit the password file to plain and login, leaving the token mechanisms to
  // this passdb.
  if (options.oauth2_introspection_url.empty()) return {};
  // A copy the auth process may read (the original may lie in a private folder).
  std::error_code ignored;
  std::filesystem::copy_file(options.oauth2_ca_file, dir / "oauth2-ca.pem",
                             std::filesystem::copy_options::overwrite_existing, ignored);
  std::filesystem::permissions(dir / "oauth2-ca.pem", std::filesystem::perms(0644), ignored);
  std::ofstream settings(dir / "oauth2.conf");
  settings << "introspection_mode = post\n"
           << "introspection_url = " << options.oauth2_introspection_url << "\n"
           << "username_attribute = email\n"
           << "active_attribute = active\n"
           << "active_value = true\n"
           << "tls_ca_cert_file = " << (dir / "oauth2-ca.pem").string() << "\n";
  return "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " + (dir / "oauth2.conf").string() +
         "\n}\n";
}

}  // namespace

Dovecot::Dovecot(DovecotOptions options) {
  // mkdtemp replaces the X characters in place, so this must be a writable array. When it fails,
  // dir_ stays empty, which tells the destructor there is nothing to stop or remove.
  char pattern[] = "/tmp/quelmar-dovecot-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  namespace fs = std::filesystem;
  // Dovecot's own users must reach the folder when the tests run as root.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  if (!make_certificate(dir_, "IP:127.0.0.1,DNS:localhost", options.signer)) return;

  // As root, Dovecot's login processes must run as its unprivileged users
  // and the mail of the test users belongs to "dovecot"; otherwise every
  // process runs as the caller.
  const bool root = ::geteuid() == 0;
  // The record lies in static storage that a further lookup may overwrite. Without root, user_name
  // below asks for the same uid, so the values behind mail_owner stay right until write_config
  // reads them.
  const passwd* mail_owner = root ? ::getpwnam("dovecot") : ::getpwuid(::geteuid());
  if (mail_owner == nullptr) return;
  const std::string internal_user = root ? "dovecot" : user_name(::geteuid());
  const std::string internal_group = root ? "dovecot" : group_name(::getegid());
  const std::string login_user = root ? "dovenull" : user_name(::geteuid());
  fs::create_directories(dir_ / "mail");
  if (root && ::chown((dir_ / "mail").c_str(), mail_owner->pw_uid, mail_owner->pw_gid) != 0) return;
  mail_uid_ = mail_owner->pw_uid;
  mail_gid_ = mail_owner->pw_gid;
  for (const auto& [user, unused] : options.users) {
    // Dovecot writes raw logs only into a folder that already exists, so each user gets one up
    // front.
    fs::create_directories(dir_ / "rawlog" / user);
    fs::create_directories(dir_ / "mail" / user / "Maildir" / "cur");
    fs::create_directories(dir_ / "mail" / user / "Maildir" / "new");
    fs::create_directories(dir_ / "mail" / user / "Maildir" / "tmp");
  }
  // Must follow the loop above: as root, the folders just made belong to root, and the mail
  // processes could not write to them.
  own_mail();

  {
    std::ofstream passwd(dir_ / "passwd");
    for (const auto& [user, password] : options.users) passwd << user << ":{PLAIN}" << password << "\n";
  }
  // The ports are free when picked but may be taken by another test before
  // the master binds them: then it ends with "Address already in use" in its
  // log and starts again on other ports.
  for (int attempt = 0; attempt < 5; ++attempt) {
    plain_port_ = free_port();
    tls_port_ = free_port();
    while (tls_port_ == plain_port_) tls_port_ = free_port();
    // The ports are part of the configuration, so it is written again for each attempt.
    write_config(options, internal_user, internal_group, login_user, *mail_owner);
    if (start() || log().find("Address already in use") == std::string::npos) return;
    std::error_code ignored;
    // The log is searched for the port message after each attempt. Left in place, an old message
    // would make a later, different failure look like a taken port.
    fs::remove(dir_ / "log", ignored);
  }
}

void Dovecot::write_config(const DovecotOptions& options, const std::string& internal_user,
                           const std::string& internal_group, const std::string& login_user,
                           const passwd& mail_owner) const {
  const std::string d = dir_.string();
  std::ofstream conf(dir_ / "dovecot.conf");
  conf << "base_dir = " << d << "/run\n"
       << "state_dir = " << d << "/state\n"
       << "log_path = " << d << "/log\n"
       << "instance_name = quelmar-test-" << ::getpid() << "-" << plain_port_ << "\n"
       << "protocols = imap\n"
       << "listen = 127.0.0.1\n"
       << "ssl = " << (options.tls_required ? "required" : "yes") << "\n"
       << "ssl_cert = <" << d << "/cert.pem\n"
       << "ssl_key = <" << d << "/key.pem\n"
       << "ssl_min_protocol = TLSv1.2\n"
       << "disable_plaintext_auth = yes\n"
       << "auth_mechanisms = plain login xoauth2\n"
       << "default_internal_user = " << internal_user << "\n"
       << "default_internal_group = " << internal_group << "\n"
       << "default_login_user = " << login_user << "\n"
       << "first_valid_uid = 1\n"
       // Refusals come at once and repeated ones from 127.0.0.1 get no penalty.
       << "auth_failure_delay = 0\n"
       << "login_trusted_networks = 127.0.0.0/8\n"
       << oauth2_passdb(options, dir_) << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
       << d << "/passwd\n"
       << (options.oauth2_introspection_url.empty() ? "" : "  mechanisms = plain login\n") << "}\n"
       << "userdb {\n  driver = static\n  args = uid=" << mail_owner.pw_uid << " gid=" << mail_owner.pw_gid
       << " home=" << d << "/mail/%u\n}\n"
       << "mail_location = maildir:" << d << "/mail/%u/Maildir\n"
       << "service imap-login {\n  chroot =\n"
       << "  inet_listener imap {\n    port = " << plain_port_ << "\n  }\n"
       << "  inet_listener imaps {\n    port = " << tls_port_ << "\n    ssl = yes\n  }\n}\n"
       << "service anvil {\n  chroot =\n}\n";
  // A prefix alone writes no namespace. Separator "." with prefix "INBOX." gives an inbox
  // namespace where a folder Work is seen as INBOX.Work.
  if (!options.separator.empty() || !options.special_use.empty()) {
    conf << "namespace inbox {\n  inbox = yes\n";
    if (!options.separator.empty()) conf << "  separator = " << options.separator << "\n";
    conf << "  prefix = " << options.prefix << "\n";
    for (const auto& [folder, use] : options.special_use) {
      conf << "  mailbox \"" << folder << "\" {\n    special_use = " << use << "\n  }\n";
    }
    conf << "}\n";
  }
  if (options.rawlog) conf << "protocol imap {\n  rawlog_dir = " << d << "/rawlog/%u\n}\n";
  // Coming last, these lines can replace a setting given above.
  conf << options.extra_config;
}

bool Dovecot::start() {
  if (running_) return true;
  // The master stays in the foreground as the test's child, so it ends with
  // the test even when the test is killed; it writes run/master.pid.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  master_ = spawn_child({"/usr/sbin/dovecot", "-F", "-c", (dir_ / "dovecot.conf").string()},
                        ChildStreams{null_fd, null_fd, {}});
  if (null_fd >= 0) ::close(null_fd);
  if (master_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    // Both listeners must answer before the server counts as running, so a test can use either
    // port straight away.
    if (accepts(plain_port_) && accepts(tls_port_)) {
      running_ = true;
      return true;
    }
    int status = 0;
    if (::waitpid(master_, &status, WNOHANG) == master_) {  // it gave up (a port taken, a bad setting)
      // The wait has just reaped the master, so its pid is forgotten and a later stop does not
      // signal or wait for it.
      master_ = 0;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Still not listening after 15 seconds: the master is ended and reaped here, so a failed start
  // leaves no process behind.
  stop();
  return false;
}

void Dovecot::stop() {
  if (master_ <= 0) return;
  // SIGTERM ends the master and its services; the listeners are gone once it
  // has ended.
  ::kill(master_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int status = 0;
  // Zero means the master is still running; its pid, or an error, ends the loop.
  while (::waitpid(master_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(master_, SIGKILL);
      ::waitpid(master_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  master_ = 0;
  running_ = false;
}

Dovecot::~Dovecot() {
  if (dir_.empty()) return;
  // The master must end before its folder goes, as its processes still write logs and mail there.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Dovecot::own_mail() const {
  // Without root, the files already belong to the caller, who is the mail owner.
  if (::geteuid() != 0) return;
  namespace fs = std::filesystem;
  for (const char* top : {"mail", "rawlog"}) {
    if (!fs::exists(dir_ / top)) continue;
    (void)::chown((dir_ / top).c_str(), mail_uid_, mail_gid_);
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / top)) {
      (void)::chown(entry.path().c_str(), mail_uid_, mail_gid_);
    }
  }
}

std::string Dovecot::sent_by_clients(const std::string& user) const {
  std::string text;
  std::error_code ignored;
  // With the error code, a missing folder gives an empty loop instead of an exception, so the
  // result is empty text. Files come in no set order, so text from several sessions may not be in
  // the order they took place.
  for (const auto& entry : std::filesystem::directory_iterator(rawlog_dir(user), ignored)) {
    if (entry.path().extension() != ".in") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream part;
    part << file.rdbuf();
    text += part.str();
  }
  return text;
}

std::size_t Dovecot::sessions(const std::string& user) const {
  std::size_t count = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(rawlog_dir(user), ignored)) {
    if (entry.path().extension() == ".in") ++count;
  }
  return count;
}

std::string Dovecot::doveadm_command() const {
  return "/usr/bin/doveadm -c " + shell_quote((dir_ / "dovecot.conf").string());
}

std::string Dovecot::doveadm(const std::string& arguments) const {
  // Errors are folded into the output, and the exit code is dropped, so callers judge by the text.
  return run_command(doveadm_command() + " " + arguments + " 2>&1", 30).out;
}

std::string Dovecot::log() const {
  // Before the master has written a log, the file cannot be opened and the result is empty; the
  // constructor then finds no port message and does not retry.
  std::ifstream file(dir_ / "log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace test_support
