#include "stats/thread_pool.h"

#include <windows.h>
#include <ole2.h>

#include <exception>
#include <system_error>

#include "base/scoped_handle.h"
#include "base/trace.h"

namespace ketra {

ThreadPoolImpl::ThreadPoolImpl() : running_(false), thread_count_(1) {}

ThreadPoolImpl::~ThreadPoolImpl() {
  try {
    Stop();
  } catch (const std::exception& e) {
    // Only reachable when the last owner lets go from inside one of its own
    // tasks; the worker cannot join itself, so it is left to finish alone.
    DebugTrace(L"thread pool destroyed from its own worker: %S\r\n", e.what());
    for (auto& t : workers_)
      if (t.joinable()) t.detach();
  }
}

bool ThreadPoolImpl::IsStopped() const { return !running_; }

void ThreadPoolImpl::Start() {
  if (running_.exchange(true)) return;
  for (unsigned i = 0; i < thread_count_; ++i) workers_.emplace_back(&ThreadPoolImpl::WorkerLoop, this);
}

bool ThreadPoolImpl::AddTask(std::shared_ptr<IThreadTask> task) {
  task->SetOwner(this);
  bool queued;
  {
    std::lock_guard<std::mutex> lock(pending_lock_);
    pending_.push_back(std::move(task));
    queued = !pending_.empty();
  }
  // Taking the wait lock before signalling means a worker that found the queue
  // empty is already waiting (or will see the task when it checks again).
  { std::lock_guard<std::mutex> lock(wait_lock_); }
  wake_.notify_one();
  return queued;
}

bool ThreadPoolImpl::HasPending() {
  std::lock_guard<std::mutex> lock(pending_lock_);
  return !pending_.empty();
}

void ThreadPoolImpl::Stop() {
  // A Stop that failed from inside a task left workers to join: finish it.
  if (!running_.exchange(false) && workers_.empty()) return;
  { std::lock_guard<std::mutex> lock(wait_lock_); }
  wake_.notify_all();

  std::list<std::shared_ptr<IThreadTask>> active;
  {
    std::lock_guard<std::mutex> lock(active_lock_);
    active = active_;
  }
  for (auto& task : active) task->Cancel();
  active.clear();

  for (auto& t : workers_)
    if (t.joinable()) t.join();  // throws resource_deadlock_would_occur on the worker itself

  std::list<std::shared_ptr<IThreadTask>> dropped;
  {
    std::lock_guard<std::mutex> lock(pending_lock_);
    dropped.swap(pending_);
  }
  dropped.clear();  // outside the lock: a task's destructor may queue again
  workers_.clear();
}

void ThreadPoolImpl::WorkerLoop() {
  // Ended in reverse: OLE first, then COM.
  ScopedComInitialization com;
  ScopedOleInitialization ole;
  for (;;) {
    if (!running_) break;
    {
      std::unique_lock<std::mutex> lock(wait_lock_);
      wake_.wait(lock, [this] { return !running_ || HasPending(); });
    }
    if (!running_) break;
    std::shared_ptr<IThreadTask> task;
    {
      std::lock_guard<std::mutex> lock(pending_lock_);
      if (pending_.empty()) continue;
      task = std::move(pending_.front());
      pending_.pop_front();
    }
    {
      std::lock_guard<std::mutex> lock(active_lock_);
      active_.push_back(task);
    }
    try {
      task->Run();
    } catch (const std::exception& e) {
      // A failing task must not end the process; the pool goes on.
      DebugTrace(L"thread pool task failed: %S\r\n", e.what());
    }
    {
      std::lock_guard<std::mutex> lock(active_lock_);
      for (auto it = active_.begin(); it != active_.end(); ++it) {
        if (it->get() == task.get()) {
          active_.erase(it);
          break;
        }
      }
    }
  }
}

}  // namespace ketra
