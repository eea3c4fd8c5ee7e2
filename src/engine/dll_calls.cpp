#include "engine/dll_calls.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "base/dll_search.h"
#include "base/text.h"
#include "base/trace.h"
#include "engine/call_export.h"
#include "engine/script_args.h"
#include "engine/value_types.h"

namespace ketra {
namespace {

// A string or a number (as its text), up to its first zero byte; anything else
// gives an empty name.
std::wstring ModuleName(lua_State* L, int index) {
  if (index < 1 || (lua_type(L, index) != LUA_TSTRING && lua_type(L, index) != LUA_TNUMBER)) return {};
  lua_pushvalue(L, index);
  const char* s = lua_tostring(L, -1);
  std::wstring name = Utf8ToWide(s ? std::string_view(s) : std::string_view());
  lua_pop(L, 1);
  return name;
}

// The module object: a full userdata whose block is the module handle
// (pointer-sized, so 8 bytes on win64).
void PushModule(lua_State* L, HMODULE module) {
  auto* cell = static_cast<HMODULE*>(lua_newuserdata(L, sizeof(HMODULE)));
  *cell = module;
  luaL_setmetatable(L, kDllManagerMetaTable);
}

HMODULE LoadModule(lua_State* L, int index, DWORD* error) {
  HMODULE module = nullptr;
  {
    std::wstring name = ModuleName(L, index);
    module = LoadDll(name);
  }
  if (!module && error) *error = GetLastError();
  return module;
}

int DllLoad(lua_State* L) {
  DWORD error = 0;
  HMODULE module = LoadModule(L, lua_gettop(L), &error);
  if (!module) {
    lua_pushnil(L);
    lua_pushnumber(L, static_cast<lua_Number>(error));
    return 2;
  }
  PushModule(L, module);
  return 1;
}

bool IsType(const char* text, size_t len, const char* name) {
  return len == strlen(name) && memcmp(text, name, len) == 0;
}

// Converts the result register by the return type of the callable.
void PushResult(lua_State* L, CallWord result) {
  const int type_index = lua_upvalueindex(1);
  int type = lua_type(L, type_index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    lua_pushnil(L);
    return;
  }
  lua_pushvalue(L, type_index);
  size_t len = 0;
  const char* name = lua_tolstring(L, -1, &len);
  lua_pop(L, 1);  // the upvalue keeps the text alive
  uint32_t low = static_cast<uint32_t>(result);
  if (IsType(name, len, "int")) {
    lua_pushnumber(L, static_cast<lua_Number>(static_cast<int32_t>(low)));
  } else if (IsType(name, len, "uint")) {
    lua_pushnumber(L, static_cast<lua_Number>(low));
  } else if (IsType(name, len, "bool")) {
    lua_pushboolean(L, low != 0);
  } else if (IsType(name, len, "astr")) {
    if (result == 0) {
      lua_pushliteral(L, "");
    } else if (result < 0x10000) {
      // A small value is the number of a string resource of the installer.
      const wchar_t* text = nullptr;
      int n = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(result), reinterpret_cast<LPWSTR>(&text), 0);
      PushText(L, n > 0 && text ? std::wstring(text, static_cast<size_t>(n)) : std::wstring());
    } else {
      PushText(L, AnsiToWide(reinterpret_cast<const char*>(result)));
    }
  } else if (IsType(name, len, "wstr")) {
    PushText(L, result == 0 ? std::wstring() : std::wstring(reinterpret_cast<const wchar_t*>(result)));
  } else if (IsType(name, len, "ptr")) {
    lua_pushlightuserdata(L, reinterpret_cast<void*>(result));
  } else {
    lua_pushnil(L);
  }
}

// The export callable. Upvalues: return type, caller-cleans flag, address.
int CallExportFunction(lua_State* L) {
  const int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) {
    int type = lua_type(L, i);
    if (type == LUA_TTABLE || type == LUA_TFUNCTION || type == LUA_TTHREAD) return luaL_error(L, "unknow argument type");
  }
  const void* fn = lua_touserdata(L, lua_upvalueindex(3));
  const bool caller_cleans = lua_toboolean(L, lua_upvalueindex(2)) != 0;

  // A callable outlives UnLoad of its module; calling into unmapped code would
  // take the process down, so a released module answers with nil and an error.
  HMODULE owner = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(fn), &owner)) {
    DWORD error = GetLastError();
    DebugTrace(L"export called after its module was released\r\n");
    lua_pushnil(L);
    lua_pushnumber(L, static_cast<lua_Number>(error));
    return 2;
  }

  // The words live in a userdata so that nothing leaks if a later step raises.
  auto* words = static_cast<CallWord*>(lua_newuserdata(L, (n > 0 ? n : 1) * sizeof(CallWord)));
  for (int i = 1; i <= n; ++i) {
    CallWord& w = words[i - 1];
    switch (lua_type(L, i)) {
      case LUA_TBOOLEAN:
        w = lua_toboolean(L, i) ? 1 : 0;
        break;
      case LUA_TNUMBER:
        // Through a 32-bit signed integer, sign-extended to the word.
        w = static_cast<CallWord>(static_cast<intptr_t>(RoundToInt32(lua_tonumber(L, i))));
        break;
      case LUA_TSTRING:
        w = reinterpret_cast<CallWord>(lua_tostring(L, i));
        break;
      case LUA_TLIGHTUSERDATA:
      case LUA_TUSERDATA:
        w = reinterpret_cast<CallWord>(lua_touserdata(L, i));
        break;
      default:
        w = 0;
        break;
    }
  }
  CallWord result = CallExport(fn, words, static_cast<size_t>(n), caller_cleans);
  DWORD error = GetLastError();
  PushResult(L, result);
  lua_pushnumber(L, static_cast<lua_Number>(error));
  return 2;
}

// m:Get(name, returnType, callerCleans)
int ModuleGet(lua_State* L) {
  const int nargs = lua_gettop(L);
  auto* cell = static_cast<HMODULE*>(luaL_testudata(L, 1, kDllManagerMetaTable));
  // After UnLoad the cell holds no handle: the module answers as a released one.
  if (!cell || !*cell) {
    if (!cell) DebugTrace(L"if (nullptr == phMod)");
    lua_pushnil(L);
    lua_pushliteral(L, "hModule is nil");
    return 2;
  }
  FARPROC fn = nullptr;
  int name_type = lua_type(L, 2);
  if (name_type == LUA_TSTRING || name_type == LUA_TNUMBER) {
    fn = GetProcAddress(*cell, lua_tostring(L, 2));
  } else {
    SetLastError(ERROR_PROC_NOT_FOUND);
  }
  if (!fn) {
    DWORD error = GetLastError();
    ketra::DebugOutput(L"if (nullptr == pfn)");
    lua_pushnil(L);
    lua_pushnumber(L, static_cast<lua_Number>(error));
    return 2;
  }
  // With five or more arguments the last two are the type and the flag.
  const int type_index = nargs >= 5 ? nargs - 1 : 3;
  const int flag_index = nargs >= 5 ? nargs : 4;
  if (nargs >= 3) lua_pushvalue(L, type_index); else lua_pushnil(L);
  if (nargs >= 4) lua_pushvalue(L, flag_index); else lua_pushnil(L);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(fn));
  lua_pushcclosure(L, &CallExportFunction, 3);
  lua_pushnumber(L, 0);
  return 2;
}

// m:UnLoad(). The handle is cleared so that a second UnLoad cannot drop a
// reference that another load of the same module still owns.
int ModuleUnLoad(lua_State* L) {
  int top = lua_gettop(L);
  auto* cell = top >= 1 ? static_cast<HMODULE*>(luaL_testudata(L, top, kDllManagerMetaTable)) : nullptr;
  if (cell && *cell) {
    FreeLibrary(*cell);
    *cell = nullptr;
  }
  lua_pushnil(L);
  return 1;
}

// GLibTab[key]: loads the module, keeps it under the key as the script spelt it.
int GLibTabIndex(lua_State* L) {
  int key_type = lua_type(L, 2);
  if (key_type != LUA_TSTRING && key_type != LUA_TNUMBER) {
    lua_pushnil(L);
    return 1;
  }
  HMODULE module = LoadModule(L, 2, nullptr);
  if (!module) {
    lua_pushnil(L);
    return 1;
  }
  PushModule(L, module);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -2);
  lua_rawset(L, 1);
  return 1;
}

}  // namespace

int OpenDllManager(lua_State* L) {
  static const luaL_Reg kMethods[] = {{"UnLoad", &ModuleUnLoad}, {"Get", &ModuleGet}, {nullptr, nullptr}};
  static const luaL_Reg kLib[] = {{"Load", &DllLoad}, {nullptr, nullptr}};
  return OpenTypeLibrary(L, kDllManagerMetaTable, kMethods, kLib);
}

void CreateGLibTab(lua_State* L) {
  lua_newtable(L);
  luaL_newmetatable(L, kGlobalLibTableMetaTable);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, &GLibTabIndex);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "GLibTab");
}

}  // namespace ketra
