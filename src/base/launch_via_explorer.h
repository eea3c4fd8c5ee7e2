#pragma once
// Starting a program through the desktop shell (explorer.exe), so that it runs
// at the shell's level rather than as a child of the installer.
#include <windows.h>

#include <string>

namespace ketra {

// Runs: explorer.exe "<path>" "<parameters>" (the quotes of the parameters are
// there even when they are empty), through WinExec with SW_SHOWNORMAL, the
// command line in the thread's ANSI code page; explorer.exe is named by its
// full path in the Windows folder. Returns WinExec's result.
UINT LaunchViaExplorer(const std::wstring& path, const std::wstring& parameters);

// Whether a WinExec result means the program was started.
inline bool WinExecStarted(UINT result) { return result > 31; }

}  // namespace ketra
