// send_to_window CLASS MESSAGE [TIMEOUT_MS]: waits for a top-level window of
// that class, sends it the message (wParam 0, lParam 0) and exits 0; exits 1
// when no such window appeared in time.
#include <windows.h>

#include <cwchar>

#include "find_window.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  UINT msg = static_cast<UINT>(wcstoul(argv[2], nullptr, 10));
  DWORD timeout = argc > 3 ? wcstoul(argv[3], nullptr, 10) : 30000;
  HWND hwnd = ketra_test::WaitForWindowOfClass(argv[1], timeout, false, 100);
  if (!hwnd) return 1;
  DWORD_PTR result = 0;
  SendMessageTimeoutW(hwnd, msg, 0, 0, SMTO_NORMAL, 10000, &result);
  return 0;
}
