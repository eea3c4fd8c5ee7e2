#pragma once
// The caller's listen window: told when the install is over. Only a window of
// the process that started the installer is told, and never so that a window
// that stops answering can hold the installer.
#include <windows.h>

namespace ketra {

// How long the installer waits for a window outside it to handle a message.
constexpr UINT kListenWindowTimeoutMs = 5000;
constexpr UINT kAppWindowTimeoutMs = 1000;

// The process that started this one, or 0 when it is gone (its id may since
// have been given to a process started after this one, which is not taken).
DWORD ParentProcessId();

// The window when it exists and belongs to process parent_pid, else null
// (traced): a handle on the command line may name any window of the desktop.
HWND AcceptListenWindow(HWND window, DWORD parent_pid);

// Sends WM_INSTALL_FINISHED with a time-out; false when it was not handled.
bool NotifyListenWindow(HWND window, UINT timeout_ms = kListenWindowTimeoutMs);

}  // namespace ketra
