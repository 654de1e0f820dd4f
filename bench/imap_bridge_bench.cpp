// The bridge to IMAP mailboxes against the same IMAP commands sent raw on
// one connection, interleaved in one run against one Dovecot seeded here:
//   list:   the first 50 of a 5,000-mail INBOX (Email/query, then Email/get
//           with the list properties) vs SELECT, UID SEARCH ALL, SELECT,
//           UID FETCH of 50 UIDs with the 64 KiB prefix;
//   sort:   a subject sort over 2,001 rows in three folders vs SELECT and
//           UID SEARCH ALL per folder, then SELECT and UID FETCH of the
//           From and Subject lines per folder;
//   reopen: the download of a mail already opened once (served from the
//           response cache) vs one raw UID FETCH BODY.PEEK[];
//   large:  the first 50 of a 50,000-mail folder through the bridge vs
//           Python's imaplib (an independent client, signed in once)
//           selecting the folder and fetching the same 50 mails with the
//           same items (bench/imap_bridge_imaplib.py).
// Prints the median of each side and their ratio.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/account/account.hpp"
#include "providers/account/bridge.hpp"
#include "providers/jmap/ids.hpp"
#include "providers/jmap/router.hpp"
#include "providers/imap/data.hpp"
#include "providers/imap/session.hpp"
#include "offline/accounts.hpp"
#include "offline/store.hpp"
#include "tests/support/child.hpp"
#include "tests/support/dovecot.hpp"
#include "tests/support/tls_server.hpp"
#include "util/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// One user per measurement, so each mailbox holds just the mails its own figures need.
constexpr const char* list_user = "liste@example.org";
constexpr const char* sort_user = "sort@example.org";
constexpr const char* large_user = "gross@example.org";
constexpr const char* password = "geheim";

// Takes a copy because it sorts. The list must not be empty; an even count gives the upper of the
// two middle values, so 15 values use index 7 and 4 values use index 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Wall time of one call in milliseconds. The callable's result is dropped, so callers hand results
// out through captured references.
template <class F>
double timed(F&& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds one mail from its number alone, so each run seeds the same content. Multiplying by 7919
// modulo the prime 10007 scatters the subjects: mail 1 gets 7919 and mail 2 gets 5831, so subject
// order differs from arrival order. The subject is a MIME encoded word that a reader has to decode
// before sorting, and the body runs from 600 to 999 characters.
std::string mail(int i, const std::string& tag) {
  return "From: Absender " + std::to_string(i % 13) + " <a" + std::to_string(i % 13) +
         "@example.org>\r\n"
         "To: anna@example.org\r\nSubject: =?UTF-8?Q?" +
         tag + "_Betreff_" + std::to_string((i * 7919) % 10007) +
         "?=\r\nDate: Tue, 05 Mar 2024 09:15:00 +0100\r\nMessage-ID: <" + tag + std::to_string(i) +
         "@example.org>\r\n\r\n" + std::string(600 + i % 400, 'x') + "\r\n";
}

// Writes the mails straight into a Maildir, which needs cur, new and tmp side by side. The empty
// flag list after ":2," leaves each mail unread.
void seed(const std::filesystem::path& dir, int count, const std::string& tag) {
  std::filesystem::create_directories(dir / "cur");
  std::filesystem::create_directories(dir / "new");
  std::filesystem::create_directories(dir / "tmp");
  for (int i = 1; i <= count; ++i) {
    std::ofstream file(dir / "cur" / ("1700000000." + std::to_string(i) + ".seed:2,"), std::ios::binary);
    file << mail(i, tag);
  }
}

// Signs in once and hands the session to the caller, who keeps it for all rounds; sign-in time
// therefore stays out of the raw figures. A failed sign-in ends the program.
providers::imap::ImapSession raw_session(int port, const char* user) {
  providers::imap::ImapLogin login;
  login.host = "127.0.0.1";
  login.port = static_cast<std::uint16_t>(port);
  login.login = user;
  login.password = password;
  providers::imap::ImapSignIn signed_in = providers::imap::connect_imap(login);
  if (!signed_in.session) {
    std::fprintf(stderr, "sign-in: %s\n", signed_in.text.c_str());
    std::exit(1);
  }
  return std::move(*signed_in.session);
}

// Unwraps a command's responses or ends the program, so a failed command can never pass as a fast
// one.
std::vector<providers::imap::Response> must(util::Result<std::vector<providers::imap::Response>> result) {
  if (!result) {
    std::fprintf(stderr, "IMAP: %s\n", result.failure().c_str());
    std::exit(1);
  }
  return std::move(result).value();
}

// Gathers the UIDs from each response that reads as a search result and passes over the others.
// They belong to the folder selected at the time.
std::vector<std::uint32_t> search_all(providers::imap::ImapSession& imap) {
  std::vector<std::uint32_t> uids;
  for (const providers::imap::Response& response : must(imap.run("UID SEARCH ALL"))) {
    if (auto found = providers::imap::read_search(response)) uids.insert(uids.end(), found->begin(), found->end());
  }
  return uids;
}

// Makes an IMAP UID set, such as "3,7,9". An empty list gives an empty string, which is no valid
// set, so a fetch needs at least one UID.
std::string joined(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (const std::uint32_t uid : uids) out += (out.empty() ? "" : ",") + std::to_string(uid);
  return out;
}

// Calls the router directly, with no HTTP connection between. Each entry of the returned array is
// a name, a result and a tag, so [1][1] is the result of the second call. Writing the request and
// parsing the reply count towards the bridge's time.
json bridge_batch(providers::account::Bridge& bridge, const std::string& account, const json& calls) {
  const std::string body = util::write_json({{"calls", calls}});
  auto reply = providers::jmap::route_ext_api(bridge, account, "POST", "/api/jmap", {},
                                              std::vector<std::uint8_t>(body.begin(), body.end()));
  if (!reply) {
    std::fprintf(stderr, "bridge: %s\n", reply.failure().c_str());
    std::exit(1);
  }
  return json::parse(reply.value().body)["methodResponses"];
}

// Python's imaplib as a child: a line of UIDs in, its milliseconds out.
struct Imaplib {
  FILE* to = nullptr;
  FILE* from = nullptr;
  pid_t pid = -1;

  Imaplib(const std::string& script, int port, const std::filesystem::path& ca_file) {
    // The child reads from in[0] and writes to out[1]; this side keeps in[1] and out[0].
    // Close-on-exec stops the child from holding copies of this side's ends, which would hide the
    // end of its input. Closing the child's ends here likewise lets fgets see the end of output
    // when the child dies.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
    pid = test_support::spawn_child(
        {"/usr/bin/python3", script, std::to_string(port), ca_file.string(), large_user, password, "Gross"},
        test_support::ChildStreams{in[0], out[1], {in[1], out[0]}});
    ::close(in[0]);
    ::close(out[1]);
    to = ::fdopen(in[1], "w");
    from = ::fdopen(out[0], "r");
    if (pid <= 0 || to == nullptr || from == nullptr) std::exit(1);
  }
  ~Imaplib() {
    // The pipe has to close before the wait: a child still reading then meets the end of its
    // input, while waiting first could leave both sides blocked.
    std::fclose(to);
    std::fclose(from);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  double fetch(const std::string& uids) {
    std::fprintf(to, "%s\n", uids.c_str());
    // Without the flush the line would stay in the stdio buffer and both processes would wait for
    // each other.
    std::fflush(to);
    char line[64];
    if (std::fgets(line, sizeof line, from) == nullptr) {
      std::fprintf(stderr, "imaplib ended\n");
      std::exit(1);
    }
    return std::atof(line);
  }
};

// The aim is the highest ratio that still counts as met: 30 ms against 20 ms is 1.50 and meets
// 2.0. A missed aim is only printed and leaves the exit status alone.
void report(const char* name, const std::vector<double>& bridge, const std::vector<double>& raw, double aim) {
  const double b = median(bridge);
  const double r = median(raw);
  std::printf("%-7s bridge %8.2f ms  raw %8.2f ms  ratio %.2f  (aim %.2f: %s)\n", name, b, r, b / r, aim,
              b / r <= aim ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  // Counts the measured rounds; one more runs before them.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  // The default path is relative to the working directory, so a run from elsewhere has to pass the
  // script as the second argument.
  const std::string imaplib_script = argc > 2 ? argv[2] : "bench/imap_bridge_imaplib.py";
  char pattern[] = "/tmp/quelmar-bench-imap-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  // The certificate has to exist, and SSL_CERT_FILE has to name it, before the first client signs
  // in to the server over TLS.
  if (!test_support::make_certificate(dir, "DNS:quelmar-bench-ca")) return 1;
  ::setenv("SSL_CERT_FILE", (dir / "cert.pem").c_str(), 1);
  test_support::DovecotOptions options;
  options.users = {{list_user, password}, {sort_user, password}, {large_user, password}};
  options.signer = test_support::Signer{dir / "cert.pem", dir / "key.pem"};
  options.separator = "/";
  test_support::Dovecot dovecot(std::move(options));
  if (!dovecot.running()) {
    std::fprintf(stderr, "%s", dovecot.log().c_str());
    return 1;
  }
  seed(dovecot.maildir(list_user), 5000, "Liste");
  // Three folders of the sort user (Maildir++: ".Name"), 2,001 mails in all.
  const char* folders[] = {"Eins", "Zwei", "Drei"};
  // Three times 667 gives the 2,001 mails that the sort's total is checked against.
  constexpr int per_folder = 667;
  for (const char* folder : folders) seed(dovecot.maildir(sort_user) / (std::string(".") + folder), per_folder, folder);
  {
    // Dovecot reads the subscribed folders from this file, one name per line and without the
    // leading dot of the directory.
    std::ofstream subscriptions(dovecot.maildir(sort_user) / "subscriptions");
    for (const char* folder : folders) subscriptions << folder << "\n";
  }
  seed(dovecot.maildir(large_user) / ".Gross", 50'000, "Gross");
  std::ofstream(dovecot.maildir(large_user) / "subscriptions") << "Gross\n";
  dovecot.own_mail();

  auto store = offline::open_store((dir / "offline.db").string(), std::nullopt);
  if (!store.ok()) return 1;
  offline::rekey_store(*store.value(), "geraet");
  // The id chooses the mailbox in later calls: ext:1 for list and reopen, ext:2 for sort, ext:3
  // for the large folder.
  for (const auto& [id, user] :
       {std::pair{"ext:1", list_user}, std::pair{"ext:2", sort_user}, std::pair{"ext:3", large_user}}) {
    providers::account::Account account;
    account.id = id;
    account.kind = "other";
    account.email = user;
    account.login = user;
    account.password = password;
    account.imap_host = "127.0.0.1";
    account.imap_port = static_cast<std::uint16_t>(dovecot.tls_port());
    account.smtp_host = "127.0.0.1";
    providers::account::store_ext_account(*store.value(), account);
  }
  providers::account::Bridge bridge(store.value());
  providers::imap::ImapSession raw_list = raw_session(dovecot.tls_port(), list_user);
  providers::imap::ImapSession raw_sort = raw_session(dovecot.tls_port(), sort_user);

  // The mailbox id is derived from the folder's name, so the calls can be built without first
  // asking for the folder list.
  const std::string inbox = providers::jmap::hash_id('b', "INBOX");
  // The "#ids" reference feeds the query's ids into Email/get, so both steps travel in one batch.
  const json list_calls = json::parse(R"([["Email/query",{"filter":{"inMailbox":")" + inbox +
                                      R"("},"limit":50},"q"],["Email/get",{"#ids":{"resultOf":"q","path":"/ids"},)"
                                      R"("properties":["id","threadId","mailboxIds","keywords","size","receivedAt",)"
                                      R"("from","to","subject","preview","hasAttachment"]},"g"]])");
  // With no mailbox filter the query spans the account's folders, and the limit cuts the reply to
  // 50 ids.
  const json sort_calls =
      json::parse(R"([["Email/query",{"sort":[{"property":"subject","isAscending":true}],"limit":50},"q"]])");

  const std::string gross = providers::jmap::hash_id('b', "Gross");
  // Same calls as the list measurement; only the mailbox in the query's filter changes.
  json large_calls = list_calls;
  large_calls[0][1]["filter"]["inMailbox"] = gross;
  // Declared after the server, so at the end of main the child is shut down before Dovecot.
  Imaplib imaplib(imaplib_script, dovecot.tls_port(), dir / "cert.pem");

  // Warm-up: first sign-ins, folder lists and Dovecot's indexes.
  bridge_batch(bridge, "ext:1", list_calls);
  bridge_batch(bridge, "ext:2", sort_calls);
  bridge_batch(bridge, "ext:3", large_calls);
  std::vector<double> large_bridge, large_imaplib;

  std::vector<double> list_bridge, list_raw, sort_bridge, sort_raw, open_bridge, open_raw;
  std::string reopen_id;
  // Runs rounds + 1 passes, numbered from 0: the default of 15 makes 16.
  for (int round = 0; round <= rounds; ++round) {
    json got;
    const double b = timed([&] { got = bridge_batch(bridge, "ext:1", list_calls); });
    // A short list would make the bridge look fast for less work, so anything but 50 mails ends
    // the run.
    if (got[1][1]["list"].size() != 50) {
      std::fprintf(stderr, "list: %s\n", got.dump().substr(0, 300).c_str());
      return 1;
    }
    const double r = timed([&] {
      must(raw_list.run("SELECT \"INBOX\""));
      std::vector<std::uint32_t> uids = search_all(raw_list);
      // Sorting in reverse puts the highest UIDs, the latest arrivals, first. With UIDs 1 to 5000
      // the cut keeps 5000 down to 4951.
      std::sort(uids.rbegin(), uids.rend());
      uids.resize(std::min<std::size_t>(uids.size(), 50));
      must(raw_list.run("SELECT \"INBOX\""));
      // PEEK leaves the mails unread, so a round does not change the flags the next one reads.
      // 65536 bytes is the 64 KiB prefix.
      must(raw_list.run("UID FETCH " + joined(uids) + " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[]<0.65536>)"));
    });
    const double sb = timed([&] { got = bridge_batch(bridge, "ext:2", sort_calls); });
    // Every hit counts, not only the rows the sort looked at.
    if (got[0][1]["total"] != 3 * per_folder) {
      std::fprintf(stderr, "sort: %s\n", got.dump().substr(0, 300).c_str());
      return 1;
    }
    const double sr = timed([&] {
      // All folders are searched before the first fetch, so each is selected twice. UIDs mean
      // something only within their folder, hence found[i] goes with folders[i] and its SELECT
      // comes first. The raw side fetches the sort fields but does no sorting.
      std::vector<std::vector<std::uint32_t>> found;
      for (const char* folder : folders) {
        must(raw_sort.run(std::string("SELECT \"") + folder + "\""));
        found.push_back(search_all(raw_sort));
      }
      for (std::size_t i = 0; i < found.size(); ++i) {
        must(raw_sort.run(std::string("SELECT \"") + folders[i] + "\""));
        must(raw_sort.run("UID FETCH " + joined(found[i]) +
                          " (UID INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])"));
      }
    });
    // Picks the eighth listed mail once and opens it outside the timing; later rounds keep the
    // same id.
    if (reopen_id.empty()) {
      reopen_id = bridge_batch(bridge, "ext:1", list_calls)[0][1]["ids"][7];
      bridge_batch(bridge, "ext:1", json::array({json::array({"Email/get", {{"ids", {reopen_id}}}, "g"})}));
    }
    const auto parsed = providers::jmap::parse_email_id(reopen_id);
    const double ob = timed([&] {
      auto reply = providers::jmap::route_ext_api(bridge, "ext:1", "GET", "/api/blob/" + reopen_id, {}, {});
      if (!reply || reply.value().status != 200) std::exit(1);
    });
    // Needs no SELECT, since this connection still has INBOX selected from the list step.
    const double orw =
        timed([&] { must(raw_list.run("UID FETCH " + std::to_string(parsed->uid) + " (UID BODY.PEEK[])")); });
    json large;
    const double lb = timed([&] { large = bridge_batch(bridge, "ext:3", large_calls); });
    if (large[0][1]["total"] != 50'000 || large[1][1]["list"].size() != 50) {
      std::fprintf(stderr, "large: %s\n", large.dump().substr(0, 300).c_str());
      return 1;
    }
    // Translates the bridge's ids into UIDs, outside the timing, so that imaplib fetches exactly
    // the mails the bridge returned.
    std::string uids;
    for (const json& id : large[0][1]["ids"]) {
      uids += (uids.empty() ? "" : ",") + std::to_string(providers::jmap::parse_email_id(id.get<std::string>())->uid);
    }
    // The child reports its own measurement, so the pipe's round trip is not part of it.
    const double lp = imaplib.fetch(uids);
    if (round == 0) continue;  // the first round warms the caches of both sides
    large_bridge.push_back(lb);
    large_imaplib.push_back(lp);
    list_bridge.push_back(b);
    list_raw.push_back(r);
    sort_bridge.push_back(sb);
    sort_raw.push_back(sr);
    open_bridge.push_back(ob);
    open_raw.push_back(orw);
  }
  report("list", list_bridge, list_raw, 2.0);
  report("sort", sort_bridge, sort_raw, 1.5);
  // An aim of 1.0 asks that a reopened mail come no slower than one raw fetch.
  report("reopen", open_bridge, open_raw, 1.0);
  const double lb = median(large_bridge);
  const double lp = median(large_imaplib);
  // Applies the rule of report with an aim of 2.00, printed separately because the other side here
  // is imaplib.
  std::printf("large   bridge %8.2f ms  imaplib %6.2f ms  ratio %.2f  (aim 2.00: %s)\n", lb, lp, lb / lp,
              lb / lp <= 2.0 ? "met" : "missed");
  std::filesystem::remove_all(dir);
  return 0;
}
