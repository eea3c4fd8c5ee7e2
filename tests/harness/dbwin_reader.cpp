#include "dbwin_reader.h"

#include <cstring>

namespace ketra_test {
namespace {

// The section: the writer's process id, then its line, NUL-terminated.
constexpr DWORD kBufferBytes = 4096;

}  // namespace

DbwinReader::~DbwinReader() {
  if (view_) UnmapViewOfFile(view_);
  for (HANDLE h : {mapping_, data_ready_, buffer_ready_, mutex_})
    if (h) CloseHandle(h);
}

bool DbwinReader::Open() {
  mutex_ = CreateMutexW(nullptr, FALSE, L"DBWinMutex");
  buffer_ready_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  data_ready_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferBytes, L"DBWIN_BUFFER");
  if (!mutex_ || !buffer_ready_ || !data_ready_ || !mapping_) return false;
  view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, kBufferBytes));
  return view_ != nullptr;
}

bool DbwinReader::Next(DWORD timeout_ms, DWORD* pid, std::string* text) {
  if (!view_) return false;
  // The buffer is offered once and stays offered across waits that time out:
  // a writer that took it is answered by the next call.
  if (!armed_) {
    SetEvent(buffer_ready_);
    armed_ = true;
  }
  if (WaitForSingleObject(data_ready_, timeout_ms) != WAIT_OBJECT_0) return false;
  armed_ = false;
  DWORD writer = 0;
  memcpy(&writer, view_, sizeof(writer));
  const char* line = view_ + sizeof(DWORD);
  *pid = writer;
  text->assign(line, strnlen(line, kBufferBytes - sizeof(DWORD)));
  return true;
}

}  // namespace ketra_test
