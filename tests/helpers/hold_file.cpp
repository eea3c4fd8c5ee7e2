// hold_file <path> <none|delete> <ready-file>: opens an existing file for
// reading and keeps it open until killed. "none" shares nothing (no writer can
// open it); "delete" shares read and delete, as the loader does for a running
// program, so the file can be renamed but not overwritten. The ready file
// appears once the file is held.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  DWORD share = std::wcscmp(argv[2], L"delete") == 0 ? (FILE_SHARE_READ | FILE_SHARE_DELETE) : 0;
  HANDLE held = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  Sleep(INFINITE);
  return 0;
}
