// Captures debug output (the DBWIN_BUFFER protocol) of every process in the
// prefix and appends each message to a file, NUL-terminated, as UTF-8.
// usage: dbwin_listen.exe OUTFILE READYFILE
#include <windows.h>

#include <cstdio>
#include <string>

#include "dbwin_reader.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  ketra_test::DbwinReader reader;
  if (!reader.Open()) return 3;
  FILE* out = _wfopen(argv[1], L"ab");
  if (!out) return 5;
  FILE* ready = _wfopen(argv[2], L"wb");
  if (ready) fclose(ready);
  DWORD pid = 0;
  std::string ansi;
  while (reader.Next(INFINITE, &pid, &ansi)) {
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
