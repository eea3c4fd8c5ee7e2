// Holds a file open without delete sharing until told to let go.
// usage: hold_file.exe FILE READY_FLAG RELEASE_FLAG [TIMEOUT_MS]
//   Creates FILE when missing, opens it (read/write sharing only), creates
//   READY_FLAG, then waits until RELEASE_FLAG exists (or the timeout ends).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  DWORD timeout = argc > 4 ? wcstoul(argv[4], nullptr, 10) : 120000;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  DWORD start = GetTickCount();
  while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > timeout) {
      CloseHandle(file);
      return 5;
    }
    Sleep(50);
  }
  CloseHandle(file);
  return 0;
}
