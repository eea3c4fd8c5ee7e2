/*
 * Polls for a visible dialog, copies its title and child controls into a MessageBoxInfo, and
 * answers through the window handle kept there. AnswerMessageBox therefore needs an info that
 * WaitForMessageBox has filled.
 */
#include "msgbox_fixture.h"

#include "find_window.h"

namespace ketra_test {
namespace {

// Read without sending a message: the box's thread may be busy or closing,
// and a sent WM_GETTEXT would then wait on it.
std::wstring WindowText(HWND hwnd) {
  wchar_t buf[2048] = {};
  InternalGetWindowText(hwnd, buf, 2048);
  return buf;
}

BOOL CALLBACK ReadChild(HWND child, LPARAM lp) {
  auto* info = reinterpret_cast<MessageBoxInfo*>(lp);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  if (_wcsicmp(cls, L"Button") == 0) {
    info->buttons.emplace_back(GetDlgCtrlID(child), WindowText(child));
  } else if (_wcsicmp(cls, L"Static") == 0) {
    // The static types are values within the mask, not single flags, so the masked style is
    // compared whole.
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      info->has_icon = true;
    } else {
      std::wstring t = WindowText(child);
      if (!t.empty()) info->text += (info->text.empty() ? L"" : L"\n") + t;
    }
  }
  return TRUE;
}

}  // namespace

bool WaitForMessageBox(DWORD pid, DWORD timeout_ms, MessageBoxInfo& info) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND found = FindDialog(pid, [](HWND h) { return IsWindowVisible(h) != FALSE; });
    if (found) {
      // ReadChild appends to text and buttons, so a reused info must start empty.
      info = MessageBoxInfo();
      info.hwnd = found;
      GetWindowThreadProcessId(found, &info.pid);
      info.title = WindowText(found);
      EnumChildWindows(found, ReadChild, reinterpret_cast<LPARAM>(&info));
      return true;
    }
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. The
    // check follows the search, so a zero timeout still looks once.
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(50);
  }
}

bool AnswerMessageBox(const MessageBoxInfo& info, int button_id) {
  HWND button = GetDlgItem(info.hwnd, button_id);
  if (!button) return false;
  // Posting returns without waiting for the dialog; true means the click was queued, not that the
  // box has closed.
  return PostMessageW(info.hwnd, WM_COMMAND, MAKEWPARAM(button_id, BN_CLICKED), reinterpret_cast<LPARAM>(button)) != 0;
}

}  // namespace ketra_test
