#pragma once
// Reads debug output the way a debug viewer does: it owns the DBWIN_BUFFER
// section with its two events, so OutputDebugString in any process of the
// prefix (this one included) hands each line to it. One reader per prefix at
// a time: a second one would take the other's lines.
#include <windows.h>

#include <string>

namespace ketra_test {

class DbwinReader {
 public:
  DbwinReader() = default;
  ~DbwinReader();
  DbwinReader(const DbwinReader&) = delete;
  DbwinReader& operator=(const DbwinReader&) = delete;

  // Creates the section and the events; false when one of them cannot be
  // made. Writers see a reader from this point on.
  bool Open();

  // Waits up to timeout_ms (INFINITE to wait for ever) for the next line;
  // true with the writer's process id and the line as it sent it (bytes of
  // the writer's ANSI code page, as OutputDebugString passes them on).
  bool Next(DWORD timeout_ms, DWORD* pid, std::string* text);

 private:
  HANDLE mutex_ = nullptr;  // DBWinMutex, which writers take; held open so that it exists
  HANDLE buffer_ready_ = nullptr;
  HANDLE data_ready_ = nullptr;
  HANDLE mapping_ = nullptr;
  const char* view_ = nullptr;
  bool armed_ = false;  // buffer_ready_ set, the buffer free for the next writer
};

}  // namespace ketra_test
