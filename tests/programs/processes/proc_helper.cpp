// A test program the process operations act on.
//   window CLASS close|ignore LOGFILE  a top-level window of CLASS; logs every
//       message of interest to LOGFILE ("ready" first). "close" ends with exit
//       code 5 on WM_CLOSE; "ignore" ignores every close request.
//   sleep MS FILE   sleeps MS milliseconds, then writes "done" to FILE.
//   record FILE ... writes its own command line (UTF-8) to FILE and ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring g_log;
bool g_ignore_close = false;

void Append(const std::wstring& path, const std::string& line) {
  HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(f);
}

void Log(UINT message, WPARAM wparam, LPARAM lparam) {
  char line[96];
  snprintf(line, sizeof(line), "msg=%u wparam=%llu lparam=%lld\n", message, static_cast<unsigned long long>(wparam),
           static_cast<long long>(lparam));
  Append(g_log, line);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NULL:
    case WM_USER + 7:
      Log(message, wparam, lparam);
      return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) {
        Log(message, wparam & 0xFFF0, lparam);
        if (g_ignore_close) return 0;
      }
      break;
    case WM_CLOSE:
      Log(message, wparam, lparam);
      if (g_ignore_close) return 0;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(5);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int RunWindow(const wchar_t* class_name, bool ignore, const wchar_t* log) {
  g_log = log;
  g_ignore_close = ignore;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  if (!RegisterClassW(&wc)) return 3;
  HWND window = CreateWindowExW(0, class_name, L"ketra test window", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
  if (!window) return 4;
  Append(g_log, "ready\n");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return static_cast<int>(msg.wParam);
}

std::string Utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring mode = argv[1];
  if (mode == L"window" && argc >= 5) return RunWindow(argv[2], std::wstring(argv[3]) == L"ignore", argv[4]);
  if (mode == L"sleep" && argc >= 4) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    Append(argv[3], "done\n");
    return 0;
  }
  if (mode == L"record" && argc >= 3) {
    Append(argv[2], Utf8(GetCommandLineW()) + "\n");
    return 0;
  }
  return 2;
}
