// A listen window for installers: writes its handle (decimal) to a file, counts
// the window messages it is sent and writes "<message> <count>" lines when closed.
// usage: listen_window.exe HWNDFILE COUNTFILE [SECONDS]
#include <windows.h>

#include <cstdio>
#include <map>

namespace {
std::map<UINT, int> g_counts;
const wchar_t* g_count_file;

void WriteCounts() {
  FILE* f = _wfopen(g_count_file, L"wb");
  if (!f) return;
  for (auto& [msg, n] : g_counts) fprintf(f, "%u %d\n", msg, n);
  fclose(f);
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg >= WM_USER && msg < 0xC000) {
    ++g_counts[msg];
    WriteCounts();
    return 0;
  }
  if (msg == WM_TIMER || msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    WriteCounts();
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  g_count_file = argv[2];
  WNDCLASSW wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KetraTestListenWindow";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(wc.lpszClassName, L"listen", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                            wc.hInstance, nullptr);
  if (!hwnd) return 3;
  WriteCounts();
  DWORD seconds = argc > 3 ? wcstoul(argv[3], nullptr, 10) : 120;
  SetTimer(hwnd, 1, seconds * 1000, nullptr);
  FILE* f = _wfopen(argv[1], L"wb");
  if (!f) return 4;
  fprintf(f, "%llu", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(hwnd)));
  fclose(f);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return 0;
}
