#include "engine/script_function_ref.h"

#include "base/text.h"
#include "base/trace.h"
#include "engine/script_args.h"
#include "engine/script_engine.h"

namespace ketra {
namespace {

void TraceAndPopError(lua_State* L) {
  // lua_tostring gives null for an error value that is neither string nor number, such as a table;
  // an empty line is then traced.
  const char* message = lua_tostring(L, -1);
  std::wstring wide = Utf8ToWide(message ? message : "");
  DebugTrace(L"%s\r\n", wide.c_str());
  lua_pop(L, 1);
}

}  // namespace

ScriptFunctionRef::ScriptFunctionRef(lua_State* L) : L_(L), ref_(luaL_ref(L, LUA_REGISTRYINDEX)) {}

ScriptFunctionRef::~ScriptFunctionRef() { luaL_unref(L_, LUA_REGISTRYINDEX, ref_); }

int32_t ScriptFunctionRef::CallWithPathAndCode(const std::wstring& path, uint32_t code) const {
  int top = lua_gettop(L_);
  lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
  PushText(L_, path);
  lua_pushnumber(L_, static_cast<lua_Number>(code));
  if (KetraScriptEngine::Instance().ProtectedCall(2, 1) != LUA_OK) {
    TraceAndPopError(L_);
    lua_settop(L_, top);
    return 2;
  }
  int32_t decision = ArgInt32(L_, -1);
  lua_settop(L_, top);
  return decision;
}

void ScriptFunctionRef::CallWithPath(const std::wstring& path) const {
  int top = lua_gettop(L_);
  lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
  PushText(L_, path);
  if (KetraScriptEngine::Instance().ProtectedCall(1, 1) != LUA_OK) TraceAndPopError(L_);
  lua_settop(L_, top);
}

}  // namespace ketra
