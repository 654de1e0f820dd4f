// Read-only JMAP calls to the stand-in through the router, both the way the
// page's calls go (route_api_async, the answer handed to the thread that
// finishes the route) and waited for on the calling thread (route_api), and
// the same calls straight with libcurl, interleaved in one run of several
// rounds. Prints what each router path adds per call over libcurl in
// microseconds: per round the median of the path less the median of libcurl,
// and the median of those over the rounds.
#include "api/router.hpp"
#include "bench/bench_state.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string body = R"({"accountId":"u1","calls":[["Mailbox/get",{},"0"],["Email/query",{"filter":{}},"1"]]})";

std::size_t sink(char*, std::size_t size, std::size_t count, void* user) {
  *static_cast<std::size_t*>(user) += size * count;
  return size * count;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 400;
  // At least five rounds, so that one disturbed round does not decide.
  const int rounds = std::max(5, argc > 2 ? std::atoi(argv[2]) : 7);
  test_support::StandIn server;
  std::optional<bench::BenchState> set_up = bench::bench_state(server);
  if (!set_up) return 1;
  const std::filesystem::path dir = set_up->dir;
  api::State& state = *set_up->state;
  const api::ApiCall call{"POST",
                          "/api/jmap",
                          "/api/jmap",
                          {{"content-type", "application/json"}, {"x-quelmar-app", "1"}},
                          std::vector<std::uint8_t>(body.begin(), body.end())};

  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  const std::vector<std::string> lines = {"Cookie;", "X-Quelmar-Client: " + gate::client_value,
                                          "Origin: " + server.base_url(), "Content-Type: application/json", "Expect:"};
  for (const std::string& line : lines) {
    headers = curl_slist_append(headers, line.c_str());
  }
  const std::string url = server.url("/api/jmap");
  std::size_t received = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, server.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, net::user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  const std::shared_ptr<api::State> shared = set_up->state;
  auto via_page_path = [&] {
    std::promise<int> answered;
    std::future<int> status = answered.get_future();
    const auto start = Clock::now();
    api::route_api_async(shared, call, [&answered](api::LocalReply reply) { answered.set_value(reply.status); });
    const int code = status.get();
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return code == 200 ? us : -1.0;
  };
  auto via_router = [&] {
    const auto start = Clock::now();
    const api::LocalReply reply = api::route_api(state, call);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return reply.status == 200 ? us : -1.0;
  };
  auto straight = [&] {
    const auto start = Clock::now();
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return code == CURLE_OK && status == 200 ? us : -1.0;
  };

  for (int i = 0; i < 50; ++i) {
    via_page_path();
    via_router();
    straight();
  }
  std::vector<double> page_added;
  std::vector<double> router_added;
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> page_us;
    std::vector<double> router_us;
    std::vector<double> curl_us;
    for (int i = 0; i < calls; ++i) {
      // Rotate the order so that no side always runs first or last.
      double a = 0;
      double b = 0;
      double c = 0;
      for (int turn = 0; turn < 3; ++turn) {
        switch ((i + turn) % 3) {
          case 0:
            a = via_page_path();
            break;
          case 1:
            c = via_router();
            break;
          default:
            b = straight();
            break;
        }
      }
      if (a < 0 || c < 0 || b < 0) {
        std::fprintf(stderr, "call %d failed\n", i);
        return 1;
      }
      page_us.push_back(a);
      router_us.push_back(c);
      curl_us.push_back(b);
    }
    const double d = median(curl_us);
    page_added.push_back(median(page_us) - d);
    router_added.push_back(median(router_us) - d);
    std::printf("round %d: libcurl median %.1f us, added %.1f us route_api_async, %.1f us route_api\n", round + 1, d,
                page_added.back(), router_added.back());
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  std::filesystem::remove_all(dir);
  std::printf(
      "calls %d per round, %d rounds\nadded %.1f us route_api_async (the page's calls)\n"
      "added %.1f us route_api (waited for on the caller)\n",
      calls, rounds, median(page_added), median(router_added));
  return 0;
}
