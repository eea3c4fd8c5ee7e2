#include "base/trace.h"

#include <cstdarg>
#include <cwchar>
#include <iterator>

#include "base/scoped_handle.h"

namespace ketra {
namespace {

constexpr size_t kLineUnits = 1024;
constexpr size_t kPrefixUnits = 3;

// OutputDebugString raises an exception for every line whether anyone reads
// it or not. A reader is an attached debugger or a DBWIN listener (DebugView
// and the like), which owns the DBWIN_BUFFER section; without one the line
// would be dropped anyway. (Wine's 32-bit exception dispatch under qemu-user
// also races with thread creation, so the emulated win32 stage needs this.)
bool SomeoneReads() {
  if (IsDebuggerPresent()) return true;
  for (const wchar_t* name : {L"DBWIN_BUFFER", L"Global\\DBWIN_BUFFER"}) {
    if (UniqueHandle(OpenFileMappingW(FILE_MAP_READ, FALSE, name))) return true;
    if (GetLastError() == ERROR_ACCESS_DENIED) return true;  // there, but another account's
  }
  return false;
}

void VTrace(const wchar_t* format, va_list args) {
  wchar_t line[kLineUnits] = {L'x', L'm', L' '};
  _vsnwprintf(line + kPrefixUnits, kLineUnits - kPrefixUnits - 1, format, args);
  line[kLineUnits - 1] = L'\0';
  DebugOutput(line);
}

void TraceF(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VTrace(format, args);
  va_end(args);
}

}  // namespace

void DebugOutput(const wchar_t* text) {
  // Callers report GetLastError() right after a trace.
  DWORD error = GetLastError();
  if (SomeoneReads()) OutputDebugStringW(text);
  SetLastError(error);
}

void DebugTrace(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VTrace(format, args);
  va_end(args);
}

void TraceFailedCall(const wchar_t* call, unsigned long error, const wchar_t* what_format, ...) {
  DWORD last_error = GetLastError();
  wchar_t what[900] = {};
  va_list args;
  va_start(args, what_format);
  _vsnwprintf(what, std::size(what) - 1, what_format, args);
  va_end(args);
  TraceF(L"%s failed: %s, err:%lu\r\n", call, what, error);
  SetLastError(last_error);
}

void DebugTraceError(const wchar_t* message, const char* file, int line) {
  const wchar_t* m = message ? message : L"";
  wchar_t wide_file[MAX_PATH * 2] = {};
  // The full path of the reporting source, as the compiler recorded it.
  MultiByteToWideChar(CP_ACP, 0, file, -1, wide_file, static_cast<int>(std::size(wide_file)) - 1);
  TraceF(L"%sxm file:%s\r\n", m, wide_file);
  TraceF(L"%sxm line:%d\r\n", m, line);
  TraceF(L"%sxm err:%d\r\n", m, static_cast<int>(GetLastError()));
}

}  // namespace ketra
