#pragma once
// A small pool of worker threads that runs queued tasks off the queuing thread.
// Generic: nothing here knows what the tasks do.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ketra {

class IThreadPool {
 public:
  virtual bool IsStopped() const = 0;
  virtual ~IThreadPool() = default;
};

// Tasks are owned by shared pointers made for their concrete type, so the
// interface needs no virtual destructor; it is protected so nobody deletes
// a task through it.
class IThreadTask {
 public:
  virtual void SetOwner(IThreadPool* owner) = 0;
  virtual void Cancel() = 0;
  virtual void Run() = 0;

 protected:
  ~IThreadTask() = default;
};

class ThreadPoolImpl : public IThreadPool {
 public:
  ThreadPoolImpl();
  ThreadPoolImpl(const ThreadPoolImpl&) = delete;
  ThreadPoolImpl& operator=(const ThreadPoolImpl&) = delete;
  ~ThreadPoolImpl() override;

  bool IsStopped() const override;

  void Start();
  bool AddTask(std::shared_ptr<IThreadTask> task);
  // Cancels running tasks, joins the workers and drops tasks that never started.
  // From inside a task it throws std::system_error (resource deadlock) rather
  // than waiting for itself; a later Stop from elsewhere finishes the job.
  void Stop();

 private:
  void WorkerLoop();
  bool HasPending();

  std::list<std::shared_ptr<IThreadTask>> active_;
  std::mutex active_lock_;
  std::list<std::shared_ptr<IThreadTask>> pending_;
  std::mutex pending_lock_;
  std::mutex wait_lock_;
  std::vector<std::thread> workers_;
  std::atomic<bool> running_;
  std::condition_variable wake_;
  unsigned thread_count_;
};

// A task made of one callable.
class EasyTask0 final : public IThreadTask {
 public:
  explicit EasyTask0(std::function<void()> fn) : fn_(std::move(fn)) {}

  void SetOwner(IThreadPool* owner) override { owner_ = owner; }
  void Cancel() override {}
  // An empty callable throws std::bad_function_call.
  void Run() override { fn_(); }

  IThreadPool* Owner() const { return owner_; }

  static std::shared_ptr<EasyTask0> Make(std::function<void()> fn) {
    return std::make_shared<EasyTask0>(std::move(fn));
  }

 private:
  IThreadPool* owner_ = nullptr;
  std::function<void()> fn_;
};

}  // namespace ketra
