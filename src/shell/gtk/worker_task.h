// Blocking work on GLib's worker threads, its result handed back to the
// thread that started it (the main thread, for the window and the page).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "gobject_ptr.h"

namespace quelmo::gtk {

template <class Value>
struct WorkerJob {
  std::function<Value()> work;
  std::function<void(Value)> done;
  std::optional<Value> value;
};

// `done` and everything that `work` and `done` hold are released on the
// starting thread: they may hold objects of the web view or of the page's
// JavaScript, which no other thread may release. So the job belongs to the
// completion callback; the worker only borrows it.
template <class Value>
void runOnWorker(std::function<Value()> work, std::function<void(Value)> done) {
  using Job = WorkerJob<Value>;
  gpointer job = handOver(std::make_unique<Job>(Job{std::move(work), std::move(done), std::nullopt}));
  auto finished = [](GObject*, GAsyncResult*, gpointer finishedJob) {
    auto owned = takeBack<Job>(finishedJob);
    owned->done(std::move(*owned->value));
  };
  auto task = adopt(g_task_new(nullptr, nullptr, finished, job));
  g_task_set_task_data(task.get(), job, nullptr);
  g_task_run_in_thread(task.get(), [](GTask* running, gpointer, gpointer borrowed, GCancellable*) {
    auto* runningJob = static_cast<Job*>(borrowed);
    runningJob->value.emplace(runningJob->work());
    g_task_return_boolean(running, TRUE);
  });
}

}  // namespace quelmo::gtk
