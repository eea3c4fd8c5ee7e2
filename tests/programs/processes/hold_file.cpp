// hold_file <path> <none|delete|readwrite> <ready-file> [<release-file> [<timeout-ms>]]
// Opens a file and keeps it open. "none" shares nothing (no writer can open it);
// "delete" shares read and delete, as the loader does for a running program, so
// the file can be renamed but not overwritten; "readwrite" shares reading and
// writing but not deleting (the file is created when missing). The ready file
// appears once the file is held. Without a release file it holds until killed;
// with one, it lets go when that file appears (or after the timeout, exit 5).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  DWORD share = 0;
  DWORD disposition = OPEN_EXISTING;
  DWORD access = GENERIC_READ;
  if (std::wcscmp(argv[2], L"delete") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  } else if (std::wcscmp(argv[2], L"readwrite") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    disposition = OPEN_ALWAYS;
    access |= GENERIC_WRITE;
  }
  HANDLE held = CreateFileW(argv[1], access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  if (argc < 5) Sleep(INFINITE);
  DWORD timeout = argc > 5 ? std::wcstoul(argv[5], nullptr, 10) : 120000;
  DWORD start = GetTickCount();
  while (GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > timeout) {
      CloseHandle(held);
      return 5;
    }
    Sleep(50);
  }
  CloseHandle(held);
  return 0;
}
