#pragma once
// The process-wide task runtime: a fixed pool of worker threads for short
// request tasks, and a cached set of threads for blocking jobs.
#include <chrono>
#include <cstddef>
#include <functional>

namespace runtime {

using Task = std::function<void()>;

// Queues a task on the shared worker pool. Tasks run in parallel; none waits
// for another. A task that throws ends only itself.
void spawn(Task task);

// Runs a job that may block for long (a desktop wait, the network, the
// store) on a thread of its own, so it never holds a worker. An idle thread
// of an earlier job takes it when there is one, else a new thread starts:
// no job waits for another to end. Whatever the job captured is released
// when it returns. A thread idle for 30 s ends. A job that throws ends only
// itself; when no thread can be started, the job does not run.
void spawn_blocking(Task job);

// Number of worker threads of the shared pool.
std::size_t worker_count();

// Number of threads of blocking jobs that wait for a job.
std::size_t idle_blocking_threads();

// How long a thread of blocking jobs waits for the next before it ends
// (30 s; tests shorten it). Counts for waits that begin afterwards.
void set_blocking_idle_limit(std::chrono::milliseconds limit);

}  // namespace runtime
