#include "base/launch_via_explorer.h"

#include "base/text.h"

namespace ketra {

UINT LaunchViaExplorer(const std::wstring& path, const std::wstring& parameters) {
  std::wstring command = L"explorer.exe \"" + path + L"\" \"" + parameters + L"\"";
  std::string ansi = WideToAnsi(command);
  return WinExec(ansi.c_str(), SW_SHOWNORMAL);
}

}  // namespace ketra
