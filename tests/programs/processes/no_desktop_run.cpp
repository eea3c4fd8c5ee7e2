// Runs a program with no interactive desktop, as a service or a SYSTEM
// deployment would: in a window station of its own (not visible, so no one
// could answer a box there) with one desktop.
// usage: no_desktop_run.exe TIMEOUT_MS PROGRAM [ARGS...]
// Prints "exit <code>" and returns the program's exit code; when the program
// has not ended within the timeout it is terminated, "timeout" is printed and
// the exit code is 258 (WAIT_TIMEOUT).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "base/command_line_quote.h"

namespace {

constexpr wchar_t kStation[] = L"KetraNoDesktop";
constexpr wchar_t kDesktop[] = L"Default";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  DWORD timeout = wcstoul(argv[1], nullptr, 10);

  HWINSTA station = CreateWindowStationW(kStation, 0, WINSTA_ALL_ACCESS, nullptr);
  if (!station) {
    fwprintf(stderr, L"CreateWindowStationW failed: %lu\n", GetLastError());
    return 3;
  }
  // A desktop is made in the process's own window station: switch there for it.
  HWINSTA own = GetProcessWindowStation();
  if (!SetProcessWindowStation(station)) return 4;
  HDESK desktop = CreateDesktopW(kDesktop, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  DWORD desktop_error = GetLastError();
  SetProcessWindowStation(own);
  if (!desktop) {
    fwprintf(stderr, L"CreateDesktopW failed: %lu\n", desktop_error);
    return 5;
  }

  std::wstring command_line;
  // Quotes only where needed: the installer reads its own switches without
  // removing quotes.
  for (int i = 2; i < argc; ++i) {
    std::wstring arg = argv[i];
    bool plain = !arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos;
    command_line += (i > 2 ? L" " : L"") + (plain ? arg : ketra::QuoteArgument(arg));
  }
  std::wstring desktop_name = std::wstring(kStation) + L"\\" + kDesktop;
  STARTUPINFOW si = {sizeof si};
  si.lpDesktop = &desktop_name[0];
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(argv[2], &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    fwprintf(stderr, L"CreateProcessW failed: %lu\n", GetLastError());
    return 6;
  }
  CloseHandle(pi.hThread);
  DWORD code = WAIT_TIMEOUT;
  if (WaitForSingleObject(pi.hProcess, timeout) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
    wprintf(L"exit %lu\n", code);
  } else {
    TerminateProcess(pi.hProcess, WAIT_TIMEOUT);
    WaitForSingleObject(pi.hProcess, 10000);
    wprintf(L"timeout\n");
  }
  fflush(stdout);
  CloseHandle(pi.hProcess);
  CloseDesktop(desktop);
  CloseWindowStation(station);
  return static_cast<int>(code);
}
