#pragma once
// Window classes of the toolkit: CWindowWnd wraps one native window;
// WindowImplBase builds its controls from the skin and dispatches their
// notifications.
#include <windows.h>

#include <string>

#include "ui/builder.h"
#include "ui/control.h"
#include "ui/paint_manager.h"

namespace ketra::ui {

class CWindowWnd {
 public:
  CWindowWnd() = default;
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  // Registers the class on first use and creates the window; null on failure.
  HWND Create(HWND parent, const wchar_t* name, DWORD style, DWORD ex_style, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
  void ShowWindow(bool show = true, bool take_focus = true);
  void Close(UINT ret = IDOK);
  // Centres the window on its owner, or on the work area of its monitor.
  void CenterWindow();
  // Large and small icon from an icon group resource of the program.
  void SetIcon(UINT resource_id);

 protected:
  virtual const wchar_t* GetWindowClassName() const = 0;
  virtual UINT GetClassStyle() const { return CS_DBLCLKS; }
  virtual LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
  virtual void OnFinalMessage(HWND) {}
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND m_hWnd = nullptr;
};

class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override;

  // The base's notifications: "minbtn" minimises, "closebtn" closes.
  void Notify(TNotifyUI& msg) override;
  CControlUI* CreateControl(const wchar_t*) override { return nullptr; }
  CPaintManagerUI& GetPaintManager() { return m_pm; }

 protected:
  // Path of the layout inside the skin archive.
  virtual std::wstring GetSkinFile() = 0;
  // Called once the controls exist.
  virtual void InitWindow() {}
  virtual void OnDestroy() {}
  // Sees every message first; set handled to stop the default handling.
  virtual LRESULT HandleCustomMessage(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled);
  UINT GetClassStyle() const override { return CS_DBLCLKS | CS_DROPSHADOW; }
  LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp) override;

  CPaintManagerUI m_pm;

 private:
  LRESULT OnCreate();
};

// The DPI of the monitor the window is on (the primary one when it is on none),
// for CPaintManagerUI::SetAllDPI; 96 when nothing can be read.
int MonitorDpi(HWND hwnd);

}  // namespace ketra::ui
