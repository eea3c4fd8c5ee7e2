// Starts a program as its child with a listen window of its own, the way a
// caller of the installer does, and counts the messages the window is sent.
// usage: parent_run.exe COUNTFILE pump|hung MUTEX|- PROGRAM [ARGS...]
//   "{hwnd}" in an argument becomes the window's handle in decimal. "hung" never
//   reads a message while the child runs; MUTEX, unless "-", is a mutex made
//   (with default security) before the child starts. Exits with the child's
//   exit code, or 200 and above when the child could not be run.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/command_line_quote.h"

namespace {
int g_count = 0;
const wchar_t* g_count_file;

// Written at the start and after every message, so a test can wait on it.
void WriteCount() {
  FILE* f = _wfopen(g_count_file, L"wb");
  if (!f) return;
  fprintf(f, "%d", g_count);
  fclose(f);
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == 3014) {
    ++g_count;
    WriteCount();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return 200;
  g_count_file = argv[1];
  WriteCount();
  bool hung = std::wstring(argv[2]) == L"hung";
  HANDLE squat = std::wstring(argv[3]) == L"-" ? nullptr : CreateMutexW(nullptr, FALSE, argv[3]);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KetraTestParentWindow";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(wc.lpszClassName, L"parent", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                            wc.hInstance, nullptr);
  if (!hwnd) return 201;
  std::wstring hwnd_text = std::to_wstring(reinterpret_cast<ULONG_PTR>(hwnd));
  std::wstring command = ketra::QuoteArgument(argv[4]);
  for (int i = 5; i < argc; ++i) {
    std::wstring arg = argv[i];
    for (size_t at = arg.find(L"{hwnd}"); at != std::wstring::npos; at = arg.find(L"{hwnd}", at + hwnd_text.size()))
      arg.replace(at, 6, hwnd_text);
    command += L" " + ketra::QuoteArgument(arg);
  }
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(argv[4], &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 202;
  CloseHandle(pi.hThread);
  if (hung) {
    WaitForSingleObject(pi.hProcess, 180000);
  } else {
    for (;;) {
      DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 180000, QS_ALLINPUT);
      if (r != WAIT_OBJECT_0 + 1) break;
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
  }
  DWORD code = 203;
  if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &code)) code = 204;
  WriteCount();
  if (squat) CloseHandle(squat);
  return static_cast<int>(code);
}
