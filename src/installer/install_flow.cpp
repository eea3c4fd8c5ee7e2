// The install flow of an interactive run, behind the install window.
//
// Threads: the window's thread (the main thread) runs KetraSE_BeforeInstall
// (from the install button, before StartInstall), every timer tick,
// OnWorkerDone, OnInstallComplete and LaunchMainApp with KetraSE_AfterComplete.
// The worker started by StartInstall runs KetraSE_OnInstall and then
// KetraSE_BeforeComplete, and talks to the window only by posting
// WM_INSTALL_WORKER_DONE; it never touches a control.
//
// Lock: CInstallMgr's recursive hook lock is held for the whole of every hook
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
#include "installer/dlg_install.h"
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

void CDlgInstall::StartInstall() {
  if (!tab_main_ || !install_view_ || !progress_install_ || !caption_btn_) return;
  tab_main_->SelectItem(install_view_, true);
  caption_btn_->SetVisible(false);
  state_ = State::Installing;

  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  if (engine.State()) engine.SetGlobalNumber("global_install_progress_elapse", InstallProgressElapse());

  worker_.Reset(CreateThread(nullptr, 0, &CDlgInstall::InstallWorker, m_hWnd, 0, nullptr));
  if (!worker_) {
    // Without a worker the bar would wait at 98 for ever: say so and end.
    KETRA_TRACE_ERROR(L"install worker not started\r\n");
    start_failed_ = true;
    state_ = State::Launched;
    ShowMessageBox(m_hWnd, UiText(IDS_START_FAILED), UiText(IDS_CAPTION_ERROR), MB_ICONERROR | MB_OK);
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return;
  }

  progress_install_->SetValue(0);
  m_pm.SetTimer(progress_install_, TIMER_PROGRESS, 300);
  m_pm.SetTimer(install_view_, TIMER_CAROUSEL, UINT(install_view_->GetTag()));
  install_view_->SetTag(0);
}

DWORD WINAPI CDlgInstall::InstallWorker(LPVOID param) {
  HWND hwnd = static_cast<HWND>(param);
  if (HWND app = FindWindowW(kAppMainWindowClass, kAppMainWindowTitle)) {
    DWORD_PTR result = 0;
    // A plain time-out: a window that keeps answering other messages (any
    // program can make one of that class) must not hold the install.
    SendMessageTimeoutW(app, WM_INSTALL_STARTING, 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG, kAppWindowTimeoutMs, &result);
  }
  CInstallMgr& mgr = CInstallMgr::Instance();
  mgr.OnInstall();
  RecordUninstallScriptDigests();
  mgr.BeforeComplete();
  PostMessageW(hwnd, WM_INSTALL_WORKER_DONE, 0, 0);
  return 0;
}

void CDlgInstall::OnWorkerDone(WPARAM) {
  if (progress_install_) progress_install_->SetValue(progress_install_->GetMaxValue());
}

void CDlgInstall::UpdateProgressLabel() {
  if (!label_install_value_ || !progress_install_) return;
  wchar_t text[64];
  swprintf(text, 64, UiText(IDS_INSTALL_PROGRESS).c_str(), progress_install_->GetValue());
  label_install_value_->SetText(text);
  // The label is drawn, not a native control: the trace lets the progress
  // be followed from outside.
  DebugTrace(L"%s\r\n", text);
}

void CDlgInstall::OnProgressTick() {
  if (!progress_install_) return;
  int v = progress_install_->GetValue();
  if (v + 2 < progress_install_->GetMaxValue()) progress_install_->SetValue(v + 2);
  UpdateProgressLabel();
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  if (engine.State()) {
    // The worker may be inside a hook: publish only when the state is free,
    // never wait for it (the bar keeps moving during a long hook).
    std::recursive_mutex& lock = CInstallMgr::Instance().HookLock();
    if (lock.try_lock()) {
      engine.SetGlobalNumber("global_install_progress_pos", progress_install_->GetValue());
      lock.unlock();
    }
  }
  if (progress_install_->GetValue() >= progress_install_->GetMaxValue()) OnInstallComplete();
}

void CDlgInstall::OnInstallComplete() {
  if (!tab_main_ || !btn_start_ || !caption_btn_ || !install_view_ || !progress_install_) return;
  m_pm.KillTimer(install_view_, TIMER_CAROUSEL);
  m_pm.KillTimer(progress_install_, TIMER_PROGRESS);
  progress_install_->SetValue(progress_install_->GetMaxValue());
  UpdateProgressLabel();
  UpdateWindow(m_hWnd);
  caption_btn_->SetVisible(true);
  state_ = State::Complete;

  NotifyListenWindow(CurrentRun().listen_window);
  BringWindowToFront(m_hWnd);
  WriteMarkerConfig(m_hWnd);

  if (KetraScriptEngine::Instance().GetGlobalBool("global_show_completewindow")) {
    tab_main_->SelectItem(complete_view_, false);
    btn_start_->SetFocus();
  } else {
    LaunchMainApp();
  }
}

void CDlgInstall::LaunchMainApp() {
  if (state_ == State::Launched) return;  // a second click before WM_CLOSE arrives
  state_ = State::Launched;
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  wchar_t expanded[MAX_PATH] = {};
  std::wstring install_path = engine.GetGlobalString("global_install_path");
  DWORD n = ExpandEnvironmentStringsW(install_path.c_str(), expanded, MAX_PATH);
  std::wstring app = (n && n <= MAX_PATH) ? std::wstring(expanded) : install_path;
  app += L'\\';
  app += engine.GetGlobalString("global_main_app_name");
  std::wstring params = engine.GetGlobalString("global_start_parameter");
  if (engine.GetGlobalBool("global_startuseexplorer_level")) {
    DebugTrace(L"ProcessLauncherExplorerLevel~!\r\n");
    // At the desktop user's level: never with the installer's elevated or
    // SYSTEM token, and never for a user other than the desktop's.
    LaunchAsDesktopUser(app, params);
  } else {
    ShellExecuteW(nullptr, nullptr, app.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL);
  }
  CInstallMgr::Instance().AfterComplete();
  PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

}  // namespace ketra
