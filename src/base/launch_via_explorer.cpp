#include "base/launch_via_explorer.h"

#include "base/text.h"

namespace ketra {

UINT LaunchViaExplorer(const std::wstring& path, const std::wstring& parameters) {
  // The shell's explorer.exe by its full path: for a bare name WinExec looks
  // in the installer's own folder first, and a download folder may hold a
  // program of that name, which would then run with the installer's rights.
  std::wstring program = L"explorer.exe";
  wchar_t windows[MAX_PATH] = {};
  UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (n && n < MAX_PATH) program = L"\"" + std::wstring(windows) + L"\\explorer.exe\"";
  std::wstring command = program + L" \"" + path + L"\" \"" + parameters + L"\"";
  std::string ansi = WideToAnsi(command);
  return WinExec(ansi.c_str(), SW_SHOWNORMAL);
}

}  // namespace ketra
