#pragma once
// The one way the host and the scripts show a message box. A process without
// an interactive desktop (a service, a SYSTEM deployment) has no one to answer
// it, and a box there would wait for ever: the box is then written to the log
// and the trace instead and answered as it would be by default.
#include <windows.h>

#include <string>
#include <vector>

namespace ketra {

// True when a person can see this window station: its UOI_FLAGS carry
// WSF_VISIBLE. When the flags cannot be read, true (boxes are shown as ever).
bool IsWindowStationVisible(HWINSTA station);

// True when this process's window station is visible.
bool HasInteractiveDesktop();

// The buttons MessageBoxW shows for this style, left to right (Help aside);
// empty for a style with no valid button set.
std::vector<int> MessageBoxButtons(UINT style);

// The button a box of this style is answered with when no one can see it: the
// style's default button (MB_DEFBUTTONn, the first button when n is beyond the
// style's buttons), except that a Retry or Try Again, which would only repeat
// what failed with no one there to change anything, gives way to the style's
// first other button (Abort for Abort/Retry/Ignore, Cancel for Retry/Cancel).
// A style with no valid button set gives 0, as MessageBoxW fails on it.
int UnattendedAnswer(UINT style);

// The name of a button id ("OK", "Abort", ...), for the log and the trace.
const wchar_t* ButtonName(int id);

// MessageBoxW when the process has an interactive desktop; otherwise the box
// is not shown: one log line and one trace line give its caption, text and the
// answer, and the answer is UnattendedAnswer(style). `unattended`, when given,
// tells which of the two happened.
int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style,
                   bool* unattended = nullptr);

}  // namespace ketra
