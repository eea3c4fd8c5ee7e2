#pragma once
// The installer's only window in an interactive run: the first view (folder,
// licence, options, install button), the install view (progress and rotating
// pictures) and the complete view (finish button). The install behind it
// (hooks on the worker, progress, completion, launch) is its InstallFlow; the
// window shows what the flow asks and passes it its timer and worker messages.
#include <windows.h>

#include <string>

#include "base/scoped_handle.h"
#include "base/window_classes.h"
#include "installer/install_flow.h"
#include "ui/window.h"

namespace ketra {

class CDlgInstall : public ui::WindowImplBase, private InstallFlowView, private InstallFlowTimer {
 public:
  CDlgInstall();
  ~CDlgInstall() override;

  void Notify(ui::TNotifyUI& msg) override;

  // The worker thread, while it may still be inside a hook; null otherwise.
  // The interactive run waits for it before tearing the engine down.
  HANDLE WorkerThread() const { return flow_.WorkerThread(); }
  // True when the install could not be started (the run reports a failure).
  bool InstallFailedToStart() const { return flow_.StartFailed(); }

  void ApplyGlobalsToControls();

 protected:
  const wchar_t* GetWindowClassName() const override { return kInstallWindowClass; }
  std::wstring GetSkinFile() override { return L"Layout/Layout.xml"; }
  void InitWindow() override;
  void OnDestroy() override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) override;

 private:
  void SupplyAccessibleNames();
  void OnBtnInstall();
  void OnBtnSelectPath();
  void OnBtnLicenceLink();
  void OnCheckLicenceChanged();
  void OnBtnClose();
  void OnBtnStart();
  void OnTimer(ui::TNotifyUI& msg);

  // What the install flow asks of the window.
  bool ShowView(View view) override;
  void ShowProgress(int value) override;
  int ProgressMaximum() const override;
  void ShowProgressLabel(const std::wstring& text) override;
  int ShowBox(const std::wstring& text, const std::wstring& caption, UINT style) override;
  void BringToFront() override;
  HWND Owner() const override { return m_hWnd; }
  void RequestClose() override;
  void PostWorkerDone() override;
  void StartTicks(UINT interval_ms) override;
  void StopTicks() override;

  ui::CTabLayoutUI* tab_main_ = nullptr;
  ui::CVerticalLayoutUI* init_view_ = nullptr;
  ui::CVerticalLayoutUI* install_view_ = nullptr;
  ui::CVerticalLayoutUI* complete_view_ = nullptr;
  ui::CHorizontalLayoutUI* caption_btn_ = nullptr;
  ui::CRichEditUI* edit_install_path_ = nullptr;
  ui::COptionUI* check_desktop_launch_ = nullptr;
  ui::COptionUI* check_auto_startup_ = nullptr;
  ui::COptionUI* check_licence_ = nullptr;
  ui::CButtonUI* btn_install_ = nullptr;
  ui::CButtonUI* btn_start_ = nullptr;
  ui::CProgressUI* progress_install_ = nullptr;
  ui::CLabelUI* label_install_value_ = nullptr;
  ui::CLabelUI* label_title_complete_ = nullptr;

  // Where the worker posts WM_INSTALL_WORKER_DONE: set before the worker
  // starts, so that the worker never reads the window's own fields.
  HWND worker_done_target_ = nullptr;
  InstallFlowSystem system_;
  InstallFlow flow_;
};

}  // namespace ketra
