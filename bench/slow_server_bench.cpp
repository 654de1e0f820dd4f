// The time to answer a page file while 32 server calls hang, next to the same
// page file with none hanging, in one run. Each request goes the way of the
// desktop's scheme handler: a task on the runtime's pool that answers or
// hands the call to the router (api::route_api_async).
#include "api/router.hpp"
#include "bench/bench_state.hpp"
#include "commands/dispatch.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// As the desktop's scheme handler: a task on the pool per request.
void serve(const std::shared_ptr<api::State>& state, api::SchemeRequest request, api::ReplyTo done) {
  runtime::spawn([state, request = std::move(request), done = std::move(done)] {
    api::handle_scheme_request(
        request,
        [state](api::ApiCall call, api::ReplyTo reply) {
          api::route_api_async(state, std::move(call), std::move(reply));
        },
        done);
  });
}

// Microseconds from the request to its answer; -1 when it failed.
double page_file(const std::shared_ptr<api::State>& state) {
  std::promise<int> answered;
  std::future<int> status = answered.get_future();
  const auto start = Clock::now();
  serve(state, api::SchemeRequest{"GET", "quelmar://localhost/index.html", {}, {}},
        [&answered](api::LocalReply reply) { answered.set_value(reply.status); });
  const int code = status.get();
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return code == 200 ? us : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  constexpr int hanging = 32;
  test_support::StandIn server;
  std::optional<bench::BenchState> set_up = bench::bench_state(server);
  if (!set_up) return 1;
  const std::filesystem::path dir = set_up->dir;
  const std::shared_ptr<api::State> state = set_up->state;
  commands::register_routes();

  for (int i = 0; i < 50; ++i) page_file(state);
  // Blocks of rounds with none hanging and with 32 hanging take turns, so a
  // busy spell of the machine does not fall on one side only.
  server.script(
      nlohmann::json::array({{{"method", "POST"}, {"path", "/api/jmap"}, {"hold", true}, {"default", true}}}));
  const std::string body = R"({"calls":[["Email/set",{},"0"]]})";
  constexpr int blocks = 5;
  std::vector<double> idle;
  std::vector<double> busy;
  int held_least = hanging;
  for (int block = 0; block < blocks; ++block) {
    for (int i = 0; i < rounds / blocks; ++i) idle.push_back(page_file(state));
    std::vector<std::promise<void>> ends(hanging);
    for (int i = 0; i < hanging; ++i) {
      serve(state,
            api::SchemeRequest{"POST",
                               "quelmar://localhost/api/jmap",
                               {{"X-Quelmar-App", "1"}},
                               std::vector<std::uint8_t>(body.begin(), body.end())},
            [&ends, i](api::LocalReply) { ends[i].set_value(); });
    }
    for (int i = 0; i < 600 && server.held() < hanging; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (server.held() < hanging) {
      std::fprintf(stderr, "the server holds %d calls, not %d\n", server.held(), hanging);
      return 1;
    }
    for (int i = 0; i < rounds / blocks; ++i) busy.push_back(page_file(state));
    held_least = std::min(held_least, server.held());
    server.release();
    for (auto& end : ends) end.get_future().wait();
  }
  std::filesystem::remove_all(dir);

  if (std::any_of(idle.begin(), idle.end(), [](double v) { return v < 0; }) ||
      std::any_of(busy.begin(), busy.end(), [](double v) { return v < 0; })) {
    std::fprintf(stderr, "a page file failed\n");
    return 1;
  }
  const double a = median(idle);
  const double b = median(busy);
  std::printf(
      "rounds %d\nheld during the run %d\nasset median, none hanging %.1f us\n"
      "asset median, %d hanging %.1f us\nratio %.3f\n",
      rounds, held_least, a, hanging, b, b / a);
  return 0;
}
