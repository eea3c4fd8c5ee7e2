// send_to_window CLASS MESSAGE [TIMEOUT_MS]: waits for a top-level window of
// that class, sends it the message (wParam 0, lParam 0) and exits 0; exits 1
// when no such window appeared in time.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  UINT msg = static_cast<UINT>(wcstoul(argv[2], nullptr, 10));
  DWORD timeout = argc > 3 ? wcstoul(argv[3], nullptr, 10) : 30000;
  DWORD start = GetTickCount();
  for (;;) {
    HWND hwnd = FindWindowW(argv[1], nullptr);
    if (hwnd) {
      DWORD_PTR result = 0;
      SendMessageTimeoutW(hwnd, msg, 0, 0, SMTO_NORMAL, 10000, &result);
      return 0;
    }
    if (GetTickCount() - start > timeout) return 1;
    Sleep(100);
  }
}
