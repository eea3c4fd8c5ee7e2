#include "installer/dlg_install.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <cwchar>

#include "base/desktop_launch.h"
#include "base/file_paths.h"
#include "base/message_box.h"
#include "base/product.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/ui_text.h"
#include "engine/script_engine.h"
#include "installer/install_folder.h"
#include "installer/startup.h"
#include "stats/lumo_stat_module.h"

namespace ketra {
namespace {

// Frames a text that is traced after its placeholder was filled in.
constexpr wchar_t kTraceRule[] = L"-----------------------------";

// A null parent searches the whole window. The result is null when the control is missing or has
// another class, so a skin may leave controls out and callers must test the pointer.
template <typename T>
T* FindAs(ui::CPaintManagerUI& pm, ui::CControlUI* parent, const wchar_t* name) {
  ui::CControlUI* c = parent ? pm.FindSubControlByName(parent, name) : pm.FindControl(name);
  return dynamic_cast<T*>(c);
}

// Returns an empty string when the shell cannot name the folder.
std::wstring ProgramFilesFolder() {
  wchar_t buf[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, buf))) return buf;
  return {};
}

}  // namespace

CDlgInstall::CDlgInstall() : system_(CurrentRun().listen_window), flow_(*this, *this, system_) {}

CDlgInstall::~CDlgInstall() = default;

// --- window -----------------------------------------------------------------

void CDlgInstall::InitWindow() {
  SetIcon(128);
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  SetWindowTextW(m_hWnd, InstallWindowTitle(engine.GetGlobalString("global_product_name")).c_str());

  tab_main_ = FindAs<ui::CTabLayoutUI>(m_pm, nullptr, L"TabMain");
  init_view_ = FindAs<ui::CVerticalLayoutUI>(m_pm, nullptr, L"VertInitView");
  install_view_ = FindAs<ui::CVerticalLayoutUI>(m_pm, nullptr, L"VertInstallView");
  complete_view_ = FindAs<ui::CVerticalLayoutUI>(m_pm, nullptr, L"VertCompleteView");
  caption_btn_ = FindAs<ui::CHorizontalLayoutUI>(m_pm, nullptr, L"HorizCaptionBtn");
  // Children are looked up only under a view that was found, because a null parent would make
  // FindAs search the whole window instead.
  if (init_view_) {
    edit_install_path_ = FindAs<ui::CRichEditUI>(m_pm, init_view_, L"EditInstallPath");
    check_desktop_launch_ = FindAs<ui::COptionUI>(m_pm, init_view_, L"CheckDesktopLaunch");
    check_auto_startup_ = FindAs<ui::COptionUI>(m_pm, init_view_, L"CheckAutoStartup");
    check_licence_ = FindAs<ui::COptionUI>(m_pm, init_view_, L"CheckLicence");
    btn_install_ = FindAs<ui::CButtonUI>(m_pm, init_view_, L"BtnInstall");
  }
  if (complete_view_) {
    btn_start_ = FindAs<ui::CButtonUI>(m_pm, complete_view_, L"BtnStart");
    label_title_complete_ = FindAs<ui::CLabelUI>(m_pm, complete_view_, L"LabelTitleComplete");
  }
  if (install_view_) {
    progress_install_ = FindAs<ui::CProgressUI>(m_pm, install_view_, L"ProgressInstall");
    label_install_value_ = FindAs<ui::CLabelUI>(m_pm, install_view_, L"LabelInstallValue");
  }

  // Enter presses the install button on the first view and the finish button
  // on the complete view; Esc and Alt+F4 do what the close button does.
  if (btn_install_) btn_install_->SetDefault(true);
  if (btn_start_) btn_start_->SetDefault(true);
  if (auto* close = FindAs<ui::CButtonUI>(m_pm, nullptr, L"BtnClose")) close->SetCancel(true);

  ui::CPaintManagerUI::SetAllDPI(ui::MonitorDpi(m_hWnd));
  // Needs the control pointers set above.
  ApplyGlobalsToControls();
  SupplyAccessibleNames();
  CenterWindow();
}



// Screen readers name a control by its text, else its tooltip, else the
// skin's accname; these controls may have none of them.
void CDlgInstall::SupplyAccessibleNames() {
  static const struct {
    const wchar_t* control;
    UINT name;
  } kNames[] = {
      {L"EditInstallPath", IDS_ACC_INSTALL_FOLDER}, {L"BtnSelectPath", IDS_ACC_BROWSE},
      {L"ProgressInstall", IDS_ACC_PROGRESS},       {L"minbtn", IDS_ACC_MINIMIZE},
      {L"BtnClose", IDS_ACC_CLOSE},
  };
  for (const auto& n : kNames) {
    ui::CControlUI* c = m_pm.FindControl(n.control);
    if (c && c->GetToolTip().empty() && c->GetAccName().empty()) c->SetAccName(UiText(n.name));
  }
}

void CDlgInstall::OnDestroy() {
  // The worker may still be inside a hook: the flow shows nothing more, and
  // the run waits for the worker before the engine goes.
  flow_.Stop();
  PostQuitMessage(0);
}

LRESULT CDlgInstall::HandleCustomMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  handled = FALSE;
  if (msg == WM_INSTALL_WORKER_DONE) {
    flow_.OnWorkerDone();
  } else if (msg == WM_NCCALCSIZE) {
    // The style carries WS_CAPTION for the system menu and the taskbar, but
    // the skin draws the whole window: no native frame or caption.
    handled = TRUE;
  } else if (msg == WM_NCACTIVATE) {
    handled = !IsIconic(m_hWnd);
    return TRUE;
  } else if (msg == WM_NCPAINT) {
    handled = TRUE;
  } else if (!flow_.CloseAllowed() &&
             (msg == WM_CLOSE || (msg == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_CLOSE))) {
    // No close button during the install: Alt+F4 and the system menu are
    // refused too, so the hooks on the worker are never cut short.
    handled = TRUE;
  }
  (void)lp;
  return 0;
}

// A notification without a sender gets an empty name and so matches no button. Handled events
// return early; everything else reaches the base class.
void CDlgInstall::Notify(ui::TNotifyUI& msg) {
  const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
  if (msg.sType == L"click") {
    if (name == L"BtnClose") return OnBtnClose();
    if (name == L"BtnLicenceLink") return OnBtnLicenceLink();
    if (name == L"BtnInstall") return OnBtnInstall();
    if (name == L"BtnSelectPath") return OnBtnSelectPath();
    if (name == L"BtnStart") return OnBtnStart();
  } else if (msg.sType == L"selectchanged") {
    if (name == L"CheckLicence") return OnCheckLicenceChanged();
  } else if (msg.sType == L"timer") {
    return OnTimer(msg);
  }
  WindowImplBase::Notify(msg);
}

// --- first view ---------------------------------------------------------------

void CDlgInstall::ApplyGlobalsToControls() {
  // The complete view's labels are the skin's to keep or drop: the folder box
  // is filled whether or not LabelTitleComplete is there.
  if (!init_view_) return;
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  bool visible = engine.GetGlobalBool("global_startup_check_visable");
  bool checked = engine.GetGlobalBool("global_startup_check");
  if (check_auto_startup_) {
    check_auto_startup_->SetVisible(visible);
    check_auto_startup_->Selected(checked, true);
  }
  if (!edit_install_path_) return;
  std::wstring text = edit_install_path_->GetText();
  DebugTrace(L"%s", text.c_str());
  size_t first = text.find(L'$');
  if (text.empty() || first == std::wstring::npos) return;
  size_t second = text.find(L'$', first + 1);
  if (second == std::wstring::npos) return;
  std::wstring placeholder = text.substr(first, second - first + 1);
  std::wstring name = text.substr(first + 1, second - first - 1);
  DebugTrace(L"%s", name.c_str());
  std::wstring value = engine.GetGlobalString(WideToUtf8(name).c_str());
  if (value.empty()) return;
  for (size_t at = text.find(placeholder); at != std::wstring::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  edit_install_path_->SetText(text);
  DebugTrace(kTraceRule);
  DebugTrace(L"%s", text.c_str());
  DebugTrace(kTraceRule);
}

void CDlgInstall::OnBtnInstall() {
  if (!edit_install_path_ || flow_.state() != InstallFlow::State::kChoosing) return;
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  std::wstring path;
  // The folder is made canonical (expanded, absolute, no trailing backslash,
  // length-checked) and then checked and secured before anything, the folder
  // check's own creation included, is written there; that one string is what
  // the script installs into and records.
  if (!PrepareInstallFolder(edit_install_path_->GetText(), RecordedProductFolders(), &path) ||
      !ValidateInstallDir(path)) {
    ShowMessageBox(m_hWnd, UiText(IDS_INSTALL_FOLDER_INVALID), UiText(IDS_CAPTION_ERROR), MB_ICONWARNING | MB_OK);
    return;
  }
  engine.SetGlobalString(WideToUtf8(edit_install_path_->GetUserData()).c_str(), path);

  if (init_view_) {
    for (ui::CControlUI* c : m_pm.FindSubControlsByClass(init_view_, L"OptionUI"))
      engine.SetGlobalBool(WideToUtf8(c->GetUserData()).c_str(), static_cast<ui::COptionUI*>(c)->IsSelected());
  }

  std::wstring backup = engine.GetGlobalString("BackUpPath");
  if (!backup.empty()) {
    DebugTrace(L"backpath = %s", backup.c_str());
    if (!ValidateInstallDir(backup)) {
      ShowMessageBox(m_hWnd, UiText(IDS_BACKUP_FOLDER_INVALID), UiText(IDS_CAPTION_ERROR), MB_ICONWARNING | MB_OK);
      return;
    }
  }

  unsigned long long free_space = VolumeFreeBytes(path);
  unsigned long long need = RequiredDiskBytes(engine.GetGlobalString("global_need_disk_space"));

  if (free_space >= need) {
    flow_.Start();
    std::shared_ptr<LumoStatModule> stats = LumoStatModule::Instance();
    stats->AddAction(check_desktop_launch_ && check_desktop_launch_->IsSelected() ? kStatActionDesktopShortcutOn
                                                                                 : kStatActionDesktopShortcutOff);
    stats->AddAction(check_auto_startup_ && check_auto_startup_->IsSelected() ? kStatActionAutoStartOn
                                                                             : kStatActionAutoStartOff);
    return;
  }
  float mb = float(need) / 1024.0f / 1024.0f;
  wchar_t text[256];
  swprintf(text, 256, UiText(IDS_DISK_SPACE_LOW).c_str(), double(mb));
  ShowMessageBox(m_hWnd, text, UiText(IDS_CAPTION_NOTICE), MB_ICONINFORMATION | MB_OK);
}

void CDlgInstall::OnBtnSelectPath() {
  if (!edit_install_path_) return;
  std::wstring start = edit_install_path_->GetText();
  if (start.empty()) {
    start = ProgramFilesFolder();
  } else if (!PathExists(start)) {
    // The path is cut to fit the buffer, whose extra zeroed element keeps it terminated. Only one
    // level is removed: if "D:\Tools\App" is missing, "D:\Tools" is tried, and after that Program
    // Files.
    if (start.size() > MAX_PATH) start.resize(MAX_PATH);
    wchar_t buf[MAX_PATH + 1] = {};
    wcsncpy(buf, start.c_str(), MAX_PATH);
    PathRemoveFileSpecW(buf);
    start = buf;
    if (!PathExists(start)) start = ProgramFilesFolder();
  }
  DebugTrace(L"%s", start.c_str());

  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              dialog.PutVoid())))
    return;
  ComPtr<IShellItem> folder;
  // If the start folder cannot be turned into a shell item, the dialog still opens, at a place of
  // its own choosing.
  if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                            folder.PutVoid()))) {
    // The default folder counts only when the dialog remembers no earlier one; SetFolder makes it
    // open here regardless.
    dialog->SetDefaultFolder(folder.Get());
    dialog->SetFolder(folder.Get());
  }
  dialog->SetOptions(FOS_PICKFOLDERS);
  // Cancelling also gives a failure code, so the edit box keeps its text.
  if (FAILED(dialog->Show(m_hWnd))) return;
  ComPtr<IShellItem> chosen_item;
  if (FAILED(dialog->GetResult(chosen_item.Put()))) return;
  wchar_t* fs_path = nullptr;
  // A chosen item without a file system path ends here. Otherwise the shell allocates the string,
  // which is copied before it is freed.
  if (FAILED(chosen_item->GetDisplayName(SIGDN_FILESYSPATH, &fs_path)) || !fs_path) return;
  std::wstring chosen(fs_path);
  CoTaskMemFree(fs_path);

  std::wstring base = KetraScriptEngine::Instance().GetGlobalString("global_install_basepath");
  std::wstring text = chosen;
  // When CheckDir returns false, the base path is appended with one separator: with base "App",
  // "D:\Tools" becomes "D:\Tools\App" and "D:\" becomes "D:\App".
  if (!CheckDir(chosen, base)) {
    if (text.empty() || (text.back() != L'\\' && text.back() != L'/')) text += L'\\';
    text += base;
  }
  edit_install_path_->SetText(text);
}

void CDlgInstall::OnBtnLicenceLink() {
  std::wstring url = KetraScriptEngine::Instance().GetGlobalString("global_licence_url");
  // The browser runs as the desktop user, not with the installer's rights.
  LaunchAsDesktopUser(url, std::wstring());
}

void CDlgInstall::OnCheckLicenceChanged() {
  // The install button can be pressed only while the licence box is ticked.
  if (check_licence_ && btn_install_) btn_install_->SetEnabled(check_licence_->IsSelected());
}

void CDlgInstall::OnBtnClose() {
  if (complete_view_ && complete_view_->IsVisible()) return flow_.LaunchMainApp();
  if (flow_.state() != InstallFlow::State::kChoosing) return;
  if (ShowMessageBox(m_hWnd, UiText(IDS_CLOSE_QUESTION), UiText(IDS_CAPTION_CONFIRM), MB_ICONQUESTION | MB_OKCANCEL) == IDOK)
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CDlgInstall::OnBtnStart() { flow_.LaunchMainApp(); }

void CDlgInstall::OnTimer(ui::TNotifyUI& msg) {
  if (msg.pSender && msg.pSender == install_view_ && msg.wParam == TIMER_CAROUSEL) {
    UINT_PTR n = (install_view_->GetTag() + 1) % 3;
    install_view_->SetTag(n);
    wchar_t image[64];
    swprintf(image, 64, L"Image/InstallBk%d.png", int(n));
    install_view_->SetBkImage(image);
  } else if (msg.pSender && msg.pSender == progress_install_ && msg.wParam == TIMER_PROGRESS) {
    flow_.OnProgressTick();
  }
}

// --- what the install flow shows ----------------------------------------------

bool CDlgInstall::ShowView(View view) {
  switch (view) {
    case View::kInstall:
      if (!tab_main_ || !install_view_ || !progress_install_ || !caption_btn_) return false;
      tab_main_->SelectItem(install_view_, true);
      caption_btn_->SetVisible(false);
      worker_done_target_ = m_hWnd;
      m_pm.SetTimer(install_view_, TIMER_CAROUSEL, UINT(install_view_->GetTag()));
      // From here on the tag is the number of the picture shown.
      install_view_->SetTag(0);
      return true;
    case View::kFinished:
      if (!tab_main_ || !btn_start_ || !caption_btn_ || !install_view_ || !progress_install_) return false;
      m_pm.KillTimer(install_view_, TIMER_CAROUSEL);
      UpdateWindow(m_hWnd);
      caption_btn_->SetVisible(true);
      return true;
    case View::kComplete:
      if (!tab_main_ || !btn_start_) return false;
      tab_main_->SelectItem(complete_view_, false);
      btn_start_->SetFocus();
      return true;
  }
  return false;
}

void CDlgInstall::ShowProgress(int value) {
  if (progress_install_) progress_install_->SetValue(value);
}

int CDlgInstall::ProgressMaximum() const { return progress_install_ ? progress_install_->GetMaxValue() : 0; }

void CDlgInstall::ShowProgressLabel(const std::wstring& text) {
  if (!label_install_value_ || !progress_install_) return;
  label_install_value_->SetText(text);
  // The label is drawn, not a native control: the trace lets the progress
  // be followed from outside.
  DebugTrace(L"%s\r\n", text.c_str());
}

int CDlgInstall::ShowBox(const std::wstring& text, const std::wstring& caption, UINT style) {
  return ShowMessageBox(m_hWnd, text, caption, style);
}

void CDlgInstall::BringToFront() { BringWindowToFront(m_hWnd); }

void CDlgInstall::RequestClose() { PostMessageW(m_hWnd, WM_CLOSE, 0, 0); }

void CDlgInstall::PostWorkerDone() { PostMessageW(worker_done_target_, WM_INSTALL_WORKER_DONE, 0, 0); }

void CDlgInstall::StartTicks(UINT interval_ms) {
  if (progress_install_) m_pm.SetTimer(progress_install_, TIMER_PROGRESS, interval_ms);
}

void CDlgInstall::StopTicks() {
  if (progress_install_) m_pm.KillTimer(progress_install_, TIMER_PROGRESS);
}

}  // namespace ketra
