#include "installer/listen_window.h"

#include "base/process_toolhelp.h"
#include "base/scoped_handle.h"
#include "base/trace.h"
#include "installer/startup.h"

namespace ketra {
namespace {

bool CreationTime(HANDLE process, ULONGLONG& time) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  time = (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return true;
}

}  // namespace

DWORD ParentProcessId() {
  DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  ProcessToolhelp processes;
  processes.ForEachProcess([&](const PROCESSENTRY32W& entry) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  });
  if (!parent) return 0;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
  ULONGLONG parent_created = 0, self_created = 0;
  if (!process || !CreationTime(process.Get(), parent_created) ||
      !CreationTime(GetCurrentProcess(), self_created)) {
    TraceFailedCall(L"GetProcessTimes", GetLastError(), L"parent %lu", parent);
    return 0;
  }
  // A parent younger than this process is a later process with a reused id.
  return parent_created <= self_created ? parent : 0;
}

HWND AcceptListenWindow(HWND window, DWORD parent_pid) {
  if (!window) return nullptr;
  DWORD owner = 0;
  if (!IsWindow(window) || !GetWindowThreadProcessId(window, &owner) || !parent_pid || owner != parent_pid) {
    DebugTrace(L"listen window %p refused: process %lu, parent %lu\r\n", static_cast<void*>(window), owner,
               parent_pid);
    return nullptr;
  }
  return window;
}

bool NotifyListenWindow(HWND window, UINT timeout_ms) {
  if (!window) return false;
  DWORD_PTR result = 0;
  if (SendMessageTimeoutW(window, WM_INSTALL_FINISHED, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, timeout_ms, &result))
    return true;
  TraceFailedCall(L"SendMessageTimeoutW", GetLastError(), L"listen window %p", static_cast<void*>(window));
  return false;
}

}  // namespace ketra
