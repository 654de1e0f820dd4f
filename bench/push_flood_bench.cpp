// The memory of the real program's process tree (PSS, the program with its
// web and network processes) after its server flooded the push stream with
// state blocks for 10 s, next to the same program idle for those 10 s with
// the stream open and quiet, in one run. Started by bench/push-flood inside
// a private session with a display; prints the figures and the ratio (aim:
// at most 1.2).
#include "tests/gui/page_helpers.hpp"
#include "tests/gui/push_flood.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

int main(int argc, char** argv) {
  const auto flood = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 10);
  test_support::StandIn server;
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  gui_test::seed_server_setting(server.base_url());
  gui_test::WebDriver driver;
  driver.start_app(gui_test::app_binary());
  if (!gui_test::page_rendered(driver, 60000)) {
    std::fprintf(stderr, "page not rendered\n");
    return 1;
  }
  gui_test::sign_in(driver, server, "vek_session=anna1", "anna@example.org");
  server.script(gui_test::flood_rule(0ms));
  if (!gui_test::poll_until([&] { return !server.requests_to("/api/push").empty(); }, 60s)) {
    std::fprintf(stderr, "no push stream\n");
    return 1;
  }
  const std::optional<pid_t> program = gui_test::program_pid();
  if (!program) {
    std::fprintf(stderr, "program not found\n");
    return 1;
  }
  // Idle with the stream open: the figure at the start and after as long as
  // the flood will last.
  std::this_thread::sleep_for(5s);
  const long idle_start = gui_test::tree_pss_kib(*program);
  std::this_thread::sleep_for(flood);
  const long idle = gui_test::tree_pss_kib(*program);

  server.reset();
  server.script(gui_test::flood_rule(flood));
  if (!gui_test::poll_until([&] { return !server.requests_to("/api/push").empty(); }, 60s)) {
    std::fprintf(stderr, "no second push stream\n");
    return 1;
  }
  const long signals_before = gui_test::page_signals(driver);
  std::this_thread::sleep_for(flood);
  const long flood_end = gui_test::tree_pss_kib(*program);
  // And once the stream went quiet.
  std::this_thread::sleep_for(5s);
  const long after = gui_test::tree_pss_kib(*program);
  const auto start = std::chrono::steady_clock::now();
  const nlohmann::json reply = gui_test::page_call(driver, "POST", "/app/status");
  const double answer_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long signals = gui_test::page_signals(driver) - signals_before;
  const double ratio = static_cast<double>(std::max(flood_end, after)) / static_cast<double>(idle);
  std::printf("idle at start      %8ld KiB\n", idle_start);
  std::printf("idle after %2lds    %8ld KiB\n", static_cast<long>(flood.count()), idle);
  std::printf("flood of %2lds end  %8ld KiB\n", static_cast<long>(flood.count()), flood_end);
  std::printf("5 s after it       %8ld KiB\n", after);
  std::printf("page signals       %8ld\n", signals);
  std::printf("a command after    %8.1f ms (status %s)\n", answer_ms, reply["status"].dump().c_str());
  std::printf("ratio %.3f\n", ratio);
  return 0;
}
