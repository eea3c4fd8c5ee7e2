#pragma once
// The installer's only window in an interactive run: the first view (folder,
// licence, options, install button), the install view (progress and rotating
// pictures) and the complete view (finish button). The install flow it drives
// (hooks on the worker, progress, completion, launch) is in install_flow.cpp.
#include <windows.h>

#include <string>

#include "base/scoped_handle.h"
#include "base/window_classes.h"
#include "ui/window.h"

namespace ketra {

class CDlgInstall : public ui::WindowImplBase {
 public:
  CDlgInstall() = default;
  ~CDlgInstall() override;

  void Notify(ui::TNotifyUI& msg) override;

  // The worker thread, while it may still be inside a hook; null otherwise.
  // The interactive run waits for it before tearing the engine down.
  HANDLE WorkerThread() const { return worker_.Get(); }
  // True when the install could not be started (the run reports a failure).
  bool InstallFailedToStart() const { return start_failed_; }

  void ApplyGlobalsToControls();

 protected:
  const wchar_t* GetWindowClassName() const override { return kInstallWindowClass; }
  std::wstring GetSkinFile() override { return L"Layout/Layout.xml"; }
  void InitWindow() override;
  void OnDestroy() override;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) override;

 private:
  enum class State { Choosing, Installing, Complete, Launched };

  void SupplyAccessibleNames();
  void OnBtnInstall();
  void OnBtnSelectPath();
  void OnBtnLicenceLink();
  void OnCheckLicenceChanged();
  void OnBtnClose();
  void OnBtnStart();
  void OnTimer(ui::TNotifyUI& msg);

  // The install flow (install_flow.cpp).
  void StartInstall();
  static DWORD WINAPI InstallWorker(LPVOID hwnd);
  void OnWorkerDone(WPARAM wp);
  void OnProgressTick();
  void UpdateProgressLabel();
  void OnInstallComplete();
  void LaunchMainApp();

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

  State state_ = State::Choosing;
  UniqueHandle worker_;
  bool start_failed_ = false;
};

}  // namespace ketra
