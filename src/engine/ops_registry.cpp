// Registry, shortcuts and COM registration for scripts: Lua_RegQuery,
// Lua_RegAdd, Lua_RegDel, Lua_CreateShortcut, Lua_RegSvr32, Lua_RegistDll.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>
#include <shlwapi.h>
// After the COM headers: it declares its interfaces with their macros. The
// class and interface ids are libuuid's (CLSID_InternetShortcut from isguids.h).
#include <intshcut.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/command_line_quote.h"
#include "base/dll_search.h"
#include "base/file_paths.h"
#include "base/scope_guard.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/trace.h"
#include "engine/script_args.h"
#include "engine/script_ops.h"

namespace ketra {
namespace {


constexpr wchar_t kQueryPersistFileFailed[] = L"QueryInterface IID_IPersistFile failed!";

// Every key is opened for reading and writing together, also for a query.
constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE;

// The short root names, compared exactly; anything else is no root at all.
HKEY RootFromText(const std::wstring& text) {
  if (text == L"HKCR") return HKEY_CLASSES_ROOT;
  if (text == L"HKCU") return HKEY_CURRENT_USER;
  if (text == L"HKLM") return HKEY_LOCAL_MACHINE;
  if (text == L"HKU") return HKEY_USERS;
  if (text == L"HKCC") return HKEY_CURRENT_CONFIG;
  return nullptr;
}

// A missing or empty key path (or backslashes alone) names the hive's root
// itself: a script that lost its key would write into HKLM itself. Such a key
// is never opened; the refusal is traced.
bool NamesTheRoot(const std::wstring& path) { return path.find_first_not_of(L'\\') == std::wstring::npos; }

bool RefuseRootKey(const wchar_t* operation, const std::wstring& root_text, const std::wstring& path) {
  if (!NamesTheRoot(path)) return false;
  DebugTrace(L"Fun:%s, Description: no key path under %s, the root itself is never opened!\r\n", operation,
             root_text.c_str());
  return true;
}

int Lua_RegQuery(lua_State* L) {
  std::wstring root_text = ArgText(L, 1);
  HKEY root = RootFromText(root_text);
  std::wstring path = ArgText(L, 2);
  std::wstring name = ArgText(L, 3);
  if (RefuseRootKey(L"Lua_RegQuery", root_text, path)) {
    lua_pushnil(L);
    return 1;
  }
  UniqueRegKey key;
  if (!root || RegOpenKeyExW(root, path.c_str(), 0, kKeyAccess, key.Put()) != ERROR_SUCCESS) {
    lua_pushnil(L);
    return 1;
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type == REG_NONE) {
    lua_pushnil(L);
    return 1;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &got) !=
        ERROR_SUCCESS) {
      lua_pushnil(L);
      return 1;
    }
    // The text ends at its first zero unit; REG_EXPAND_SZ stays unexpanded.
    PushText(L, std::wstring(text.data()));
    return 1;
  }
  if (type == REG_DWORD) {
    DWORD value = 0;
    DWORD got = sizeof(value);
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &got) !=
        ERROR_SUCCESS) {
      lua_pushnil(L);
      return 1;
    }
    lua_pushnumber(L, static_cast<lua_Number>(value));  // unsigned: 4294967295 stays positive
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

// Hexadecimal text to bytes, two digits a byte. A pair that does not convert
// keeps the value of the pair before it, as a scanf loop over one variable does.
std::vector<BYTE> HexToBytes(const std::wstring& hex) {
  std::vector<BYTE> bytes((hex.size() + 1) / 2, 0);
  unsigned int value = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::wstring pair = hex.substr(2 * i, 2);
    // wcstoul reads a pair as %02X does; no scanf links mingw-w64's whole one.
    wchar_t* end = nullptr;
    unsigned long read = wcstoul(pair.c_str(), &end, 16);
    if (end != pair.c_str()) value = static_cast<unsigned int>(read);
    bytes[i] = static_cast<BYTE>(value);
  }
  return bytes;
}

int Lua_RegAdd(lua_State* L) {
  std::wstring root_text = ArgText(L, 1);
  HKEY root = RootFromText(root_text);
  std::wstring path = ArgText(L, 2);
  // Unlike a key that cannot be made, a missing key is the script's own fault:
  // reported as false, nothing written.
  if (RefuseRootKey(L"Lua_RegAdd", root_text, path)) {
    return PushBool(L, false);
  }
  std::wstring name = ArgText(L, 3);
  std::wstring type = ArgText(L, 4);
  bool overwrite = ArgFlag(L, 6);

  // A key that cannot be created leaves the handle null; every call below then
  // fails quietly and the result is still true: scripts treat the write as
  // best effort, and it is documented as neither reported nor traced.
  UniqueRegKey key;
  if (root)
    RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess, nullptr, key.Put(), nullptr);
  if (!overwrite &&
      RegQueryValueExW(key.Get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_FILE_NOT_FOUND) {
    return PushBool(L, true);  // an existing value is kept
  }
  if (type == L"REG_SZ" || type == L"REG_EXPAND_SZ") {
    // "REG_EXPAND_SZ" keeps the text as given but is stored as REG_SZ.
    std::wstring data = type == L"REG_SZ" ? ArgPath(L, 5) : ArgText(L, 5);
    RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else if (type == L"REG_DWORD") {
    DWORD data = static_cast<DWORD>(ArgInteger(L, 5));
    RegSetValueExW(key.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
  } else if (type == L"REG_BINARY") {
    std::vector<BYTE> data = HexToBytes(ArgText(L, 5));
    RegSetValueExW(key.Get(), name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  }
  return PushBool(L, true);
}

// Deletes parent\path with everything below it; returns the error of the last
// step that failed, or ERROR_SUCCESS. A subkey that stays makes the key's own
// delete fail, which the caller reports.
LONG DeleteKeyTree(HKEY parent, const std::wstring& path) {
  {
    UniqueRegKey key;
    LONG rc = RegOpenKeyExW(parent, path.c_str(), 0, kKeyAccess, key.Put());
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::wstring> children;
    for (DWORD index = 0;; ++index) {
      wchar_t name[256] = {};
      DWORD length = 256;
      if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      children.emplace_back(name, length);
    }
    for (const std::wstring& child : children) DeleteKeyTree(key.Get(), child);
  }
  return RegDeleteKeyExW(parent, path.c_str(), 0, 0);
}

int Lua_RegDel(lua_State* L) {
  std::wstring root_text = ArgText(L, 1);
  HKEY root = RootFromText(root_text);
  std::wstring path = ArgText(L, 2);
  if (lua_gettop(L) == 2 && NamesTheRoot(path)) {
    // An empty path would name the root itself and empty it entirely: refused
    // before the root is opened.
    DebugTrace(L"DeleteSubKey %s failed, errcode: %ld", path.c_str(), static_cast<long>(ERROR_INVALID_PARAMETER));
  } else if (lua_gettop(L) == 2) {
    UniqueRegKey root_key;
    LONG rc = RegOpenKeyExW(root, nullptr, 0, kKeyAccess, root_key.Put());
    if (rc != ERROR_SUCCESS) {
      DebugTrace(L"OpenKey %s failed, errcode: %ld\r\n", root_text.c_str(), rc);
    } else {
      rc = DeleteKeyTree(root_key.Get(), path);
      if (rc != ERROR_SUCCESS) DebugTrace(L"DeleteSubKey %s failed, errcode: %ld", path.c_str(), rc);
    }
  } else {
    std::wstring name = ArgText(L, 3);
    UniqueRegKey key;
    // A missing key is not traced; a missing value is, by the line below alone.
    if (!RefuseRootKey(L"Lua_RegDel", root_text, path) && root &&
        RegOpenKeyExW(root, path.c_str(), 0, kKeyAccess, key.Put()) == ERROR_SUCCESS) {
      RegDeleteValueW(key.Get(), name.c_str());
      DebugTrace(L"Delete Value %s, %s, %s", root_text.c_str(), path.c_str(), name.c_str());
    }
  }
  return PushBool(L, true);
}

// A Set call of the shell link failed: its line with the value, then the report.
bool SetFailed(const wchar_t* format, const std::wstring& value) {
  DebugTrace(format, value.c_str());
  KETRA_TRACE_ERROR(L"");
  return false;
}

bool CreateShortcut(lua_State* L) {
  std::wstring target = ArgText(L, 1);
  std::wstring file = ArgPath(L, 2);

  std::wstring folder = FolderOfPath(file, DriveRoot::kWithBackslash);
  if (!folder.empty() && GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Also makes missing parents. A folder that cannot be made shows as the
    // failure of the save below, with its own trace.
    SHCreateDirectory(nullptr, folder.c_str());
  }

  ComPtr<IPersistFile> persist;
  if (PathIsURLW(target.c_str())) {
    ComPtr<IUniformResourceLocatorW> url;
    if (FAILED(CoCreateInstance(CLSID_InternetShortcut, nullptr, CLSCTX_ALL, IID_IUniformResourceLocatorW,
                                url.PutVoid()))) {
      KETRA_TRACE_ERROR(L"CoCreateInstance(CLSID_InternetShortcut) failed!");
      return false;
    }
    if (FAILED(url->SetURL(target.c_str(), 0))) return SetFailed(L"SetURL %s failed!\r\n", target);
    if (FAILED(url->QueryInterface(IID_IPersistFile, persist.PutVoid()))) {
      KETRA_TRACE_ERROR(kQueryPersistFileFailed);
      return false;
    }
  } else {
    target = ExpandEnv(target);
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IShellLinkW, link.PutVoid()))) {
      KETRA_TRACE_ERROR(L"CoCreateInstance(CLSID_ShellLink) failed!");
      return false;
    }
    // Arguments and description are taken only from a call with four values.
    if (lua_gettop(L) >= 4) {
      if (!lua_isnil(L, 3)) {
        std::wstring args = ArgText(L, 3);
        if (FAILED(link->SetArguments(args.c_str()))) return SetFailed(L"SetArguments %s failed!\r\n", args);
      }
      if (!lua_isnil(L, 4)) {
        std::wstring description = ArgText(L, 4);
        if (FAILED(link->SetDescription(description.c_str())))
          return SetFailed(L"SetDescription %s failed!\r\n", description);
      }
    }
    if (FAILED(link->SetPath(target.c_str()))) return SetFailed(L"SetPath %s failed!\r\n", target);
    std::wstring work_dir = FolderOfPath(target, DriveRoot::kWithBackslash);
    if (FAILED(link->SetWorkingDirectory(work_dir.c_str())))
      return SetFailed(L"SetWorkingDirectory %s failed!\r\n", work_dir);
    if (FAILED(link->QueryInterface(IID_IPersistFile, persist.PutVoid()))) {
      KETRA_TRACE_ERROR(kQueryPersistFileFailed);
      return false;
    }
  }
  if (FAILED(persist->Save(file.c_str(), TRUE))) return SetFailed(L"Save %s failed!\r\n", file);
  DebugTrace(L"Save Shortcut %s \r\n", file.c_str());
  return true;
}

int Lua_CreateShortcut(lua_State* L) {
  // The result of the initialisation is not checked: an apartment the thread
  // already has serves as well, and the owner balances a successful call.
  ScopedComInitialization com;
  return PushBool(L, CreateShortcut(L));
}

int Lua_RegSvr32(lua_State* L) {
  // OLE goes first, then the library, on every path (owners end in reverse).
  UniqueModule module;
  ScopedOleInitialization ole;
  std::wstring path = ArgPath(L, 1);
  bool do_register = ArgFlag(L, 2);
  if (!PathFileExistsW(path.c_str())) {
    DebugTrace(kTraceNotExists, L"Lua_RegSvr32", path.c_str());
    return PushBool(L, false);
  }
  module.Reset(LoadDll(path));
  if (!module) {
    DebugTrace(L"Fun:%s, Description: LoadLibrary %s Failed!\r\n", L"Lua_RegSvr32", path.c_str());
    KETRA_TRACE_ERROR(L"");
    return PushBool(L, false);
  }
  using EntryPoint = HRESULT(STDAPICALLTYPE*)();
  auto entry = reinterpret_cast<EntryPoint>(
      reinterpret_cast<void*>(GetProcAddress(module.Get(), do_register ? "DllRegisterServer" : "DllUnregisterServer")));
  bool ok = entry && SUCCEEDED(entry());
  return PushBool(L, ok);
}

// %SystemRoot%\System32\regsvr32.exe, or SysWOW64's in a 32-bit process on
// 64-bit Windows (whose System32 Windows would redirect there anyway).
std::wstring RegSvr32Path() {
  wchar_t dir[MAX_PATH] = {};
  UINT n = 0;
#if !defined(_WIN64)
  BOOL wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) n = GetSystemWow64DirectoryW(dir, MAX_PATH);
#endif
  if (n == 0) n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  return std::wstring(dir, n) + L"\\regsvr32.exe";
}

int Lua_RegistDll(lua_State* L) {
  ScopedOleInitialization ole;
  std::wstring path = ArgPath(L, 1);
  std::wstring options = ArgText(L, 2);
  if (!PathFileExistsW(path.c_str())) {
    DebugTrace(kTraceNotExists, L"Lua_RegistDll", path.c_str());
    return PushBool(L, false);
  }
  // regsvr32 by its full path: for the bare word WinExec would look in the
  // installer's own folder first, where anyone may have left a program of that
  // name. The 32-bit build takes the 32-bit one, as Windows would redirect.
  std::wstring program = RegSvr32Path();
  std::wstring command = QuoteArgument(program) + L" " + options + L" " + QuoteArgument(path);
  STARTUPINFOW si = {sizeof si};
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi = {};
  // True means only "started", as before.
  bool ok = !program.empty() &&
            CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  UniqueHandle thread(pi.hThread), process(pi.hProcess);
  if (!ok) {
    DebugTrace(L"reg failed!!! %d", static_cast<int>(GetLastError()));
  }
  return PushBool(L, ok);
}

}  // namespace

const luaL_Reg kRegistryOps[] = {
    {"Lua_RegSvr32", &Lua_RegSvr32},
    {"Lua_RegistDll", &Lua_RegistDll},
    {"Lua_RegQuery", &Lua_RegQuery},
    {"Lua_RegAdd", &Lua_RegAdd},
    {"Lua_RegDel", &Lua_RegDel},
    {"Lua_CreateShortcut", &Lua_CreateShortcut},
    {nullptr, nullptr},
};

}  // namespace ketra
