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

}  // namespace ketra

#define KETRA_TRACE_ERROR(msg) ::ketra::DebugTraceError((msg), __FILE__, __LINE__)
