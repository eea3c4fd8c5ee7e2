#pragma once
// The process helpers behind the script operations: a snapshot of the running
// processes, a search by executable name, ending a process, device paths to
// drive-letter paths.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <map>
#include <string>

#include "base/scoped_handle.h"

namespace ketra {

class ProcessToolhelp {
 public:
  // Takes the snapshot of the processes; it is closed with the object.
  ProcessToolhelp();
  ProcessToolhelp(const ProcessToolhelp&) = delete;
  ProcessToolhelp& operator=(const ProcessToolhelp&) = delete;

  // The snapshot's entries in order, entries of process id 0 passed over.
  template <typename F>
  void ForEachProcess(F visit) const;

  // The first process whose executable name equals name (case-insensitive), or -1.
  long FindProcessIdByName(const std::wstring& name) const;

  // Asks the process's windows to close, then ends it: true when it is gone.
  static bool KillProcessById(DWORD pid);

  // \Device\HarddiskVolume3\x.exe -> C:\x.exe, in place. False only when the
  // drive list cannot be read.
  bool DevicePathToDosPath(std::wstring& path);

 private:
  bool BuildDeviceMap();

  UniqueHandle snapshot_;
  std::map<std::wstring, std::wstring> device_map_;  // device name -> drive name
};

template <typename F>
void ProcessToolhelp::ForEachProcess(F visit) const {
  if (!snapshot_) return;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot_.Get(), &entry); more; more = Process32NextW(snapshot_.Get(), &entry)) {
    if (entry.th32ProcessID == 0) continue;
    visit(entry);
  }
}

}  // namespace ketra
