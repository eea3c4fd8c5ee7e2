#pragma once
// Diagnostic lines for the system debugger. Every line starts with "xm ".
#include <windows.h>

namespace ketra {

// Text for the system debugger as it stands, sent only when a debugger or a
// DBWIN listener is there to read it. Keeps the thread's last error.
void DebugOutput(const wchar_t* text);

// One debug line: "xm " followed by the printf-style message (at most 1020 units).
void DebugTrace(const wchar_t* format, ...);

// The three-line report written after a failed system call: message + file,
// message + line, message + the thread's last error code.
void DebugTraceError(const wchar_t* message, const char* file, int line);

// One line for a failed system call that nothing else reports: the call's
// name, what it worked on (printf-style, at most 900 units) and its error
// code, as "<call> failed: <what>, err:<code>\r\n". error is the call's own
// code: its LSTATUS or status, or GetLastError() read right after it. Keeps
// the thread's last error.
void TraceFailedCall(const wchar_t* call, unsigned long error, const wchar_t* what_format, ...);

// Trace texts written from more than one place.
constexpr wchar_t kTraceResSizeZero[] = L"ResSize == 0\r\n";
constexpr wchar_t kTraceLockResourceFailed[] = L"LockResource failed.";
constexpr wchar_t kTraceLinkNotFollowed[] = L"reparse point not followed: %s\r\n";  // the link's path
// What a failed MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) worked on.
constexpr wchar_t kTraceAtNextRestart[] = L"%s at the next restart";

}  // namespace ketra

#define KETRA_TRACE_ERROR(msg) ::ketra::DebugTraceError((msg), __FILE__, __LINE__)
