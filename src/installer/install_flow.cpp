// The install flow of an interactive run, behind the install window.
//
// Threads: the thread that drives the flow (the window's, the main thread)
// runs KetraSE_BeforeInstall in Start, every timer tick, OnWorkerDone,
// OnInstallComplete and LaunchMainApp with KetraSE_AfterComplete. The worker
// started by Start runs KetraSE_OnInstall and then KetraSE_BeforeComplete, and
// talks to the window only through InstallFlowView::PostWorkerDone (a posted
// WM_INSTALL_WORKER_DONE); it never touches a control.
//
// Lock: the engine's recursive hook lock is held for the whole of every hook
// and guards the one Lua state, which is not thread-safe. While the worker is
// inside a hook, the only use of the state from the window's thread is the
// progress tick's write of global_install_progress_pos, and that takes the
// lock with try_lock: a tick whose lock is taken skips the write rather than
// stall the bar for the length of the hook.
//
// Reading globals from the window's thread without the lock is sound because
// no hook can be running then: global_install_progress_elapse is written before
// the worker exists, and OnInstallComplete and LaunchMainApp run only once the
// bar is at its maximum, which only WM_INSTALL_WORKER_DONE brings about, and the
// worker posts that after its last hook has returned.
#include "installer/install_flow.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <mutex>

#include "base/file_paths.h"
#include "base/desktop_launch.h"
#include "base/message_box.h"
#include "base/product.h"
#include "base/resource_names.h"
#include "base/trace.h"
#include "base/ui_text.h"
#include "base/window_classes.h"
#include "engine/script_engine.h"
#include "installer/install_folder.h"
#include "installer/listen_window.h"
#include "installer/startup.h"

namespace ketra {
namespace {


// The "@ung" marker build tells the companion search tool to start its guide.
void WriteMarkerConfig(HWND owner) {
  std::wstring full = ModulePath();
  size_t slash = full.rfind(L'\\');
  std::wstring name = (slash == std::wstring::npos || slash == 0) ? std::wstring() : full.substr(slash + 1);
  if (name.find(L"@ung") == std::wstring::npos) return;

  wchar_t base[MAX_PATH] = {};
  std::wstring folder;
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)) ||
      SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) {
    folder = base;
  } else {
    folder = TempFolder();
  }
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  // The companion tool's folder, section, key and value are the product's.
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  auto setting = [&engine](const char* name, const wchar_t* fallback) {
    std::wstring value = engine.GetGlobalString(name);
    return value.empty() ? std::wstring(fallback) : value;
  };
  std::wstring sub = setting("global_ung_config_folder", kDefaultUngConfigFolder);
  while (!sub.empty() && sub.back() == L'\\') sub.pop_back();
  folder += sub + L"\\";
  if (!PathExists(folder)) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  SHCreateDirectoryExW(owner, folder.c_str(), nullptr);
  // A folder that could not be made shows here, as the write's failure.
  std::wstring file = folder + L"Config.ini";
  if (!WritePrivateProfileStringW(setting("global_ung_config_section", kDefaultUngConfigSection).c_str(),
                                  setting("global_ung_config_key", kDefaultUngConfigKey).c_str(),
                                  setting("global_ung_config_value", kDefaultUngConfigValue).c_str(), file.c_str()))
    TraceFailedCall(L"WritePrivateProfileStringW", GetLastError(), L"%s", file.c_str());
}

}  // namespace

int InstallProgressElapse() {
  HRSRC res = FindResourceW(nullptr, kPayloadResourceName, kPayloadResourceType);
  if (!res) return 0;
  DWORD size = SizeofResource(nullptr, res);
  return int(double(size) * 0.000309651279221807 / 100.0);
}

void BringWindowToFront(HWND hwnd) {
  DWORD self = GetCurrentThreadId();
  DWORD fore = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  bool attached = fore && fore != self && AttachThreadInput(self, fore, TRUE);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd);
  if (attached) AttachThreadInput(self, fore, FALSE);
}

std::wstring ProgressLabelText(int value) {
  wchar_t text[64];
  swprintf(text, 64, UiText(IDS_INSTALL_PROGRESS).c_str(), value);
  return text;
}

HANDLE InstallFlowSystem::StartWorker(LPTHREAD_START_ROUTINE proc, void* param) {
  return CreateThread(nullptr, 0, proc, param, 0, nullptr);
}

void InstallFlowSystem::TellRunningApp() {
  if (HWND app = FindWindowW(kAppMainWindowClass, kAppMainWindowTitle)) {
    DWORD_PTR result = 0;
    // A plain time-out: a window that keeps answering other messages (any
    // program can make one of that class) must not hold the install.
    SendMessageTimeoutW(app, WM_INSTALL_STARTING, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, kAppWindowTimeoutMs, &result);
  }
}

void InstallFlowSystem::NotifyListener() { NotifyListenWindow(listen_window_); }

void InstallFlowSystem::WriteMarker(HWND owner) { WriteMarkerConfig(owner); }

void InstallFlowSystem::Launch(const std::wstring& app, const std::wstring& params, bool as_desktop_user) {
  if (as_desktop_user) {
    // At the desktop user's level: never with the installer's elevated or
    // SYSTEM token, and never for a user other than the desktop's.
    LaunchAsDesktopUser(app, params);
  } else {
    ShellExecuteW(nullptr, nullptr, app.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL);
  }
}

InstallFlow::InstallFlow(InstallFlowView& view, InstallFlowTimer& timer, InstallFlowSystem& system)
    : view_(view), timer_(timer), system_(system) {}

InstallFlow::~InstallFlow() { WaitForWorker(); }

void InstallFlow::Start() {
  if (state_ != State::kChoosing || stopped_) return;
  CInstallMgr::Instance().BeforeInstall();
  StartInstall();
}

void InstallFlow::StartInstall() {
  if (!view_.ShowView(InstallFlowView::View::kInstall)) return;
  state_ = State::kInstalling;

  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  if (engine.State()) engine.SetGlobalNumber("global_install_progress_elapse", InstallProgressElapse());

  worker_.Reset(system_.StartWorker(&InstallFlow::InstallWorker, this));
  if (!worker_) {
    // Without a worker the bar would wait at 98 for ever: say so and end.
    KETRA_TRACE_ERROR(L"install worker not started\r\n");
    start_failed_ = true;
    state_ = State::kLaunched;
    view_.ShowBox(UiText(IDS_START_FAILED), UiText(IDS_CAPTION_ERROR), MB_ICONERROR | MB_OK);
    view_.RequestClose();
    return;
  }

  SetProgress(0);
  timer_.StartTicks(kProgressIntervalMs);
  timer_running_ = true;
}

DWORD WINAPI InstallFlow::InstallWorker(LPVOID param) {
  InstallFlow* flow = static_cast<InstallFlow*>(param);
  flow->system_.TellRunningApp();
  CInstallMgr& mgr = CInstallMgr::Instance();
  mgr.OnInstall();
  RecordUninstallScriptDigests();
  mgr.BeforeComplete();
  flow->view_.PostWorkerDone();
  return 0;
}

void InstallFlow::SetProgress(int value) {
  progress_ = value;
  view_.ShowProgress(value);
}

void InstallFlow::OnWorkerDone() {
  if (stopped_ || state_ != State::kInstalling) return;
  SetProgress(view_.ProgressMaximum());
}

void InstallFlow::OnProgressTick() {
  if (stopped_ || state_ != State::kInstalling) return;
  int max = view_.ProgressMaximum();
  if (progress_ + kProgressStep < max) SetProgress(progress_ + kProgressStep);
  view_.ShowProgressLabel(ProgressLabelText(progress_));
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  if (engine.State()) {
    // The worker may be inside a hook: publish only when the state is free,
    // never wait for it (the bar keeps moving during a long hook).
    std::recursive_mutex& lock = engine.HookLock();
    if (lock.try_lock()) {
      engine.SetGlobalNumber("global_install_progress_pos", progress_);
      lock.unlock();
    }
  }
  if (progress_ >= max) OnInstallComplete();
}

void InstallFlow::OnInstallComplete() {
  if (timer_running_) timer_.StopTicks();
  timer_running_ = false;
  SetProgress(view_.ProgressMaximum());
  view_.ShowProgressLabel(ProgressLabelText(progress_));
  if (!view_.ShowView(InstallFlowView::View::kFinished)) return;
  state_ = State::kComplete;

  system_.NotifyListener();
  view_.BringToFront();
  system_.WriteMarker(view_.Owner());

  if (KetraScriptEngine::Instance().GetGlobalBool("global_show_completewindow")) {
    view_.ShowView(InstallFlowView::View::kComplete);
  } else {
    LaunchMainApp();
  }
}

void InstallFlow::LaunchMainApp() {
  // Only from the complete view, and once: a second click may come before WM_CLOSE.
  if (state_ != State::kComplete || stopped_) return;
  state_ = State::kLaunched;
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  wchar_t expanded[MAX_PATH] = {};
  std::wstring install_path = engine.GetGlobalString("global_install_path");
  DWORD n = ExpandEnvironmentStringsW(install_path.c_str(), expanded, MAX_PATH);
  std::wstring app = (n && n <= MAX_PATH) ? std::wstring(expanded) : install_path;
  app += L'\\';
  app += engine.GetGlobalString("global_main_app_name");
  std::wstring params = engine.GetGlobalString("global_start_parameter");
  bool as_desktop_user = engine.GetGlobalBool("global_startuseexplorer_level");
  if (as_desktop_user) DebugTrace(L"ProcessLauncherExplorerLevel~!\r\n");
  system_.Launch(app, params, as_desktop_user);
  CInstallMgr::Instance().AfterComplete();
  view_.RequestClose();
}

void InstallFlow::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (timer_running_) timer_.StopTicks();
  timer_running_ = false;
}

void InstallFlow::WaitForWorker() {
  if (worker_) WaitForSingleObject(worker_.Get(), INFINITE);
}

}  // namespace ketra
