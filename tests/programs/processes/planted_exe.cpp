// A program planted where a bare program name might be looked up (as
// regsvr32.exe beside an installer): when it runs, it leaves
// "<its own path>.ran" behind and ends.
#include <windows.h>

int wmain() {
  wchar_t path[MAX_PATH + 8] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  lstrcatW(path, L".ran");
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  return 0;
}
