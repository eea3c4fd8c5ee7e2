#include "base/desktop_launch.h"

#include <exdisp.h>
#include <sddl.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlobj.h>

#include <vector>

#include "base/launch_via_explorer.h"
#include "base/scope_guard.h"
#include "base/scoped_handle.h"
#include "base/trace.h"

namespace ketra {
namespace {

// The user of a token as SID text; empty when it cannot be read.
std::wstring TokenUserText(HANDLE token, bool* is_system) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (!size) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (is_system) *is_system = IsWellKnownSid(sid, WinLocalSystemSid) != FALSE;
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  UniqueLocalMemory<LPWSTR> owned(text);
  return text;
}

std::wstring ProcessUserText(DWORD pid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  HANDLE raw = nullptr;
  if (!process || !OpenProcessToken(process.Get(), TOKEN_QUERY, &raw)) {
    TraceFailedCall(L"OpenProcessToken", GetLastError(), L"shell process %lu", pid);
    return {};
  }
  UniqueHandle token(raw);
  return TokenUserText(token.Get(), nullptr);
}

// The desktop's shell view as a dispatch object, and the desktop window the
// shell reports; false when no shell runs.
bool FindDesktopShell(ComPtr<IDispatch>& desktop, HWND& window) {
  ComPtr<IShellWindows> windows;
  HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.PutVoid());
  if (FAILED(hr)) {
    TraceFailedCall(L"CoCreateInstance", static_cast<unsigned long>(hr), L"CLSID_ShellWindows");
    return false;
  }
  VARIANT location, root;
  VariantInit(&location);
  VariantInit(&root);
  V_VT(&location) = VT_I4;
  V_I4(&location) = CSIDL_DESKTOP;
  long hwnd = 0;
  hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, desktop.Put());
  if (hr != S_OK || !desktop) {
    TraceFailedCall(L"IShellWindows::FindWindowSW", static_cast<unsigned long>(hr), L"SWC_DESKTOP");
    return false;
  }
  window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(hwnd));
  return true;
}

// The documented way to reach the desktop's IShellDispatch2.
bool ShellDispatchExecute(IDispatch* desktop, const std::wstring& file, const std::wstring& parameters) {
  ComPtr<IServiceProvider> provider;
  ComPtr<IShellBrowser> browser;
  ComPtr<IShellView> view;
  ComPtr<IDispatch> background;
  ComPtr<IShellFolderViewDual> folder_view;
  ComPtr<IDispatch> application;
  ComPtr<IShellDispatch2> shell;
  HRESULT hr = desktop->QueryInterface(IID_IServiceProvider, provider.PutVoid());
  if (SUCCEEDED(hr)) hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.PutVoid());
  if (SUCCEEDED(hr)) hr = browser->QueryActiveShellView(view.Put());
  if (SUCCEEDED(hr)) hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.PutVoid());
  if (SUCCEEDED(hr)) hr = background->QueryInterface(IID_IShellFolderViewDual, folder_view.PutVoid());
  if (SUCCEEDED(hr)) hr = folder_view->get_Application(application.Put());
  if (SUCCEEDED(hr)) hr = application->QueryInterface(IID_IShellDispatch2, shell.PutVoid());
  if (FAILED(hr) || !shell) {
    TraceFailedCall(L"IShellDispatch2", static_cast<unsigned long>(hr), L"desktop shell");
    return false;
  }
  BSTR name = SysAllocString(file.c_str());
  if (!name) return false;
  auto free_name = MakeScopeGuard([name] { SysFreeString(name); });
  VARIANT args, dir, operation, show;
  VariantInit(&args);
  VariantInit(&dir);
  VariantInit(&operation);
  VariantInit(&show);
  if (!parameters.empty()) {
    V_VT(&args) = VT_BSTR;
    V_BSTR(&args) = SysAllocString(parameters.c_str());
    if (!V_BSTR(&args)) return false;
  }
  V_VT(&show) = VT_I4;
  V_I4(&show) = SW_SHOWNORMAL;
  hr = shell->ShellExecute(name, args, dir, operation, show);
  VariantClear(&args);
  if (FAILED(hr)) {
    TraceFailedCall(L"IShellDispatch2::ShellExecute", static_cast<unsigned long>(hr), L"%s", file.c_str());
    return false;
  }
  return true;
}

}  // namespace

const wchar_t* DesktopLaunchRefusal(const DesktopLaunchFacts& facts) {
  if (facts.running_as_system) return L"running as SYSTEM";
  if (facts.desktop_user.empty()) return L"no desktop shell";
  if (facts.token_user.empty() || _wcsicmp(facts.token_user.c_str(), facts.desktop_user.c_str()) != 0)
    return L"the installer's user is not the desktop's";
  return nullptr;
}

DesktopLaunchRoute RunDesktopLaunch(const std::wstring& what, const DesktopLaunchFacts& facts,
                                    const std::function<bool()>& through_shell,
                                    const std::function<bool()>& through_explorer) {
  if (const wchar_t* refusal = DesktopLaunchRefusal(facts)) {
    DebugTrace(L"desktop launch of %s refused: %s (user %s, desktop %s)\r\n", what.c_str(), refusal,
               facts.token_user.c_str(), facts.desktop_user.c_str());
    return DesktopLaunchRoute::kNone;
  }
  if (through_shell()) return DesktopLaunchRoute::kShell;
  DebugTrace(L"desktop launch of %s: the shell did not take it, explorer.exe hand-off\r\n", what.c_str());
  if (through_explorer()) return DesktopLaunchRoute::kExplorer;
  DebugTrace(L"desktop launch of %s failed\r\n", what.c_str());
  return DesktopLaunchRoute::kNone;
}

DesktopLaunchRoute LaunchAsDesktopUser(const std::wstring& file, const std::wstring& parameters) {
  DesktopLaunchFacts facts;
  HANDLE raw = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    UniqueHandle token(raw);
    facts.token_user = TokenUserText(token.Get(), &facts.running_as_system);
  } else {
    TraceFailedCall(L"OpenProcessToken", GetLastError(), L"installer");
  }

  ComPtr<IDispatch> desktop;
  HWND reported = nullptr;
  bool shell_found = !facts.running_as_system && FindDesktopShell(desktop, reported);
  // The desktop's user is the user of the process that shows it.
  HWND shell_window = GetShellWindow();
  if (!shell_window && shell_found) shell_window = reported;
  DWORD shell_pid = 0;
  if (shell_window && GetWindowThreadProcessId(shell_window, &shell_pid) && shell_pid)
    facts.desktop_user = ProcessUserText(shell_pid);

  return RunDesktopLaunch(
      file, facts, [&] { return shell_found && ShellDispatchExecute(desktop.Get(), file, parameters); },
      [&] { return WinExecStarted(LaunchViaExplorer(file, parameters)); });
}

}  // namespace ketra
