#pragma once
// Finds a message box (a #32770 dialog), reads it and answers it.
#include <windows.h>

#include <string>
#include <vector>

namespace ketra_test {

struct MessageBoxInfo {
  HWND hwnd = nullptr;
  DWORD pid = 0;
  std::wstring title;
  std::wstring text;
  std::vector<std::pair<int, std::wstring>> buttons;  // control id, caption
  bool has_icon = false;
};

// Waits up to timeout_ms for a visible dialog; pid 0 matches any process.
bool WaitForMessageBox(DWORD pid, DWORD timeout_ms, MessageBoxInfo& info);
// Presses the button with that control id (IDOK, IDCANCEL, IDRETRY, ...).
bool AnswerMessageBox(const MessageBoxInfo& info, int button_id);

}  // namespace ketra_test
