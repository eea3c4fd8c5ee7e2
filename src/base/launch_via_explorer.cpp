#include "base/launch_via_explorer.h"

#include "base/command_line_quote.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/trace.h"

namespace ketra {

namespace {

// The command line in the thread's ANSI code page, or false when some
// character has no exact form there: a best-fit replacement could turn it
// into a quote or a path separator and so into another command.
bool ToAnsiExactly(const std::wstring& text, std::string* out) {
  if (text.empty()) return true;
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                              nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), &(*out)[0], n,
                      nullptr, &lossy);
  return !lossy;
}

}  // namespace

std::wstring ExplorerCommandLine(const std::wstring& path, const std::wstring& parameters, std::wstring* program) {
  // The shell's explorer.exe by its full path: for a bare name WinExec looks
  // in the installer's own folder first, and a download folder may hold a
  // program of that name, which would then run with the installer's rights.
  std::wstring exe = L"explorer.exe";
  wchar_t windows[MAX_PATH] = {};
  UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (n && n < MAX_PATH) exe = std::wstring(windows) + L"\\explorer.exe";
  if (program) *program = exe;
  return QuoteArgument(exe) + L" " + QuoteArgument(path) + L" " + QuoteArgument(parameters);
}

UINT LaunchViaExplorer(const std::wstring& path, const std::wstring& parameters) {
  std::wstring program;
  std::wstring command = ExplorerCommandLine(path, parameters, &program);
  std::string ansi;
  if (ToAnsiExactly(command, &ansi)) return WinExec(ansi.c_str(), SW_SHOWNORMAL);

  DebugTrace(L"LaunchViaExplorer: %s has no ANSI form, started through the wide API\r\n", path.c_str());
  STARTUPINFOW si = {sizeof si};
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    KETRA_TRACE_ERROR(L"CreateProcess of explorer.exe failed.");
    DWORD error = GetLastError();
    return error > 0 && error < 32 ? error : 0;  // as WinExec reports a failure
  }
  UniqueHandle thread(pi.hThread), process(pi.hProcess);
  return 33;  // as WinExec reports a start
}

}  // namespace ketra
