// drive_dialog CLASS ACTION...: waits (at most 60 s) for a visible top-level
// window of that class and works its child controls, found by their ids, in
// the order given, as a user would:
//   check=ID        ticks a check box
//   text=ID:TEXT    replaces the text of an edit box
//   click=ID        presses a button
// Each action is sent and returns once the window has handled it. Exit codes:
// 0 done, 1 no window or no control of that id, 2 bad arguments.
#include <windows.h>

#include <cwchar>
#include <string>

#include "find_window.h"

namespace {

bool Send(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(h, msg, wp, lp, SMTO_NORMAL, 30000, &result) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  HWND dialog = ketra_test::WaitForWindowOfClass(argv[1], 60000);
  if (!dialog) return 1;
  for (int i = 2; i < argc; ++i) {
    std::wstring action = argv[i];
    size_t eq = action.find(L'=');
    if (eq == std::wstring::npos) return 2;
    std::wstring verb = action.substr(0, eq), rest = action.substr(eq + 1);
    std::wstring text;
    if (verb == L"text") {
      size_t colon = rest.find(L':');
      if (colon == std::wstring::npos) return 2;
      text = rest.substr(colon + 1);
      rest.resize(colon);
    }
    HWND control = GetDlgItem(dialog, _wtoi(rest.c_str()));
    if (!control) return 1;
    bool sent = false;
    if (verb == L"check") {
      sent = Send(control, BM_SETCHECK, BST_CHECKED, 0);
    } else if (verb == L"text") {
      sent = Send(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (verb == L"click") {
      sent = Send(control, BM_CLICK, 0, 0);
    } else {
      return 2;
    }
    if (!sent) return 1;
  }
  return 0;
}
