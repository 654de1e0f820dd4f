/*
 * A Python server script runs as a child process, and a libcurl client talks to it. The StandIn
 * constructor waits for the script's ready file and takes the port, URLs and CA file from it;
 * after that its methods steer the server through JSON requests under /__stand_in/. Those control
 * calls throw on any failure, whereas request() reports transport errors in the HttpResponse. Both
 * share one curl handle, so a StandIn must not be used from two threads at once. TrustedStandIns
 * joins the CA files of several servers into one bundle for code that honours SSL_CERT_FILE.
 */
#include "tests/support/stand_in.hpp"

#include "tests/support/child.hpp"

#include "util/base64.hpp"

#include <curl/curl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

constexpr const char* python_path = "/usr/bin/python3";
constexpr auto poll_interval = std::chrono::milliseconds(20);
// Chunked uploads hand curl at most this many bytes per read, so even a short
// body travels as several chunks.
constexpr std::size_t upload_piece = 16;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal would otherwise read past a shorter second
  // text. The casts are needed since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// If the initialisation throws, the flag stays unset and the next call tries again.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("curl_global_init failed");
    }
  });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl returns null on failure and leaves the old list intact, still owned by `list`. On success
// it returns the head, which is the same pointer for a list that was not empty, so ownership is
// released before the reset; otherwise the reset would free the list it is about to hold.
void append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::runtime_error("curl_slist_append failed");
  static_cast<void>(list.release());
  list.reset(grown);
}

// The part of the body not yet sent. It is only a view, so the request's body must outlive the
// transfer.
struct Upload {
  std::string_view rest;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  // A body of 40 bytes leaves in reads of 16, 16 and 8; the next read returns 0, which tells curl
  // that the upload is complete.
  const std::size_t n = std::min({size * count, upload->rest.size(), upload_piece});
  std::memcpy(buffer, upload->rest.data(), n);
  upload->rest.remove_prefix(n);
  return n;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // curl treats any other count than the one it handed over as a write error and aborts the
  // transfer.
  return size * count;
}

// curl calls this once per header line, line ending included. "X-Id:  7" is stored as "X-Id" and
// "7", and the blank line that ends the headers has no colon and is dropped. Repeated names stay
// as separate entries in the order they came.
std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<HeaderList*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new (final or interim) response begins
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects: 1L for a long option, curl_off_t for a large size.
template <typename T>
void set(CURL* curl, CURLoption option, T value) {
  if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
    throw std::runtime_error("curl_easy_setopt failed for option " + std::to_string(option));
  }
}

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "quelmar-stand-in-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so `pattern` holds the real
    // folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as empty text rather than as an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// --- HttpResponse / HttpClient ----------------------------------------------

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // The first match wins; later headers of the same name have to be read from `headers`.
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpClient::Handle {
  struct Deleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, Deleter> curl;
};

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) {
  // The global setup has to come before the first handle is created.
  init_curl_once();
  handle_->curl.reset(curl_easy_init());
  if (!handle_->curl) throw std::runtime_error("curl_easy_init failed");
}

// Defined here because destroying the handle needs the complete Handle type.
HttpClient::~HttpClient() = default;

// Blocks until the exchange ends or the timeout passes. A transfer that fails is reported through
// curl_code and error; exceptions are left for options or headers that could not be set.
HttpResponse HttpClient::request(const HttpRequest& request) {
  CURL* curl = handle_->curl.get();
  curl_easy_reset(curl);  // options only; the connection stays in the cache

  HttpResponse response;
  // curl keeps bare pointers to this object, to the header list and to the request body, so all of
  // them must live until the transfer is over.
  Upload upload{request.body};
  Slist headers;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    append(headers, value.empty() ? name + ";" : name + ": " + value);
  }

  set(curl, CURLOPT_URL, request.url.c_str());
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_NOPROXY, "*");
  set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
  set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a CA file curl's default certificates apply; peer and host name are verified in either
  // case.
  if (!request.ca_file.empty()) set(curl, CURLOPT_CAINFO, request.ca_file.c_str());

  // A plain GET sets no method at all, being curl's default. A GET with a body would go out as
  // POST because of the body options, so the custom method further down restores its name. A
  // DELETE without a body needs only that name. HEAD uses NOBODY, since a merely renamed request
  // would wait for a body that never comes, and its own body is not sent.
  const bool has_body = request.chunked || !request.body.empty();
  if (request.method == "HEAD") {
    set(curl, CURLOPT_NOBODY, 1L);
  } else if (request.chunked) {
    set(curl, CURLOPT_POST, 1L);
    set(curl, CURLOPT_READFUNCTION, &read_upload);
    set(curl, CURLOPT_READDATA, &upload);
    // The list is handed to curl only after this line, because appending to an empty list changes
    // its head.
    append(headers, "Transfer-Encoding: chunked");
  } else if (has_body || request.method == "POST") {
    set(curl, CURLOPT_POSTFIELDS, request.body.data());
    set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method != "HEAD" && (request.method != "GET" || has_body)) {
    set(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  set(curl, CURLOPT_HTTPHEADER, headers.get());
  set(curl, CURLOPT_WRITEFUNCTION, &write_body);
  set(curl, CURLOPT_WRITEDATA, &response.body);
  set(curl, CURLOPT_HEADERFUNCTION, &write_header);
  set(curl, CURLOPT_HEADERDATA, &response.headers);

  // Zeroed so that an empty first byte shows curl wrote no details; the general text for the code
  // is used then.
  std::array<char, CURL_ERROR_SIZE> error{};
  set(curl, CURLOPT_ERRORBUFFER, error.data());
  const CURLcode code = curl_easy_perform(curl);
  response.curl_code = static_cast<int>(code);
  if (code != CURLE_OK) {
    response.error = error[0] != '\0' ? error.data() : curl_easy_strerror(code);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // Zero here means the request travelled over a connection kept from an earlier one. The status
  // above stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &response.new_connections);
  // The buffers above die with this call; leave no pointer to them behind.
  curl_easy_reset(curl);
  return response;
}

std::string base64_decode(std::string_view text) {
  const auto bytes = util::decode_base64(text);
  if (!bytes) throw std::runtime_error("not base64");
  return {bytes->begin(), bytes->end()};
}

// --- StandIn ----------------------------------------------------------------

struct StandIn::Impl {
  TempDir dir;
  std::filesystem::path ca_file;
  std::string base_url;
  std::string crl_base_url;
  int port = 0;
  std::unique_ptr<ChildProcess> child;  // declared after dir: stops before dir goes
  HttpClient client;

  // Sends one control request and returns the parsed answer. Anything but a completed transfer
  // with status 200 throws, naming the action and either curl's error or the status and body. The
  // answer must be JSON even where the caller drops the result, since parsing throws otherwise.
  nlohmann::json control(const std::string& method, const std::string& action, const std::string& body) {
    HttpRequest request;
    request.method = method;
    request.url = base_url + "/__stand_in/" + action;
    request.body = body;
    request.ca_file = ca_file;
    if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
    const HttpResponse response = client.request(request);
    if (response.curl_code != 0 || response.status != 200) {
      throw std::runtime_error(
          "stand-in " + action + " failed: " +
          (response.curl_code != 0 ? response.error : std::to_string(response.status) + " " + response.body));
    }
    return nlohmann::json::parse(response.body);
  }
};

// Returns only when the server is ready. If it throws, the already built Impl is destroyed, which
// takes down the child first and then its folder.
StandIn::StandIn(std::chrono::milliseconds start_timeout) : impl_(std::make_unique<Impl>()) {
  const auto state = impl_->dir.path();
  const auto ready_file = state / "ready.json";
  const std::string script = std::string(QUELMAR_SOURCE_DIR) + "/tests/server/stand_in.py";
  impl_->child = std::make_unique<ChildProcess>(
      std::vector<std::string>{python_path, script, "--state", state.string()}, state / "stdout.log");

  const auto deadline = std::chrono::steady_clock::now() + start_timeout;
  // Each round looks for the ready file first, then for an ended child, then at the clock, so even
  // a timeout of zero gets one look at the file.
  for (;;) {
    if (std::filesystem::exists(ready_file)) {
      // ready.json is written by rename, so once it exists it is whole.
      const auto ready = nlohmann::json::parse(read_file(ready_file));
      // A missing key throws here, so a half-filled StandIn is never handed out.
      impl_->port = ready.at("port").get<int>();
      impl_->base_url = ready.at("base_url").get<std::string>();
      impl_->ca_file = ready.at("ca_file").get<std::string>();
      impl_->crl_base_url = ready.at("crl_url").get<std::string>();
      return;
    }
    if (const auto ended = impl_->child->ended()) {
      throw std::runtime_error("stand-in " + *ended + " before it was ready (see stderr)");
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("stand-in not ready within " + std::to_string(start_timeout.count()) + " ms");
    }
    std::this_thread::sleep_for(poll_interval);
  }
}

StandIn::~StandIn() = default;

const std::string& StandIn::base_url() const { return impl_->base_url; }
const std::string& StandIn::crl_base_url() const { return impl_->crl_base_url; }

std::string StandIn::url(std::string_view path_and_query) const {
  // The two parts are joined as they are, so the path has to begin with a slash.
  return impl_->base_url + std::string(path_and_query);
}

int StandIn::port() const { return impl_->port; }

pid_t StandIn::pid() const { return impl_->child->pid(); }

const std::filesystem::path& StandIn::ca_file() const { return impl_->ca_file; }

// The folder is deleted together with the StandIn, so a test copies whatever it wants to keep
// before that.
const std::filesystem::path& StandIn::state_dir() const { return impl_->dir.path(); }

void StandIn::script(const nlohmann::json& rules) { impl_->control("POST", "script", rules.dump()); }

void StandIn::reset() { impl_->control("POST", "reset", ""); }

void StandIn::refuse_for(std::chrono::milliseconds duration) {
  impl_->control("POST", "refuse", nlohmann::json{{"ms", duration.count()}}.dump());
}

nlohmann::json StandIn::log() { return impl_->control("GET", "log", ""); }

std::vector<nlohmann::json> StandIn::requests_to(std::string_view path) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& entry : log()) {
    const std::string logged = entry["path"];
    // The query is cut off before comparing: "/a?x=1" matches "/a" but "/ab" does not. A `path`
    // that itself contains a query matches nothing.
    if (std::string_view(logged).substr(0, logged.find('?')) == path) found.push_back(entry);
  }
  return found;
}

int StandIn::held() { return impl_->control("GET", "held", "")["held"].get<int>(); }

void StandIn::release() { impl_->control("POST", "release", ""); }

int StandIn::push(std::string_view data) {
  // Serialising throws on text that is not valid UTF-8, so arbitrary bytes cannot be pushed this
  // way. The result is the stream count the server reports.
  return impl_->control("POST", "push", nlohmann::json{{"data", std::string(data)}}.dump())["streams"].get<int>();
}

nlohmann::json StandIn::streams() { return impl_->control("GET", "streams", ""); }

void StandIn::recipient_certs(const nlohmann::json& certificates) {
  impl_->control("POST", "recipient-certs", nlohmann::json{{"certificates", certificates}}.dump());
}

nlohmann::json StandIn::recipient_cert_requests() { return impl_->control("GET", "recipient-certs", "")["requests"]; }

HttpResponse StandIn::request(HttpRequest request) {
  // Only what the caller left open is filled in: a URL starting with a slash gets this server's
  // base, a full URL stays, and a CA file already named is kept.
  if (request.url.starts_with("/")) request.url = impl_->base_url + request.url;
  if (request.ca_file.empty()) request.ca_file = impl_->ca_file;
  return impl_->client.request(request);
}

TrustedStandIns::TrustedStandIns(const std::vector<const StandIn*>& stand_ins) {
  // Process id and counter together keep bundle names apart, both between test processes and
  // between objects in one process.
  static std::atomic<int> count{0};
  bundle_ = std::filesystem::temp_directory_path() /
            ("quelmar-trusted-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".pem");
  {
    // The inner block closes the file, and so writes it out, before the environment variable
    // points to it.
    std::ofstream out(bundle_);
    for (const StandIn* stand_in : stand_ins) out << std::ifstream(stand_in->ca_file()).rdbuf();
    // Inserting an empty stream buffer marks `out` as failed, so a missing or empty CA file ends
    // up here as well as a failed write.
    if (!out) throw std::runtime_error("CA-Sammlung nicht geschrieben: " + bundle_.string());
  }
  ::setenv("SSL_CERT_FILE", bundle_.c_str(), 1);
}

// The variable is removed, not set back to an earlier value, so two of these objects should not be
// alive at the same time.
TrustedStandIns::~TrustedStandIns() {
  ::unsetenv("SSL_CERT_FILE");
  std::error_code ignored;
  std::filesystem::remove(bundle_, ignored);
}

}  // namespace test_support
