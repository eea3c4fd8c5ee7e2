// Drives the install window from outside its process, as a user would.
//   click X Y      mouse move, press and release at client pixel (X, Y)
//   type TEXT      replaces the text of the window's edit box (the folder box)
//   sysclose       Alt+F4 and the system menu's Close, as the system sends them
//   gone SECONDS   waits until no install window is left
//   folder TEXT    in the folder dialog the window opened: types TEXT as the
//                  folder and presses OK; waits until the dialog has closed
//   folder-cancel  presses Cancel in that dialog; waits until it has closed
//   text           prints the folder box's text (UTF-8)
//   rect           prints the window's screen rectangle "left top right bottom"
//   keys KEY...    brings the window to the front and types the keys through
//                  the system's input (SendInput), one after another: tab,
//                  space, enter, esc, a letter or digit, each optionally with
//                  shift+ and alt+ in front (shift+tab, alt+f4); f4 too
//   focus          prints the class of the window that has the keyboard in
//                  the installer's thread (CDlgInstall or Edit)
// Every command first waits (at most 60 s) for a visible window of class
// CDlgInstall. Exit codes: 0 done, 1 no window (or still there for "gone";
// no folder dialog, or one that stayed open, for "folder"), 2 bad arguments.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/window_classes.h"
#include "find_window.h"
#include "print_utf8.h"

namespace {

using ketra_test::PrintUtf8;

// The file-name box of the common item dialog (edt1).
constexpr int kFileNameBox = 0x480;

HWND WaitForWindow(DWORD ms) { return ketra_test::WaitForWindowOfClass(ketra::kInstallWindowClass, ms); }

// A dialog (#32770) of the owner's process. With folder_dialog, only the
// shell's folder dialog: a visible one with an OK button and the file-name
// box, which a message box has not.
HWND FindDialogOf(HWND owner, bool folder_dialog) {
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(owner, &pid)) return nullptr;
  return ketra_test::FindDialog(pid, [folder_dialog](HWND h) {
    return !folder_dialog || (IsWindowVisible(h) && GetDlgItem(h, IDOK) && GetDlgItem(h, kFileNameBox));
  });
}

// A box that was just answered may still be closing; act only once it is gone,
// as a person would.
void WaitForBoxesGone(HWND hwnd, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    if (!FindDialogOf(hwnd, false) && IsWindowEnabled(hwnd)) return;
    Sleep(50);
  }
}

HWND WaitForFolderDialog(HWND owner, DWORD ms) {
  for (DWORD waited = 0;; waited += 50) {
    HWND found = FindDialogOf(owner, true);
    if (found || waited >= ms) return found;
    Sleep(50);
  }
}

bool WaitGone(HWND h, DWORD ms) {
  for (DWORD waited = 0; IsWindow(h); waited += 50) {
    if (waited >= ms) return false;
    Sleep(50);
  }
  return true;
}

// A key name of the "keys" command: its virtual key and modifiers, or 0.
WORD ParseKey(std::wstring name, bool* shift, bool* alt) {
  *shift = *alt = false;
  for (wchar_t& c : name) c = wchar_t(towlower(c));
  for (;;) {
    if (name.rfind(L"shift+", 0) == 0) *shift = true, name.erase(0, 6);
    else if (name.rfind(L"alt+", 0) == 0) *alt = true, name.erase(0, 4);
    else break;
  }
  if (name == L"tab") return VK_TAB;
  if (name == L"space") return VK_SPACE;
  if (name == L"enter") return VK_RETURN;
  if (name == L"esc") return VK_ESCAPE;
  if (name == L"f4") return VK_F4;
  if (name.size() == 1 && iswalnum(name[0])) return WORD(towupper(name[0]));
  return 0;
}

void AddKey(std::vector<INPUT>& in, WORD vk, bool up) {
  INPUT i{};
  i.type = INPUT_KEYBOARD;
  i.ki.wVk = vk;
  i.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  in.push_back(i);
}

// Types one key with its modifiers; false when the system refused the input.
bool TypeKey(WORD vk, bool shift, bool alt) {
  std::vector<INPUT> in;
  if (alt) AddKey(in, VK_MENU, false);
  if (shift) AddKey(in, VK_SHIFT, false);
  AddKey(in, vk, false);
  AddKey(in, vk, true);
  if (shift) AddKey(in, VK_SHIFT, true);
  if (alt) AddKey(in, VK_MENU, true);
  return SendInput(UINT(in.size()), in.data(), sizeof(INPUT)) == in.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring cmd = argv[1];
  if (cmd == L"gone" && argc == 3) {
    DWORD ms = DWORD(_wtoi(argv[2])) * 1000;
    for (DWORD waited = 0; FindWindowW(ketra::kInstallWindowClass, nullptr); waited += 50) {
      if (waited >= ms) return 1;
      Sleep(50);
    }
    return 0;
  }
  HWND hwnd = WaitForWindow(60000);
  if (!hwnd) return 1;
  // The folder dialog is modal: the window stays disabled while it is open.
  if (cmd == L"folder" || cmd == L"folder-cancel") {
    if ((cmd == L"folder") != (argc == 3)) return 2;
    HWND dialog = WaitForFolderDialog(hwnd, 60000);
    if (!dialog) return 1;
    int button = IDCANCEL;
    if (cmd == L"folder") {
      SendDlgItemMessageW(dialog, kFileNameBox, WM_SETTEXT, 0, LPARAM(argv[2]));
      button = IDOK;
    }
    PostMessageW(GetDlgItem(dialog, button), BM_CLICK, 0, 0);
    return WaitGone(dialog, 30000) ? 0 : 1;
  }
  if (cmd != L"sysclose" && cmd != L"focus") WaitForBoxesGone(hwnd, 30000);
  if (cmd == L"click" && argc == 4) {
    LPARAM at = MAKELPARAM(_wtoi(argv[2]), _wtoi(argv[3]));
    SendMessageW(hwnd, WM_MOUSEMOVE, 0, at);
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    // Returns once the click is handled, or when it opened a modal box.
    PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
    Sleep(300);
    return 0;
  }
  if (cmd == L"sysclose") {
    PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    Sleep(500);
    return 0;
  }
  if (cmd == L"type" && argc == 3) {
    HWND edit = FindWindowExW(hwnd, nullptr, L"Edit", nullptr);
    if (!edit) return 1;
    SendMessageW(edit, WM_SETTEXT, 0, LPARAM(argv[2]));
    return 0;
  }
  if (cmd == L"text") {
    HWND edit = FindWindowExW(hwnd, nullptr, L"Edit", nullptr);
    if (!edit) return 1;
    wchar_t text[1024] = {};
    SendMessageW(edit, WM_GETTEXT, 1024, LPARAM(text));
    PrintUtf8(text);
    return 0;
  }
  if (cmd == L"keys" && argc >= 3) {
    for (int a = 2; a < argc; ++a) {
      bool shift, alt;
      if (!ParseKey(argv[a], &shift, &alt)) return 2;
    }
    for (int a = 2; a < argc; ++a) {
      bool shift, alt;
      WORD vk = ParseKey(argv[a], &shift, &alt);
      // Keys go to the foreground window: a box the last key opened takes the next one.
      HWND front = GetForegroundWindow();
      if (front != hwnd && !FindDialogOf(hwnd, false)) SetForegroundWindow(hwnd);
      if (!TypeKey(vk, shift, alt)) return 1;
      Sleep(250);
    }
    return 0;
  }
  if (cmd == L"focus") {
    GUITHREADINFO info{sizeof(info)};
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &info) || !info.hwndFocus) return 1;
    wchar_t cls[64] = {};
    GetClassNameW(info.hwndFocus, cls, 64);
    PrintUtf8(cls);
    return 0;
  }
  if (cmd == L"rect") {
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    PrintUtf8(std::to_wstring(rc.left) + L" " + std::to_wstring(rc.top) + L" " + std::to_wstring(rc.right) + L" " +
              std::to_wstring(rc.bottom));
    return 0;
  }
  return 2;
}
