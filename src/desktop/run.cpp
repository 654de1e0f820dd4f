#include "desktop/run.hpp"

#include "api/router.hpp"
#include "api/scheme.hpp"
#include "handoff/launch.hpp"
#include "desktop/setup.hpp"
#include "platform/app.hpp"
#include "platform/main_thread.hpp"
#include "platform/plugins.hpp"
#include "runtime/runtime.hpp"
#include "util/time.hpp"
#include "web/native/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace desktop {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Builds the application context on a thread with an 8 MiB stack and waits
// for it. A thread that cannot be created aborts; a failed build ends the
// process with exit code 101.
web::AppContext build_context() {
  struct Job {
    std::optional<web::AppContext> context;
    std::string failure;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_size);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->context = web::generated_context();
        } catch (const std::exception& e) {
          j->failure = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    std::fputs("Anwendungskontext: Thread nicht gestartet\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "Anwendungskontext nicht gebaut: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

// Every request of the page starts as one short task on the runtime: it
// reads the body and answers a page file at once; a call for the server
// leaves the worker while it waits (api::route_api_async). The answer goes
// back to the web view on the main thread.
void scheme_handler(platform::App&, platform::SchemeRequest request) {
  runtime::spawn([request] {
    serve_page_request(
        request.method(), request.uri(), request.headers(), request.read_body(),
        [request](api::LocalReply reply) {
          request.respond(reply.status, std::move(reply.headers), std::move(reply.body));
        },
        [request](const std::string& reason) { request.fail(reason); });
  });
}

}  // namespace

void focus_main_window(platform::App& app) {
  platform::on_main_thread([&app] { app.focus_window("main"); });
}

void on_second_instance(platform::App& app, std::vector<std::string> args, std::string) {
  focus_main_window(app);
  // A second start during start-up hands its requests over once the state is there.
  when_state([args = std::move(args)](const std::shared_ptr<api::State>& state) {
    queue_launch_requests(*state, handoff::parse_launch_args(args));
  });
}

void run(int argc, char** argv) {
  platform::App& app = platform::App::instance();
  app.add_plugin(std::make_unique<platform::SingleInstance>(on_second_instance));
  app.add_plugin(std::make_unique<platform::Autostart>(std::vector<std::string>{"--minimized"}));
  app.add_plugin(std::make_unique<platform::Updater>());
  app.add_plugin(std::make_unique<platform::Opener>(std::string(api::app_origin)));
  app.register_uri_scheme("quelmar", scheme_handler);
  app.set_setup(setup);
  app.set_early_start(start_state_early);
  web::AppContext context = build_context();
  util::time_mark("context built");
  if (auto failure = app.build(std::move(context))) {
    std::fprintf(stderr, "Quelmar Mail liess sich nicht starten: %s\n", failure->c_str());
    std::abort();
  }
  util::time_mark("application built");
  const int status = app.run(argc, argv);
  util::time_mark("event loop ended");
  std::exit(status);
}

}  // namespace desktop
