// System facts and the installer's own process: shell folders published as
// environment variables, expansion, version, WOW64, drives, module name,
// command line, and a message box.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/command_line_quote.h"
#include "base/message_box.h"
#include "base/scoped_handle.h"
#include "base/trace.h"
#include "engine/script_args.h"
#include "engine/script_ops.h"

namespace ketra {
namespace {

int Lua_RegVarByCSIDL(lua_State* L) {
  std::wstring name = ArgText(L, 1);
  // A number, or a text that reads as one; anything else is 0, the desktop.
  int csidl = ArgInt32(L, 2);
  wchar_t folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE)) {
    DebugTrace(L"SHGetSpecialFolderPathW csidl=%d failed!\r\n", csidl);
    KETRA_TRACE_ERROR(L"");
    return PushBool(L, false);
  }
  if (!SetEnvironmentVariableW(name.c_str(), folder)) {
    KETRA_TRACE_ERROR(L"SetEnvironmentVariableW failed!");
    return PushBool(L, false);
  }
  return PushBool(L, true);
}

int Lua_ExpandEnv(lua_State* L) {
  // The text is whatever is on top: the only argument, or the last of several.
  PushText(L, ExpandEnv(ArgText(L, -1)));
  return 1;
}

int Lua_GetOSVersion(lua_State* L) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  DWORD version = GetVersion();
#pragma GCC diagnostic pop
  // The low byte of the low word is the major version and the byte above it the minor one, which
  // is dropped: 6.1 and 6.3 both give 6.
  lua_pushinteger(L, static_cast<lua_Integer>(LOBYTE(LOWORD(version))));
  return 1;
}

int Lua_IsWow64(lua_State* L) {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  BOOL wow64 = FALSE;
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  auto is_wow64 = kernel ? reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process")) : nullptr;
  if (is_wow64 && !is_wow64(GetCurrentProcess(), &wow64)) wow64 = FALSE;
  return PushBool(L, wow64);
}

// Looks for a Program Files folder on a fixed drive after the first; when none exists there, the
// expanded %ProgramFiles% path is the result.
int Lua_GetDriverInstallPath(lua_State* L) {
  std::vector<std::wstring> fixed;
  DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit i stands for the letter 'A' + i: a mask of 0x0C means C: and D:.
    if (!(drives & (1u << i))) continue;
    wchar_t name[3] = {};
    _snwprintf(name, 3, L"%c%s", static_cast<wchar_t>(L'A' + i), L":");
    if (GetDriveTypeW(name) == DRIVE_FIXED) fixed.push_back(name);
  }
  std::wstring program_files = ExpandEnv(L"%ProgramFiles%\\");
  std::wstring result = program_files;
  if (fixed.size() >= 2 && program_files.size() >= 2) {
    // Starts at 1 to skip the first fixed drive. substr(2) drops the drive part, so "C:\Program
    // Files\" is tried as "D:\Program Files\"; the lowest letter that has the folder wins.
    for (size_t i = 1; i < fixed.size(); ++i) {
      std::wstring candidate = fixed[i] + program_files.substr(2);
      if (PathFileExistsW(candidate.c_str())) {
        result = candidate;
        break;
      }
    }
  }
  PushText(L, result);
  return 1;
}

int Lua_GetModuleFileName(lua_State* L) {
  HMODULE module = nullptr;
  // Without an argument the handle stays null, which GetModuleFileNameW takes as the running
  // executable. A name that is not loaded also gives null and so the same path.
  if (lua_gettop(L) >= 1) module = GetModuleHandleW(ArgText(L, 1).c_str());
  wchar_t name[MAX_PATH] = {};
  GetModuleFileNameW(module, name, MAX_PATH);
  // A path too long for the buffer is cut, and some Windows versions then write no terminator.
  name[MAX_PATH - 1] = L'\0';
  PushText(L, name);
  return 1;
}

int Lua_GetCommandLineArgv(lua_State* L) {
  // The split the host's own keys were read from.
  const std::vector<std::wstring>& argv = ProcessArguments();
  if (argv.empty()) return 0;
  lua_createtable(L, static_cast<int>(argv.size()), 0);
  for (size_t i = 0; i < argv.size(); ++i) {
    PushText(L, argv[i]);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int Lua_MsgBox(lua_State* L) {
  int argc = lua_gettop(L);
  std::wstring text, caption;
  UINT style = MB_OK;
  // With more than three arguments none is read, and the box appears empty with only an OK button.
  if (argc >= 1 && argc <= 3) text = ArgText(L, 1);
  if (argc >= 2 && argc <= 3) caption = ArgText(L, 2);
  if (argc == 3) style = static_cast<UINT>(ArgInteger(L, 3));
  lua_pushinteger(L, ShowMessageBox(nullptr, text, caption, style));
  return 1;
}

}  // namespace

const luaL_Reg kSystemOps[] = {
    {"Lua_RegVarByCSIDL", &Lua_RegVarByCSIDL},
    {"Lua_GetOSVersion", &Lua_GetOSVersion},
    {"Lua_MsgBox", &Lua_MsgBox},
    {"Lua_IsWow64", &Lua_IsWow64},
    {"Lua_GetModuleFileName", &Lua_GetModuleFileName},
    {"Lua_GetCommandLineArgv", &Lua_GetCommandLineArgv},
    {"Lua_ExpandEnv", &Lua_ExpandEnv},
    {"Lua_GetDriverInstallPath", &Lua_GetDriverInstallPath},
    {nullptr, nullptr},
};

}  // namespace ketra
