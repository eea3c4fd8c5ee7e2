#pragma once
// Starting a program, or opening an address, as the user of the desktop: the
// desktop shell's own ShellExecute, so the program gets the shell's token and
// not the installer's elevated one; the explorer.exe hand-off when the shell
// will not take it. Nothing is started for another user or for SYSTEM.
#include <windows.h>

#include <functional>
#include <string>

namespace ketra {

// What the decision needs, gathered by LaunchAsDesktopUser.
struct DesktopLaunchFacts {
  bool running_as_system = false;
  std::wstring token_user;    // this process's user, as SID text
  std::wstring desktop_user;  // the desktop shell's user; empty when no shell runs
};

enum class DesktopLaunchRoute { kNone, kShell, kExplorer };

// Why nothing may be started, or null when the start may go ahead: as SYSTEM
// or with no shell every start would keep this process's token, and for
// another user (an administrator elevating over the shoulder) it would run
// on the desktop user's screen with the administrator's rights.
const wchar_t* DesktopLaunchRefusal(const DesktopLaunchFacts& facts);

// Decides (tracing a refusal), then tries the shell and, when that fails,
// the explorer hand-off. Returns the route that started it, kNone when none did.
DesktopLaunchRoute RunDesktopLaunch(const std::wstring& what, const DesktopLaunchFacts& facts,
                                    const std::function<bool()>& through_shell,
                                    const std::function<bool()>& through_explorer);

// The whole launch of file with parameters (empty for none). COM must be
// initialised on the calling thread.
DesktopLaunchRoute LaunchAsDesktopUser(const std::wstring& file, const std::wstring& parameters);

}  // namespace ketra
