#include "base/process_toolhelp.h"

#include <vector>

#include "base/privilege.h"
#include "base/trace.h"

namespace ketra {

ProcessToolhelp::ProcessToolhelp() : snapshot_(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)) {}

long ProcessToolhelp::FindProcessIdByName(const std::wstring& name) const {
  long found = -1;
  ForEachProcess([&](const PROCESSENTRY32W& entry) {
    // The walk is not stopped at a match, so the test for -1 keeps the first one.
    if (found == -1 && lstrcmpiW(entry.szExeFile, name.c_str()) == 0) found = static_cast<long>(entry.th32ProcessID);
  });
  return found;
}

namespace {

constexpr wchar_t kDriveStringsFailed[] = L"GetLogicalDriveStrings failed";

BOOL CALLBACK AskWindowToClose(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid)) {
    // Posted rather than sent, so a hung window cannot block the caller.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

}  // namespace

// Windows are asked to close first, and the process has 3 seconds to leave before it is
// terminated. Termination may finish after the call returns, hence the second wait. A process that
// exists but cannot be opened gives false.
bool ProcessToolhelp::KillProcessById(DWORD pid) {
  if (pid == 0) return true;
  EnumWindows(&AskWindowToClose, static_cast<LPARAM>(pid));
  EnablePrivilege(L"SeDebugPrivilege", true);
  UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process: already gone
  if (WaitForSingleObject(process.Get(), 3000) == WAIT_OBJECT_0) return true;
  TerminateProcess(process.Get(), 0);
  return WaitForSingleObject(process.Get(), 3000) == WAIT_OBJECT_0;
}

bool ProcessToolhelp::BuildDeviceMap() {
  DWORD length = GetLogicalDriveStringsW(0, nullptr);
  if (length == 0) {
    KETRA_TRACE_ERROR(kDriveStringsFailed);
    return false;
  }
  std::vector<wchar_t> drives(length + 1, L'\0');
  DWORD got = GetLogicalDriveStringsW(length, drives.data());
  // More than length means the list grew between the two calls.
  if (got == 0 || got > length) {
    KETRA_TRACE_ERROR(kDriveStringsFailed);
    return false;
  }
  // Entries such as "C:\" follow each other four units apart.
  for (DWORD i = 0; i + 2 <= got && drives[i]; i += 4) {
    std::wstring drive(drives.data() + i, 2);
    wchar_t device[MAX_PATH] = {};
    if (QueryDosDeviceW(drive.c_str(), device, MAX_PATH)) device_map_[device] = drive;
  }
  return true;
}

// In "\Device\HarddiskVolume3\Windows" the third backslash is at index 23, so the first 23 units
// are looked up; mapped to "C:" they give "C:\Windows". A path with fewer than three backslashes
// stays as it is.
bool ProcessToolhelp::DevicePathToDosPath(std::wstring& path) {
  if (device_map_.empty() && !BuildDeviceMap()) return false;
  // The prefix runs up to the third backslash: \Device\HarddiskVolume3.
  std::wstring prefix;
  size_t pos = 0;
  int seen = 0;
  for (; pos < path.size(); ++pos) {
    if (path[pos] == L'\\' && ++seen == 3) break;
  }
  if (seen == 3) prefix = path.substr(0, pos);
  if (prefix.empty()) return true;  // nothing to replace
  const std::wstring& drive = device_map_[prefix];  // unknown: an empty drive name
  for (size_t at = path.find(prefix); at != std::wstring::npos; at = path.find(prefix, at + drive.size())) {
    path.replace(at, prefix.size(), drive);
  }
  return true;
}

}  // namespace ketra
