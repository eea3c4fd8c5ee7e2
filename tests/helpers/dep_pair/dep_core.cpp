// dep_core.dll: the DLL that dep_user.dll imports. Built twice: the real one
// answers 42; the planted copy (KETRA_PLANTED) answers 666 and, when anything
// loads it, leaves "<its own path>.loaded" behind.
#include <windows.h>

#ifndef KETRA_CORE_VALUE
#define KETRA_CORE_VALUE 42
#endif

extern "C" __declspec(dllexport) int WINAPI CoreValue() { return KETRA_CORE_VALUE; }

#ifdef KETRA_PLANTED
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 8] = {};
    GetModuleFileNameW(self, path, MAX_PATH);
    lstrcatW(path, L".loaded");
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  return TRUE;
}
#endif
