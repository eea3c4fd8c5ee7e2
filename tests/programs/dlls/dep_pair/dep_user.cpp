// dep_user.dll: imports CoreValue from dep_core.dll, so it loads only where
// that DLL is found. Its registration entry records what the core answered.
#include <windows.h>
#include <olectl.h>

extern "C" __declspec(dllimport) int WINAPI CoreValue();

extern "C" __declspec(dllexport) int WINAPI UserValue() { return CoreValue() + 1; }

// Writes HKCU\Software\KetraDepUser "Core" = the core's answer.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\KetraDepUser", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  DWORD value = static_cast<DWORD>(CoreValue());
  LONG rc = RegSetValueExW(key, L"Core", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KetraDepUser") == ERROR_SUCCESS ? S_OK : S_FALSE;
}
