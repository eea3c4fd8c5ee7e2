// LumoDesktopCalendar.exe of the sample payload: a small window with the
// application's class and title. It records, one line each, the command line it
// was started with, every WM_INSTALL_STARTING it receives and its own end, in
// "%TEMP%\LumoDesktopCalendar.record.txt", so that an install can be checked
// from outside. It closes on WM_CLOSE and on the system menu's close command.
#include <windows.h>

#include <string>

#include "base/scoped_handle.h"
#include "base/window_classes.h"

namespace {

constexpr UINT WM_INSTALL_STARTING = 3023;
constexpr const wchar_t* kClassName = ketra::kAppMainWindowClass;
constexpr const wchar_t* kTitle = ketra::kAppMainWindowTitle;

std::wstring RecordPath() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n > MAX_PATH) return L"";
  return std::wstring(temp) + L"LumoDesktopCalendar.record.txt";
}

// Appends one UTF-8 line; several copies may write at once, so each line is
// one write to a file opened for appending.
void Record(const std::wstring& line) {
  std::wstring path = RecordPath();
  if (path.empty()) return;
  ketra::UniqueHandle f(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return;
  std::wstring text = line + L"\r\n";
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(f.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring Pid() { return std::to_wstring(GetCurrentProcessId()); }

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INSTALL_STARTING:
      Record(L"pid " + Pid() + L" message 3023");
      return 0;
    case WM_DESTROY:
      Record(L"pid " + Pid() + L" closed");
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  Record(L"pid " + Pid() + L" started: " + GetCommandLineW());

  WNDCLASSEXW wc = {sizeof wc};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) return 1;
  HWND hwnd = CreateWindowExW(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 360, 240,
                              nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 1;
  ShowWindow(hwnd, show);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
