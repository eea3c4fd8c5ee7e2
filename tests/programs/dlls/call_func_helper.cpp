// call_func_helper DLL EXPORT [TEXT...]: loads the payload's func_helper.dll by
// full path and calls one export the way the scripts do (stdcall, UTF-16 texts).
// Exit code: 0 after a call of a void export, 10 or 11 after one that returned
// FALSE or TRUE, 1 when the DLL or export is missing, 2 on bad arguments.
#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <cwchar>

using Text1 = BOOL(WINAPI*)(LPCWSTR);
using Void1 = void(WINAPI*)(LPCWSTR);
using Void3 = void(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR);
using Bool0 = BOOL(WINAPI*)();

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  HMODULE dll = LoadLibraryW(argv[1]);
  if (!dll) return 1;
  char name[128] = {};
  WideCharToMultiByte(CP_ACP, 0, argv[2], -1, name, sizeof name, nullptr, nullptr);
  FARPROC fn = GetProcAddress(dll, name);
  if (!fn) return 1;
  CoInitialize(nullptr);
  int rc = 0;
  if (!strcmp(name, "AllowAccountPrivilege") && argc == 4) {
    rc = reinterpret_cast<Text1>(fn)(argv[3]) ? 11 : 10;
  } else if (!strcmp(name, "UnpinFromTaskbar") && argc == 4) {
    reinterpret_cast<Void1>(fn)(argv[3]);
  } else if ((!strcmp(name, "CreateDesktopShortcut") || !strcmp(name, "CreateTaskbarShortcut")) && argc == 6) {
    reinterpret_cast<Void3>(fn)(argv[3], argv[4], argv[5]);
  } else if (!strcmp(name, "IsOSWin11") && argc == 3) {
    rc = reinterpret_cast<Bool0>(fn)() ? 11 : 10;
  } else {
    return 2;
  }
  CoUninitialize();
  FreeLibrary(dll);
  return rc;
}
