/*
 * Ties a native window to a C++ object and routes its messages. Create passes the object to
 * CreateWindowExW, WndProc keeps it in the window's user data from WM_NCCREATE to WM_NCDESTROY,
 * and messages in between go to the virtual HandleMessage. WindowImplBase offers a message first
 * to HandleCustomMessage, then to its own switch, then to m_pm, and last to DefWindowProcW. Its
 * controls are built during WM_CREATE, so they exist before Create returns.
 */
#include "ui/window.h"

#include <algorithm>

#include "base/dll_search.h"
#include "base/scoped_handle.h"
#include "base/trace.h"
#include "ui/accessible.h"

namespace ketra::ui {

CWindowWnd::~CWindowWnd() {
  if (m_hWnd && IsWindow(m_hWnd)) {
    // DestroyWindow sends its messages before it returns, while the derived parts of this object
    // are already destroyed. With the pointer cleared, WndProc passes them to DefWindowProcW, so
    // OnDestroy and OnFinalMessage do not run on this path.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
  }
}

HWND CWindowWnd::Create(HWND parent, const wchar_t* name, DWORD style, DWORD ex_style, int x, int y, int cx, int cy) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (!GetClassInfoExW(inst, GetWindowClassName(), &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof(wc);
    wc.style = GetClassStyle();
    wc.lpfnWndProc = &CWindowWnd::WndProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = GetWindowClassName();
    if (!RegisterClassExW(&wc)) {
      KETRA_TRACE_ERROR(L"window class not registered\r\n");
      return nullptr;
    }
  }
  // WM_NCCREATE and WM_CREATE are handled inside this call, so m_hWnd is set before it returns. A
  // WM_CREATE answer of -1 makes it destroy the window and return null.
  HWND hwnd = CreateWindowExW(ex_style, GetWindowClassName(), name, style, x, y, cx, cy, parent, nullptr, inst, this);
  if (!hwnd) {
    m_hWnd = nullptr;
    DebugTrace(L"window %s not created\r\n", GetWindowClassName());
  }
  return m_hWnd;
}

LRESULT CALLBACK CWindowWnd::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CWindowWnd* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->m_hWnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(self));
  } else {
    self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  // Windows can send messages such as WM_GETMINMAXINFO before WM_NCCREATE, when no object is
  // attached yet.
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  // The last message a window gets. The handler still needs m_hWnd, so the link is cut after it;
  // OnFinalMessage comes last, and self is not touched afterwards.
  if (msg == WM_NCDESTROY) {
    LRESULT r = self->HandleMessage(msg, wp, lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
    return r;
  }
  return self->HandleMessage(msg, wp, lp);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(m_hWnd, msg, wp, lp); }

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  if (m_hWnd) ::ShowWindow(m_hWnd, show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void CWindowWnd::Close(UINT ret) {
  // Posted, not sent: the caller returns before the window handles the close.
  if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, WPARAM(ret), 0);
}

void CWindowWnd::CenterWindow() {
  if (!m_hWnd) return;
  RECT wr;
  GetWindowRect(m_hWnd, &wr);
  RECT area;
  HWND owner = GetWindow(m_hWnd, GW_OWNER);
  MONITORINFO mi{sizeof(mi)};
  GetMonitorInfoW(MonitorFromWindow(owner ? owner : m_hWnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  // A hidden or minimised owner gives no useful place to centre on, so the work area serves
  // instead.
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &area);
  else area = mi.rcWork;
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  int x = area.left + (area.right - area.left - w) / 2, y = area.top + (area.bottom - area.top - h) / 2;
  // Never off the monitor's work area.
  x = std::max<int>(mi.rcWork.left, std::min<int>(x, mi.rcWork.right - w));
  // The lower bound is applied last, so a window taller than the work area keeps its top edge in
  // view: with h 1200 in an area from 0 to 1040, y is -80, then -160, then 0.
  y = std::max<int>(mi.rcWork.top, std::min<int>(y, mi.rcWork.bottom - h));
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT resource_id) {
  if (!m_hWnd) return;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  // Shared icons of the module: the system frees them, not the window.
  auto load = [&](int cx, int cy) {
    return HICON(LoadImageW(inst, MAKEINTRESOURCEW(resource_id), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR | LR_SHARED));
  };
  if (HICON big = load(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)))
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, LPARAM(big));
  if (HICON small = load(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)))
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, LPARAM(small));
}

// Runs while m_pm still exists; the members go next, and the native window after them, in
// ~CWindowWnd.
WindowImplBase::~WindowImplBase() { m_pm.RemoveNotifier(this); }

void WindowImplBase::Notify(TNotifyUI& msg) {
  if (msg.sType != L"click" || !msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  // Takes the same route as the system menu's command, so HandleCustomMessage sees it too.
  if (name == L"minbtn") SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == L"closebtn") Close();
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnCreate() {
  m_pm.Init(m_hWnd);
  m_pm.AddNotifier(this);
  std::vector<uint8_t> probe;
  // Tells a missing layout from a broken one: without the file, -1 makes Create return null, while
  // a file that cannot be built falls through to the empty root below.
  if (!CPaintManagerUI::LoadSkinFile(GetSkinFile(), probe)) {
    DebugTrace(L"no layout %s: the window is not created\r\n", GetSkinFile().c_str());
    return -1;
  }
  CControlUI* root = CDialogBuilder().Create(GetSkinFile(), &m_pm, this);
  if (!root) {
    // A broken layout still gives a window that can be moved and closed.
    DebugTrace(L"layout %s unusable: an empty window is shown\r\n", GetSkinFile().c_str());
    root = new CContainerUI;
    m_pm.SetCaptionRect(RECT{0, 0, 0, 66});
  }
  m_pm.AttachDialog(root);
  SIZE sz = m_pm.GetInitSize();
  SetWindowPos(m_hWnd, nullptr, 0, 0, m_pm.Scale(sz.cx), m_pm.Scale(sz.cy), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Comes last so that an override finds the controls attached and the window at its scaled size.
  InitWindow();
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  BOOL handled = FALSE;
  LRESULT r = HandleCustomMessage(msg, wp, lp, handled);
  if (handled) return r;
  switch (msg) {
    case WM_CREATE:
      return OnCreate();
    case WM_DESTROY:
      // Done before OnDestroy, so the accessibility link is gone by the time an override releases
      // its own state.
      AccDisconnect(&m_pm);  // readers holding its objects find them gone
      OnDestroy();
      break;
    case WM_GETOBJECT: {
      LRESULT r = 0;
      if (AccGetObject(&m_pm, wp, lp, &r)) return r;
      break;
    }
    case WM_NCHITTEST: {
      // The coordinates are signed 16-bit values, negative on a monitor left of or above the
      // primary: a low word of 65336 is x = -200.
      POINT pt{short(LOWORD(lp)), short(HIWORD(lp))};
      ScreenToClient(m_hWnd, &pt);
      return m_pm.IsCaptionPoint(pt) ? HTCAPTION : HTCLIENT;
    }
    case WM_GETMINMAXINFO: {
      SIZE min = m_pm.GetMinInfo();
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // A side of zero or less keeps the minimum the system filled in.
      if (min.cx > 0) info->ptMinTrackSize.x = m_pm.Scale(min.cx);
      if (min.cy > 0) info->ptMinTrackSize.y = m_pm.Scale(min.cy);
      return 0;
    }
    case 0x02E0: {  // WM_DPICHANGED: the window moved to a monitor of another scale
      m_pm.SetDPI(HIWORD(wp));
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      // Takes the corner of the suggested rectangle but not its size, after m_pm has the new DPI.
      SetWindowPos(m_hWnd, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      // Reached just by messages without a case above; one that is not an accessibility action
      // goes on to m_pm.
      if (AccHandleAction(&m_pm, msg, wp)) return 0;
      break;
  }
  LRESULT result = 0;
  if (m_pm.MessageHandler(msg, wp, lp, result)) return result;
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}

// Shcore is absent before Windows 8.1: the screen's logical DPI serves then.
int MonitorDpi(HWND hwnd) {
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY);
  int dpi = 0;
  // The module stays loaded for this block, which covers the call through the pointer taken from
  // it. A missing DLL, a missing export or a failed call leaves dpi at 0, which selects the screen
  // DC below.
  if (UniqueModule shcore{ketra::LoadSystemDll(L"shcore.dll")}) {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    auto get = reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore.Get(), "GetDpiForMonitor")));
    UINT x = 0, y = 0;
    if (get && SUCCEEDED(get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x) dpi = int(x);
  }
  if (!dpi) {
    UniqueScreenDc dc(GetDC(nullptr));
    dpi = GetDeviceCaps(dc.Get(), LOGPIXELSX);
  }
  return dpi > 0 ? dpi : 96;
}

}  // namespace ketra::ui
