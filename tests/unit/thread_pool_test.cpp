// The worker pool: ordering, wake-ups, stopping.
#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "stats/thread_pool.h"

using ketra::EasyTask0;
using ketra::IThreadPool;
using ketra::IThreadTask;
using ketra::ThreadPoolImpl;

namespace {

struct Event {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Event() { CloseHandle(h); }
  void Set() { SetEvent(h); }
  bool Wait(DWORD ms = 10000) { return WaitForSingleObject(h, ms) == WAIT_OBJECT_0; }
};

// A task that blocks until cancelled (or 10 s pass) and notes what happened.
class BlockingTask : public IThreadTask {
 public:
  void SetOwner(IThreadPool*) override {}
  void Cancel() override {
    cancelled = true;
    gate.Set();
  }
  void Run() override {
    started.Set();
    gate.Wait();
    Sleep(50);  // still busy after Cancel: Stop must wait for this
    finished = true;
  }
  Event started, gate;
  std::atomic<bool> cancelled{false}, finished{false};
};

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrderOneAtATime) {
  ThreadPoolImpl pool;
  pool.Start();
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> in_flight{0}, most{0};
  Event done;
  const int kTasks = 300;
  for (int i = 0; i < kTasks; ++i) {
    pool.AddTask(EasyTask0::Make([&, i] {
      int now = ++in_flight;
      if (now > most) most = now;
      if (i % 7 == 0) Sleep(0);  // let the queue run ahead of the worker
      {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(i);
      }
      --in_flight;
      if (i == kTasks - 1) done.Set();
    }));
  }
  ASSERT_TRUE(done.Wait());
  pool.Stop();
  ASSERT_EQ(order.size(), size_t(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(most.load(), 1);
}

TEST(ThreadPool, TaskQueuedWhileWorkerGoesIdleRunsWithoutAnotherNudge) {
  // Each task is queued as the worker finishes the previous one and heads for
  // its wait; a lost wake-up leaves a task in the queue and the wait times out.
  ThreadPoolImpl pool;
  pool.Start();
  Event ran;
  HANDLE h = ran.h;
  for (int i = 0; i < 2000; ++i) {
    ResetEvent(h);
    pool.AddTask(EasyTask0::Make([h] { SetEvent(h); }));
    ASSERT_TRUE(ran.Wait(5000)) << "task " << i << " was not picked up";
    for (volatile int spin = 0; spin < (i % 50) * 20; spin = spin + 1) {
    }
  }
  pool.Stop();
}

TEST(ThreadPool, StopCancelsAndWaitsForTheRunningTaskAndDropsPendingOnes) {
  ThreadPoolImpl pool;
  pool.Start();
  auto running = std::make_shared<BlockingTask>();
  pool.AddTask(running);
  ASSERT_TRUE(running->started.Wait());
  std::atomic<int> pending_ran{0};
  std::weak_ptr<EasyTask0> pending[2];
  for (auto& w : pending) {
    auto t = EasyTask0::Make([&] { ++pending_ran; });
    w = t;
    pool.AddTask(t);
  }
  pool.Stop();
  EXPECT_TRUE(running->cancelled);
  EXPECT_TRUE(running->finished);
  EXPECT_EQ(pending_ran.load(), 0);
  for (auto& w : pending) EXPECT_TRUE(w.expired()) << "a dropped task is still held";
  EXPECT_TRUE(pool.IsStopped());
}

TEST(ThreadPool, StopIsHarmlessBeforeStartAndTwiceAndThePoolRestarts) {
  ThreadPoolImpl pool;
  EXPECT_TRUE(pool.IsStopped());
  pool.Stop();  // never started
  EXPECT_TRUE(pool.IsStopped());
  for (int round = 0; round < 2; ++round) {
    pool.Start();
    pool.Start();  // second Start does nothing
    EXPECT_FALSE(pool.IsStopped());
    Event ran;
    HANDLE h = ran.h;
    pool.AddTask(EasyTask0::Make([h] { SetEvent(h); }));
    EXPECT_TRUE(ran.Wait()) << "round " << round;
    pool.Stop();
    pool.Stop();
    EXPECT_TRUE(pool.IsStopped());
  }
}

TEST(ThreadPool, StopFromInsideATaskFailsWithResourceDeadlock) {
  auto pool = std::make_unique<ThreadPoolImpl>();
  pool->Start();
  Event done;
  std::error_code code;
  ThreadPoolImpl* p = pool.get();
  pool->AddTask(EasyTask0::Make([&] {
    try {
      p->Stop();
    } catch (const std::system_error& e) {
      code = e.code();
    }
    done.Set();
  }));
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(code, std::errc::resource_deadlock_would_occur);
  pool->Stop();   // joins the worker the failed Stop left behind
  pool.reset();   // and nothing is left to terminate the process
}

TEST(ThreadPool, WorkerHasComAndOleAndTasksKnowTheirOwner) {
  ThreadPoolImpl pool;
  pool.Start();
  HRESULT com = E_FAIL, ole = E_FAIL;
  Event done;
  auto task = EasyTask0::Make([&] {
    com = CoInitialize(nullptr);  // S_FALSE: already initialised on this thread
    if (SUCCEEDED(com)) CoUninitialize();
    ole = OleInitialize(nullptr);
    if (SUCCEEDED(ole)) OleUninitialize();
    done.Set();
  });
  EXPECT_EQ(task->Owner(), nullptr);
  pool.AddTask(task);
  EXPECT_EQ(task->Owner(), &pool);
  ASSERT_TRUE(done.Wait());
  pool.Stop();
  EXPECT_EQ(com, S_FALSE);
  EXPECT_EQ(ole, S_FALSE);
}

TEST(ThreadPool, EmptyCallableThrowsAndTheWorkerGoesOn) {
  EXPECT_THROW(EasyTask0(nullptr).Run(), std::bad_function_call);
  ThreadPoolImpl pool;
  pool.Start();
  Event ran;
  HANDLE h = ran.h;
  pool.AddTask(EasyTask0::Make(nullptr));
  pool.AddTask(EasyTask0::Make([h] { SetEvent(h); }));
  EXPECT_TRUE(ran.Wait());
  pool.Stop();
}

}  // namespace
