#pragma once
// Starting a program through the desktop shell (explorer.exe), so that it runs
// at the shell's level rather than as a child of the installer.
#include <windows.h>

#include <string>

namespace ketra {

// The command line: explorer.exe by its full path in the Windows folder, the
// path and the parameters, each quoted by the CommandLineToArgvW rules (the
// parameters' quotes are there even when they are empty). program receives
// explorer.exe's full path.
std::wstring ExplorerCommandLine(const std::wstring& path, const std::wstring& parameters, std::wstring* program);

// Runs that command line through WinExec with SW_SHOWNORMAL, in the thread's
// ANSI code page converted without best-fit characters; a command line with a
// character that has no exact ANSI form is started through CreateProcessW
// instead. Returns WinExec's result (a value above 31 when started).
UINT LaunchViaExplorer(const std::wstring& path, const std::wstring& parameters);

// Whether a WinExec result means the program was started.
inline bool WinExecStarted(UINT result) { return result > 31; }

}  // namespace ketra
