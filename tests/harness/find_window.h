#pragma once
// Finding a window of the installer or the uninstaller from another process:
// a top-level window by class, and a dialog (#32770) of a process.
#include <windows.h>

#include <cwchar>

namespace ketra_test {

// Waits up to ms, looking every poll_ms, for a top-level window of that class
// (only a visible one when asked); null when none came.
inline HWND WaitForWindowOfClass(const wchar_t* cls, DWORD ms, bool visible = true, DWORD poll_ms = 50) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND h = FindWindowW(cls, nullptr);
    if (h && (!visible || IsWindowVisible(h))) return h;
    if (GetTickCount() - start >= ms) return nullptr;
    Sleep(poll_ms);
  }
}

template <typename Accept>
struct DialogSearch {
  DWORD pid;
  Accept* accept;
  HWND found;

  static BOOL CALLBACK Visit(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<DialogSearch*>(lp);
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    if (wcscmp(cls, L"#32770") != 0) return TRUE;
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (s->pid && owner != s->pid) return TRUE;
    if (!(*s->accept)(h)) return TRUE;
    s->found = h;
    return FALSE;
  }
};

// The first dialog (#32770) of process pid (of any process when pid is 0)
// that accept(HWND) takes; null when there is none.
template <typename Accept>
HWND FindDialog(DWORD pid, Accept accept) {
  DialogSearch<Accept> s{pid, &accept, nullptr};
  EnumWindows(&DialogSearch<Accept>::Visit, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

}  // namespace ketra_test
