// A COM server DLL for registration tests. DllRegisterServer and
// DllUnregisterServer append "register" / "unregister" and the process id to
// "<its own path>.log"; when "<its own path>.fail" exists they return E_FAIL.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HINSTANCE g_self = nullptr;

std::wstring OwnPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(g_self, path, MAX_PATH);
  return path;
}

HRESULT Record(const char* what) {
  std::wstring log = OwnPath() + L".log";
  HANDLE f = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    char line[64];
    int n = snprintf(line, sizeof(line), "%s %lu\n", what, GetCurrentProcessId());
    DWORD written = 0;
    WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(f);
  }
  std::wstring fail = OwnPath() + L".fail";
  return GetFileAttributesW(fail.c_str()) == INVALID_FILE_ATTRIBUTES ? S_OK : E_FAIL;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_self = self;
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() { return Record("register"); }
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() { return Record("unregister"); }
