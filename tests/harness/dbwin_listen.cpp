// Captures debug output (the DBWIN_BUFFER protocol) of every process in the
// prefix and appends each message to a file, NUL-terminated, as UTF-8.
// usage: dbwin_listen.exe OUTFILE READYFILE
#include <windows.h>

#include <cstdio>
#include <string>

// Plays the reader's side of the debug output protocol. It creates the shared objects, opens the
// output file and then loops: signal that the buffer is free, wait for data, convert the text from
// the ANSI code page to UTF-8 and append it. Each failing setup step has its own exit code.
int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"DBWinMutex");
  HANDLE buffer_ready = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  HANDLE data_ready = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
  if (!mutex || !buffer_ready || !data_ready || !mapping) return 3;
  auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096));
  if (!view) return 4;
  FILE* out = _wfopen(argv[1], L"ab");
  if (!out) return 5;
  // Created only once the objects and the output file exist, so its appearance means messages can
  // be captured.
  FILE* ready = _wfopen(argv[2], L"wb");
  if (ready) fclose(ready);
  for (;;) {
    SetEvent(buffer_ready);
    if (WaitForSingleObject(data_ready, INFINITE) != WAIT_OBJECT_0) break;
    // The text follows a DWORD; strnlen stops at 4092 bytes if no terminator is found.
    std::string ansi(view + sizeof(DWORD), strnlen(view + sizeof(DWORD), 4096 - sizeof(DWORD)));
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string utf8(m, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, utf8.data(), m, nullptr, nullptr);
    fwrite(utf8.data(), 1, utf8.size(), out);
    fputc('\0', out);
    fflush(out);
  }
  return 0;
}
