// The install flow without a window: a window of its own that records what it
// is asked and steps time, the script engine running small hooks that say
// where they ran, and gates that decide when the worker may go on.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "base/text.h"
#include "engine/script_engine.h"
#include "installer/install_flow.h"

using ketra::InstallFlow;
using ketra::KetraScriptEngine;
using View = ketra::InstallFlowView::View;

namespace {

KetraScriptEngine& Engine() { return KetraScriptEngine::Instance(); }

constexpr DWORD kGateTimeoutMs = 10000;

// What happened, in order, from both threads, each entry with where it ran:
// "@ui" on the test's thread (the window's), "@worker" on the one other thread
// that ran anything, "@other" on any further one.
class Trail {
 public:
  void Reset(DWORD ui_thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    ui_thread_ = ui_thread;
    worker_thread_ = 0;
    events_.clear();
  }
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD self = GetCurrentThreadId();
    if (self != ui_thread_ && worker_thread_ == 0) worker_thread_ = self;
    const char* where = self == ui_thread_ ? "@ui" : self == worker_thread_ ? "@worker" : "@other";
    events_.push_back(what + where);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  DWORD ui_thread_ = 0;
  DWORD worker_thread_ = 0;
  std::vector<std::string> events_;
};
Trail g_trail;

// The worker waits at g_start before its first step and, inside a hook that
// calls HoldWorker(), at g_finish; g_in_hook says it has got there.
HANDLE g_start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE g_finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE g_in_hook = CreateEventW(nullptr, TRUE, FALSE, nullptr);

int LuaTrail(lua_State* L) {
  g_trail.Add(luaL_checkstring(L, 1));
  return 0;
}

int LuaHoldWorker(lua_State*) {
  SetEvent(g_in_hook);
  if (WaitForSingleObject(g_finish, kGateTimeoutMs) != WAIT_OBJECT_0) g_trail.Add("never let go");
  return 0;
}

void RecordFatal(const std::wstring& report, const std::wstring&) {
  g_trail.Add("fatal " + ketra::WideToUtf8(report.substr(0, report.find(L'\n'))));
}

const char* ViewName(View view) {
  switch (view) {
    case View::kInstall: return "view install";
    case View::kFinished: return "view finished";
    case View::kComplete: return "view complete";
  }
  return "view ?";
}

// The window: records what the flow shows, and its timer runs on a clock the
// test moves on.
class FakeWindow : public ketra::InstallFlowView, public ketra::InstallFlowTimer {
 public:
  InstallFlow* flow = nullptr;
  int maximum = 100;
  std::vector<int> bar;
  std::vector<std::wstring> labels;

  bool ShowView(View view) override {
    g_trail.Add(ViewName(view));
    return true;
  }
  void ShowProgress(int value) override { bar.push_back(value); }
  int ProgressMaximum() const override { return maximum; }
  void ShowProgressLabel(const std::wstring& text) override { labels.push_back(text); }
  int ShowBox(const std::wstring& text, const std::wstring& caption, UINT style) override {
    g_trail.Add("box " + ketra::WideToUtf8(caption) + " " + ketra::WideToUtf8(text) + " " + std::to_string(style));
    return IDOK;
  }
  void BringToFront() override { g_trail.Add("front"); }
  HWND Owner() const override { return nullptr; }
  void RequestClose() override { g_trail.Add("close"); }
  void PostWorkerDone() override {
    g_trail.Add("posted");
    SetEvent(posted_.Get());
  }
  void StartTicks(UINT interval_ms) override {
    g_trail.Add("ticks " + std::to_string(interval_ms));
    interval_ = interval_ms;
    ticking_ = true;
    next_tick_ = now_ + interval_ms;
  }
  void StopTicks() override {
    g_trail.Add("ticks stopped");
    ticking_ = false;
  }

  // Moves the clock on, ticking the flow at every interval it passes.
  void Advance(ULONGLONG ms) {
    ULONGLONG end = now_ + ms;
    while (ticking_ && next_tick_ <= end) {
      now_ = next_tick_;
      next_tick_ += interval_;
      flow->OnProgressTick();
    }
    now_ = end;
  }
  // The window's message loop: WM_INSTALL_WORKER_DONE once the worker posted it.
  bool DeliverWorkerDone() {
    if (WaitForSingleObject(posted_.Get(), kGateTimeoutMs) != WAIT_OBJECT_0) return false;
    ResetEvent(posted_.Get());
    flow->OnWorkerDone();
    return true;
  }
  std::vector<std::wstring> LabelsFrom(size_t first) const {
    return std::vector<std::wstring>(labels.begin() + std::min(first, labels.size()), labels.end());
  }

 private:
  ketra::UniqueHandle posted_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool ticking_ = false;
  UINT interval_ = 0;
  ULONGLONG now_ = 0;
  ULONGLONG next_tick_ = 0;
};

// Nothing outside the process is told or started; the worker's first step
// waits for the test.
class FakeSystem : public ketra::InstallFlowSystem {
 public:
  bool refuse_worker = false;

  HANDLE StartWorker(LPTHREAD_START_ROUTINE proc, void* param) override {
    if (refuse_worker) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return InstallFlowSystem::StartWorker(proc, param);
  }
  void TellRunningApp() override {
    if (WaitForSingleObject(g_start, kGateTimeoutMs) != WAIT_OBJECT_0) g_trail.Add("never started");
    g_trail.Add("tell app");
  }
  void NotifyListener() override { g_trail.Add("listener"); }
  void WriteMarker(HWND) override { g_trail.Add("marker"); }
  void Launch(const std::wstring& app, const std::wstring& params, bool as_desktop_user) override {
    g_trail.Add("launch " + ketra::WideToUtf8(app) + " [" + ketra::WideToUtf8(params) + "] " +
                (as_desktop_user ? "desktop user" : "shell"));
  }
};

// Hooks that say where they ran and what they saw; every case starts from these.
constexpr char kHooks[] =
    "global_show_completewindow = true\n"
    "global_install_path = 'C:\\\\Lumo'\n"
    "global_main_app_name = 'Lumo.exe'\n"
    "global_start_parameter = nil\n"
    "global_startuseexplorer_level = nil\n"
    "global_install_progress_pos = nil\n"
    "global_install_progress_elapse = nil\n"
    "function KetraSE_BeforeInstall() Trail('BeforeInstall') end\n"
    "function KetraSE_OnInstall()\n"
    "  Trail('OnInstall elapse=' .. tostring(global_install_progress_elapse))\n"
    "  HoldWorker()\n"
    "end\n"
    "function KetraSE_BeforeComplete() Trail('BeforeComplete pos=' .. tostring(global_install_progress_pos)) end\n"
    "function KetraSE_AfterComplete() Trail('AfterComplete pos=' .. tostring(global_install_progress_pos)) end\n";

class InstallFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trail.Reset(GetCurrentThreadId());
    for (HANDLE e : {g_start, g_finish, g_in_hook}) ResetEvent(e);
    ketra::HostStopHandlers handlers;
    handlers.script_error = &RecordFatal;
    ketra::SetHostStopHandlers(handlers);
    lua_register(Engine().State(), "Trail", &LuaTrail);
    lua_register(Engine().State(), "HoldWorker", &LuaHoldWorker);
    window.flow = &flow;
  }
  void TearDown() override {
    // A test that failed half-way must not leave the worker waiting.
    SetEvent(g_start);
    SetEvent(g_finish);
    flow.WaitForWorker();
    ketra::SetHostStopHandlers({});
  }
  void Load(const std::string& extra) {
    std::string script = std::string(kHooks) + extra;
    ASSERT_TRUE(Engine().DoBuffer(script.data(), script.size(), "flow"));
  }

  FakeWindow window;
  FakeSystem system;
  InstallFlow flow{window, window, system};
};

struct HookCase {
  const char* name;
  const char* script;  // after kHooks
  std::vector<std::string> trail;
};

class InstallFlowHookTest : public InstallFlowTest, public ::testing::WithParamInterface<HookCase> {};

// Install pressed, the worker let go at once, the tick after its message, and
// the finish button when the complete view is shown.
TEST_P(InstallFlowHookTest, HooksRunOnTheirThreadsInOrder) {
  const HookCase& c = GetParam();
  Load(c.script);
  EXPECT_TRUE(flow.CloseAllowed());
  flow.Start();
  EXPECT_FALSE(flow.CloseAllowed());
  SetEvent(g_start);
  SetEvent(g_finish);
  ASSERT_TRUE(window.DeliverWorkerDone());
  window.Advance(InstallFlow::kProgressIntervalMs);
  if (flow.state() == InstallFlow::State::kComplete) flow.LaunchMainApp();
  flow.LaunchMainApp();  // a second click before the window has closed
  flow.WaitForWorker();
  EXPECT_EQ(g_trail.Events(), c.trail);
  EXPECT_EQ(flow.state(), InstallFlow::State::kLaunched);
  EXPECT_TRUE(flow.CloseAllowed());
}

const std::vector<std::string> kWorker = {"tell app@worker", "OnInstall elapse=0@worker",
                                          "BeforeComplete pos=nil@worker", "posted@worker"};
const std::vector<std::string> kCompletion = {"ticks stopped@ui", "view finished@ui", "listener@ui", "front@ui",
                                              "marker@ui"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallFlowHookTest,
    ::testing::Values(
        // Any value but nil and false asks for the desktop user's launch, 0 included.
        HookCase{"CompleteViewThenFinish", "global_startuseexplorer_level = 0\n",
                 Join({{"BeforeInstall@ui", "view install@ui", "ticks 300@ui"},
                       kWorker,
                       kCompletion,
                       {"view complete@ui", "launch C:\\Lumo\\Lumo.exe [] desktop user@ui", "AfterComplete pos=100@ui",
                        "close@ui"}})},
        HookCase{"NoCompleteViewLaunchesAtOnce",
                 "global_show_completewindow = false\n"
                 "global_install_path = '%SystemDrive%\\\\Lumo'\n"
                 "global_start_parameter = '-autorun'\n"
                 "global_startuseexplorer_level = false\n",
                 Join({{"BeforeInstall@ui", "view install@ui", "ticks 300@ui"},
                       kWorker,
                       kCompletion,
                       {"launch C:\\Lumo\\Lumo.exe [-autorun] shell@ui", "AfterComplete pos=100@ui", "close@ui"}})},
        // A script error is reported on the thread of its hook, inside it; the
        // host's handler ends the run there (this one lets it go on).
        HookCase{"FailingWorkerHook",
                 "function KetraSE_OnInstall() Trail('OnInstall') error('disk full', 0) end\n",
                 Join({{"BeforeInstall@ui", "view install@ui", "ticks 300@ui", "tell app@worker", "OnInstall@worker",
                        "fatal disk full@worker", "BeforeComplete pos=nil@worker", "posted@worker"},
                       kCompletion,
                       {"view complete@ui", "launch C:\\Lumo\\Lumo.exe [] shell@ui", "AfterComplete pos=100@ui",
                        "close@ui"}})},
        HookCase{"FailingWindowHook",
                 "function KetraSE_BeforeInstall() Trail('BeforeInstall') error('no licence', 0) end\n",
                 Join({{"BeforeInstall@ui", "fatal no licence@ui", "view install@ui", "ticks 300@ui"},
                       kWorker,
                       kCompletion,
                       {"view complete@ui", "launch C:\\Lumo\\Lumo.exe [] shell@ui", "AfterComplete pos=100@ui",
                        "close@ui"}})},
        HookCase{"FailingLastHook",
                 "function KetraSE_AfterComplete() Trail('AfterComplete') error({}) end\n",
                 Join({{"BeforeInstall@ui", "view install@ui", "ticks 300@ui"},
                       kWorker,
                       kCompletion,
                       {"view complete@ui", "launch C:\\Lumo\\Lumo.exe [] shell@ui", "AfterComplete@ui",
                        "fatal (null)@ui", "close@ui"}})}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

struct PaceCase {
  int maximum;
  ULONGLONG worker_ms;  // how long the worker stays in its hook
  size_t ticks;         // ticks in that time
  int held;             // where the bar waits for the worker
};

class InstallFlowPaceTest : public InstallFlowTest, public ::testing::WithParamInterface<PaceCase> {};

// The bar climbs by 2 a tick whatever the worker does and waits below its
// maximum; the tick after the worker's message shows the maximum and completes.
// Ticks during the worker's hook never wait for the state: they skip writing
// the position.
TEST_P(InstallFlowPaceTest, ProgressFollowsTimeAndWaitsForTheWorker) {
  const PaceCase& c = GetParam();
  window.maximum = c.maximum;
  Load("");
  flow.Start();
  SetEvent(g_start);
  ASSERT_EQ(WaitForSingleObject(g_in_hook, kGateTimeoutMs), WAIT_OBJECT_0);
  window.Advance(c.worker_ms);
  std::vector<std::wstring> want;
  for (size_t k = 1; k <= c.ticks; ++k) want.push_back(ketra::ProgressLabelText(std::min(int(2 * k), c.held)));
  EXPECT_EQ(window.labels, want);
  ASSERT_FALSE(window.bar.empty());
  EXPECT_EQ(window.bar.front(), 0);
  EXPECT_EQ(window.bar.back(), c.ticks ? std::min(int(2 * c.ticks), c.held) : 0);
  EXPECT_EQ(flow.state(), InstallFlow::State::kInstalling);

  SetEvent(g_finish);
  ASSERT_TRUE(window.DeliverWorkerDone());
  EXPECT_EQ(window.bar.back(), c.maximum);
  size_t before = window.labels.size();
  window.Advance(InstallFlow::kProgressIntervalMs);
  std::wstring full = ketra::ProgressLabelText(c.maximum);
  EXPECT_EQ(window.LabelsFrom(before), (std::vector<std::wstring>{full, full}));
  EXPECT_EQ(flow.state(), InstallFlow::State::kComplete);
  // The timer is stopped: more time shows nothing more.
  window.Advance(3000);
  EXPECT_EQ(window.labels.size(), before + 2);

  flow.LaunchMainApp();
  std::vector<std::string> trail = g_trail.Events();
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "never let go@worker"), 0);
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "BeforeComplete pos=nil@worker"), 1);
  EXPECT_EQ(trail.at(trail.size() - 2), "AfterComplete pos=" + std::to_string(c.maximum) + "@ui");
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallFlowPaceTest,
                         ::testing::Values(PaceCase{100, 0, 0, 98}, PaceCase{100, 299, 0, 98},
                                           PaceCase{100, 300, 1, 98}, PaceCase{100, 1500, 5, 98},
                                           PaceCase{100, 14400, 48, 98}, PaceCase{100, 14700, 49, 98},
                                           PaceCase{100, 60000, 200, 98}, PaceCase{7, 3000, 10, 6},
                                           PaceCase{101, 30000, 100, 100}),
                         [](const ::testing::TestParamInfo<PaceCase>& info) {
                           return "Max" + std::to_string(info.param.maximum) + "Worker" +
                                  std::to_string(info.param.worker_ms) + "ms";
                         });

TEST(InstallFlowLabelTest, ShowsTheValueWithAFullWidthPercentSign) {
  EXPECT_EQ(ketra::ProgressLabelText(42), L"安装中...  (42\xFF05)");
}

// The window closed during the install (the system may destroy it): nothing
// more is shown or started, the worker's hooks run to their end, and the last
// hook never runs.
TEST_F(InstallFlowTest, StopDuringTheInstallLetsTheWorkerFinishAndShowsNothingMore) {
  Load("");
  flow.Start();
  SetEvent(g_start);
  ASSERT_EQ(WaitForSingleObject(g_in_hook, kGateTimeoutMs), WAIT_OBJECT_0);
  window.Advance(900);
  EXPECT_FALSE(flow.CloseAllowed());
  flow.Stop();
  std::vector<int> bar = window.bar;
  std::vector<std::wstring> labels = window.labels;
  window.Advance(3000);
  SetEvent(g_finish);
  ASSERT_TRUE(window.DeliverWorkerDone());
  flow.WaitForWorker();
  window.Advance(3000);
  flow.LaunchMainApp();
  EXPECT_EQ(window.bar, bar);
  EXPECT_EQ(window.labels, labels);
  EXPECT_EQ(labels.size(), 3u);
  EXPECT_EQ(g_trail.Events(), (std::vector<std::string>{"BeforeInstall@ui", "view install@ui", "ticks 300@ui",
                                                         "tell app@worker", "OnInstall elapse=0@worker",
                                                         "ticks stopped@ui", "BeforeComplete pos=nil@worker",
                                                         "posted@worker"}));
}

// Without a worker the bar would wait for ever: the window says so and closes.
TEST_F(InstallFlowTest, AWorkerThatCannotStartIsReportedAndClosesTheWindow) {
  system.refuse_worker = true;
  Load("");
  flow.Start();
  window.Advance(3000);
  EXPECT_TRUE(flow.StartFailed());
  EXPECT_TRUE(flow.CloseAllowed());
  EXPECT_EQ(flow.WorkerThread(), nullptr);
  EXPECT_TRUE(window.labels.empty());
  EXPECT_EQ(g_trail.Events(),
            (std::vector<std::string>{"BeforeInstall@ui", "view install@ui",
                                      "box 错误 安装程序无法启动安装，请稍后重试！ " + std::to_string(MB_ICONERROR | MB_OK) + "@ui",
                                      "close@ui"}));
}

}  // namespace
