// Processes, services, privileges and the session for scripts: Lua_Exec,
// Lua_ExplorerExec, Lua_ShellExec, Lua_GetProcessId, Lua_GetImagePathByPid,
// Lua_TaskKill, Lua_KillAllTaskByName, Lua_SCM, Lua_EnablePrivilege,
// Lua_ExitWindows.
#include "engine/ops_process.h"

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "base/desktop_launch.h"
#include "base/file_paths.h"
#include "base/privilege.h"
#include "base/process_toolhelp.h"
#include "base/scoped_handle.h"
#include "base/trace.h"
#include "engine/script_args.h"
#include "engine/script_ops.h"

namespace ketra {
namespace {


// How long Lua_SCM waits for a service to reach the awaited state.
constexpr DWORD kServiceWaitLimitMs = 60000;

bool IsUnpinVerb(const std::wstring& verb) {
  return _wcsicmp(verb.c_str(), L"Startunpin") == 0 || _wcsicmp(verb.c_str(), L"Taskbarunpin") == 0;
}

bool IsPinVerb(const std::wstring& verb) {
  return IsUnpinVerb(verb) || _wcsicmp(verb.c_str(), L"Startpin") == 0 || _wcsicmp(verb.c_str(), L"Taskbarpin") == 0;
}

const wchar_t* OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

int Lua_Exec(lua_State* L) {
  std::wstring file = ArgText(L, 1);
  std::wstring verb = ArgText(L, 2);
  std::wstring parameters;
  std::wstring work_dir;
  // A URL goes to the shell unchanged: not expanded, not checked, no parameters.
  if (!PathIsURLW(file.c_str())) {
    file = ExpandEnv(file);
    if (!PathFileExistsW(file.c_str())) {
      if (IsUnpinVerb(verb)) return PushBool(L, true);  // nothing there to unpin
      DebugTrace(kTraceNotExists, L"Lua_Exec", file.c_str());
      return PushBool(L, false);
    }
    parameters = ArgText(L, 3);
    work_dir = FolderOfPath(file, DriveRoot::kWithBackslash);
  }
  // The explorer forms start the program as the desktop's user, never with
  // this (elevated) process's token.
  if (ArgFlag(L, 5)) return PushBool(L, LaunchAsDesktopUser(file, parameters) != DesktopLaunchRoute::kNone);
  if (ArgFlag(L, 4)) {
    // The waiting form runs the program hidden with the default verb.
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = file.c_str();
    info.lpParameters = OrNull(parameters);
    info.lpDirectory = OrNull(work_dir);
    info.nShow = SW_HIDE;
    BOOL ok = ShellExecuteExW(&info);
    if (ok && info.hProcess) {
      UniqueHandle process(info.hProcess);
      WaitForSingleObject(process.Get(), INFINITE);
    }
    return PushBool(L, ok != FALSE);
  }
  HINSTANCE result = ShellExecuteW(nullptr, OrNull(verb), file.c_str(), OrNull(parameters), OrNull(work_dir),
                                   SW_SHOWNORMAL);
  // Pinning is best effort: a shell that does not know the verb is no failure.
  if (IsPinVerb(verb)) return PushBool(L, true);
  return PushBool(L, reinterpret_cast<INT_PTR>(result) > 32);
}

int Lua_ExplorerExec(lua_State* L) {
  return PushBool(L, LaunchAsDesktopUser(ArgText(L, 1), ArgText(L, 2)) != DesktopLaunchRoute::kNone);
}

int Lua_ShellExec(lua_State* L) {
  std::wstring file = ArgText(L, 1);
  std::wstring parameters = ArgText(L, 2);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = OrNull(parameters);
  info.nShow = SW_HIDE;
  return PushBool(L, ShellExecuteExW(&info) != FALSE);
}

int Lua_GetProcessId(lua_State* L) {
  std::wstring name = ArgText(L, -1);
  ProcessToolhelp tool;
  int count = 0;
  tool.ForEachProcess([&](const PROCESSENTRY32W& entry) {
    if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) {
      lua_checkstack(L, 1);
      lua_pushnumber(L, static_cast<lua_Number>(entry.th32ProcessID));
      ++count;
    }
  });
  if (count == 0) {
    lua_pushnumber(L, -1);
    return 1;
  }
  return count;
}

int Lua_GetImagePathByPid(lua_State* L) {
  DWORD pid = lua_gettop(L) > 0 ? static_cast<DWORD>(ArgInteger(L, -1)) : 0;
  ProcessToolhelp tool;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  if (!process) return 0;
  wchar_t image[MAX_PATH] = {};
  if (GetProcessImageFileNameW(process.Get(), image, MAX_PATH) == 0) return 0;
  std::wstring path(image);
  if (!tool.DevicePathToDosPath(path)) return 0;
  PushText(L, path);
  return 1;
}

// A target is a process id when Lua sees a number in it, a name otherwise.
// Returns -1 when no process has the name.
long ResolveTarget(lua_State* L, int idx, const ProcessToolhelp& tool) {
  if (lua_isnumber(L, idx)) return static_cast<long>(ArgInteger(L, idx));
  return tool.FindProcessIdByName(ArgText(L, idx));
}

bool EndTarget(lua_State* L) {
  ProcessToolhelp tool;
  long pid = ResolveTarget(L, 1, tool);
  if (pid == -1) return true;
  return ProcessToolhelp::KillProcessById(static_cast<DWORD>(pid));
}

int Lua_TaskKill(lua_State* L) {
  // The window step runs unless argument 2 is an explicit nil; an absent
  // argument 2 looks for an empty class name.
  if (lua_type(L, 2) != LUA_TNIL) {
    std::wstring window_class = ArgText(L, 2);
    UINT message = WM_SYSCOMMAND;
    WPARAM wparam = SC_CLOSE;
    LPARAM lparam = 0;
    if (lua_type(L, 3) != LUA_TNIL) {
      message = static_cast<UINT>(ArgInteger(L, 3));
      wparam = static_cast<WPARAM>(ArgInteger(L, 4));
      lparam = static_cast<LPARAM>(ArgInteger(L, 5));
    }
    // Only a window that was found: a null window would post to this thread.
    if (HWND window = FindWindowW(window_class.c_str(), nullptr)) PostMessageW(window, message, wparam, lparam);
  }
  return PushBool(L, EndTarget(L));
}

int Lua_KillAllTaskByName(lua_State* L) { return PushBool(L, EndTarget(L)); }

bool ScmFailure(const wchar_t* message) {
  KETRA_TRACE_ERROR(message);
  return false;
}

bool UnknownScmError() {
  DebugTrace(L"Unknow Error in fun:%s\r\n", L"Lua_SCM");
  KETRA_TRACE_ERROR(L"");
  return false;
}

// Polls until the service is in the awaited state, sleeping for its wait hint
// (at least 10 ms so a zero hint does not spin), for at most the wait limit.
bool WaitForServiceState(SC_HANDLE service, DWORD awaited, const std::wstring& name) {
  DWORD start = GetTickCount();
  for (;;) {
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status)) return UnknownScmError();
    if (status.dwCurrentState == awaited) return true;
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= kServiceWaitLimitMs) {
      DebugTrace(L"Fun:%s, Description:%s still in state %lu after %lu ms\r\n", L"Lua_SCM", name.c_str(),
                 status.dwCurrentState, elapsed);
      return false;
    }
    DWORD pause = std::min<DWORD>(std::max<DWORD>(status.dwWaitHint, 10), kServiceWaitLimitMs - elapsed);
    Sleep(pause);
  }
}

bool ControlServiceByName(const std::wstring& name, const std::wstring& command) {
  UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_EXECUTE));
  if (!manager) return ScmFailure(L"OpenSCManager failed!");
  UniqueServiceHandle owned_service(
      OpenServiceW(manager.Get(), name.c_str(), SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS));
  if (!owned_service) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;  // nothing to control
    return ScmFailure(L"OpenService failed!");
  }
  SC_HANDLE service = owned_service.Get();
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service, &status)) return ScmFailure(L"QueryServiceStatus failed!");
  if (_wcsicmp(command.c_str(), L"start") == 0) {
    if (status.dwCurrentState == SERVICE_STOPPED && !StartServiceW(service, 0, nullptr))
      return ScmFailure(L"StartService failed!");
    return WaitForServiceState(service, SERVICE_RUNNING, name);
  }
  if (_wcsicmp(command.c_str(), L"stop") == 0) {
    if (status.dwCurrentState == SERVICE_RUNNING && !ControlService(service, SERVICE_CONTROL_STOP, &status))
      return ScmFailure(L"StopService failed!");
    return WaitForServiceState(service, SERVICE_STOPPED, name);
  }
  return UnknownScmError();
}

int Lua_SCM(lua_State* L) { return PushBool(L, ControlServiceByName(ArgText(L, 1), ArgText(L, 2))); }

int Lua_EnablePrivilege(lua_State* L) {
  // The name is the second value from the top, the flag the top one.
  std::wstring name = ArgText(L, -2);
  bool enable = lua_gettop(L) > 0 && lua_toboolean(L, -1);
  return PushBool(L, EnablePrivilege(name.c_str(), enable));
}

int Lua_ExitWindows(lua_State* L) {
  EnablePrivilege(L"SeShutdownPrivilege", true);
  ExitWindowsRequest request = ReadExitWindowsArguments(L);
  return PushBool(L, ExitWindowsEx(request.flags, request.reason) != FALSE);
}

}  // namespace

ExitWindowsRequest ReadExitWindowsArguments(lua_State* L) {
  ExitWindowsRequest request;
  request.flags = static_cast<UINT>(ArgInteger(L, 1));
  request.reason = static_cast<DWORD>(ArgInteger(L, 2));
  return request;
}

const luaL_Reg kProcessOps[] = {
    {"Lua_Exec", &Lua_Exec},
    {"Lua_ExplorerExec", &Lua_ExplorerExec},
    {"Lua_TaskKill", &Lua_TaskKill},
    {"Lua_SCM", &Lua_SCM},
    {"Lua_GetProcessId", &Lua_GetProcessId},
    {"Lua_ExitWindows", &Lua_ExitWindows},
    {"Lua_EnablePrivilege", &Lua_EnablePrivilege},
    {"Lua_GetImagePathByPid", &Lua_GetImagePathByPid},
    {"Lua_KillAllTaskByName", &Lua_KillAllTaskByName},
    {"Lua_ShellExec", &Lua_ShellExec},
    {nullptr, nullptr},
};

}  // namespace ketra
