#pragma once
// The process-wide task runtime: a fixed pool of worker threads for short
// request tasks, and detached threads for blocking jobs.
#include <cstddef>
#include <functional>

namespace runtime {

using Task = std::function<void()>;

// Queues a task on the shared worker pool. Tasks run in parallel; none waits
// for another. A task that throws ends only itself.
void spawn(Task task);

// Runs a job that may block for long (a desktop wait, a slow download) on a
// thread of its own, so it never holds a worker.
void spawn_blocking(Task job);

// Number of worker threads of the shared pool.
std::size_t worker_count();

}  // namespace runtime
