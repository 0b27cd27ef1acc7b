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

template <class Value>
void runOnWorker(std::function<Value()> work, std::function<void(Value)> done) {
  using Job = WorkerJob<Value>;
  auto job = std::make_unique<Job>(Job{std::move(work), std::move(done), std::nullopt});
  auto finished = [](GObject*, GAsyncResult* result, gpointer) {
    auto* finishedJob = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
    finishedJob->done(std::move(*finishedJob->value));
  };
  auto task = adopt(g_task_new(nullptr, nullptr, finished, nullptr));
  g_task_set_task_data(task.get(), handOver(std::move(job)), destroyHandedOver<Job>);
  g_task_run_in_thread(task.get(), [](GTask* running, gpointer, gpointer data, GCancellable*) {
    auto* runningJob = static_cast<Job*>(data);
    runningJob->value.emplace(runningJob->work());
    g_task_return_boolean(running, TRUE);
  });
}

}  // namespace quelmo::gtk
