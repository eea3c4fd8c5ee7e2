#pragma once
// The interactive install flow behind the install window: KetraSE_BeforeInstall,
// the worker, the time-paced progress, completion and the launch of the
// product. The window shows what the flow asks through InstallFlowView and
// paces it through InstallFlowTimer; a test drives it with its own of both.
#include <windows.h>

#include <string>

#include "base/scoped_handle.h"

namespace ketra {

// Shows a window in front of every other, even from a background process.
void BringWindowToFront(HWND hwnd);

// The pace value published for the scripts: from the payload resource's size.
int InstallProgressElapse();

// The progress label's text for a value of the bar.
std::wstring ProgressLabelText(int value);

// What the flow asks of the window. Everything but PostWorkerDone is called
// on the thread that drives the flow (the window's).
class InstallFlowView {
 public:
  enum class View {
    kInstall,   // the install view, focused; no caption buttons; the pictures turn
    kFinished,  // the install view at its end: pictures stopped, drawn at once, caption buttons back
    kComplete,  // the complete view, its finish button focused
  };
  // False, changing nothing, when the window lacks a control that step needs.
  virtual bool ShowView(View view) = 0;
  // The bar's value; the bar's own range is the skin's.
  virtual void ShowProgress(int value) = 0;
  virtual int ProgressMaximum() const = 0;
  // The label beside the bar.
  virtual void ShowProgressLabel(const std::wstring& text) = 0;
  virtual int ShowBox(const std::wstring& text, const std::wstring& caption, UINT style) = 0;
  virtual void BringToFront() = 0;
  // The owner of what the flow creates for the window (null for none).
  virtual HWND Owner() const = 0;
  // Closes the window once the current message is handled.
  virtual void RequestClose() = 0;
  // From the worker thread: has the window's thread call InstallFlow::OnWorkerDone.
  // Posted, never sent: the worker neither waits for the window nor touches it.
  virtual void PostWorkerDone() = 0;

 protected:
  ~InstallFlowView() = default;
};

// The progress pace: calls InstallFlow::OnProgressTick on the flow's thread
// every interval from StartTicks until StopTicks.
class InstallFlowTimer {
 public:
  virtual void StartTicks(UINT interval_ms) = 0;
  virtual void StopTicks() = 0;

 protected:
  ~InstallFlowTimer() = default;
};

// What the flow does outside the window and the script state. The defaults
// are the installer's; a test overrides what it must not do for real.
class InstallFlowSystem {
 public:
  // The caller's listen window, told at the end (null for none).
  explicit InstallFlowSystem(HWND listen_window = nullptr) : listen_window_(listen_window) {}
  virtual ~InstallFlowSystem() = default;
  // The worker thread, or null (GetLastError tells why).
  virtual HANDLE StartWorker(LPTHREAD_START_ROUTINE proc, void* param);
  // On the worker: a running copy of the product is told the install starts.
  virtual void TellRunningApp();
  // The caller's listen window is told the install is over.
  virtual void NotifyListener();
  // The "@ung" build's marker file.
  virtual void WriteMarker(HWND owner);
  // The installed product started, as the desktop user or by the shell.
  virtual void Launch(const std::wstring& app, const std::wstring& params, bool as_desktop_user);

 private:
  HWND listen_window_;
};

class InstallFlow {
 public:
  static constexpr UINT kProgressIntervalMs = 300;
  static constexpr int kProgressStep = 2;

  enum class State { kChoosing, kInstalling, kComplete, kLaunched };

  InstallFlow(InstallFlowView& view, InstallFlowTimer& timer, InstallFlowSystem& system);
  // Waits for the worker: it uses the flow until its last step.
  ~InstallFlow();
  InstallFlow(const InstallFlow&) = delete;
  InstallFlow& operator=(const InstallFlow&) = delete;

  // The install button's checks passed and its globals are written:
  // KetraSE_BeforeInstall, then the install view, the worker and the progress.
  void Start();
  // WM_INSTALL_WORKER_DONE: the worker's hooks have returned.
  void OnWorkerDone();
  // Each interval of the timer.
  void OnProgressTick();
  // The finish button, or the close button on the complete view: starts the
  // product, KetraSE_AfterComplete, closes the window. Once only.
  void LaunchMainApp();
  // The window is going away: nothing more is shown or started. The worker
  // goes on to its end; WaitForWorker waits for that.
  void Stop();
  void WaitForWorker();

  State state() const { return state_; }
  // The window may close: not while the worker's hooks may be running.
  bool CloseAllowed() const { return state_ != State::kInstalling; }
  // The worker thread, while it may still be inside a hook; null otherwise.
  HANDLE WorkerThread() const { return worker_.Get(); }
  bool StartFailed() const { return start_failed_; }

 private:
  // The install view, the worker and the progress, once KetraSE_BeforeInstall has returned.
  void StartInstall();
  static DWORD WINAPI InstallWorker(LPVOID flow);
  void OnInstallComplete();
  void SetProgress(int value);

  InstallFlowView& view_;
  InstallFlowTimer& timer_;
  InstallFlowSystem& system_;
  State state_ = State::kChoosing;
  int progress_ = 0;
  bool timer_running_ = false;
  bool stopped_ = false;
  bool start_failed_ = false;
  UniqueHandle worker_;
};

}  // namespace ketra
