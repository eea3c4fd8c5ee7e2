#include "base/trace.h"

#include <cstdarg>
#include <cwchar>
#include <iterator>

namespace ketra {
namespace {

constexpr size_t kLineUnits = 1024;
constexpr size_t kPrefixUnits = 3;

void VTrace(const wchar_t* format, va_list args) {
  wchar_t line[kLineUnits] = {L'x', L'm', L' '};
  _vsnwprintf(line + kPrefixUnits, kLineUnits - kPrefixUnits - 1, format, args);
  line[kLineUnits - 1] = L'\0';
  OutputDebugStringW(line);
}

void TraceF(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VTrace(format, args);
  va_end(args);
}

}  // namespace

void DebugTrace(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  VTrace(format, args);
  va_end(args);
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
