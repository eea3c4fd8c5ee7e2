// Lua_Logout: a script's line in the day's log file (and a trace line).
#include "base/lumo_log.h"
#include "base/text.h"
#include "base/trace.h"
#include "engine/script_ops.h"

namespace ketra {
namespace {

int Lua_Logout(lua_State* L) {
  size_t len = 0;
  const char* s = (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) ? lua_tolstring(L, 1, &len) : "";
  std::wstring message = Utf8ToWide(std::string_view(s, len));
  DebugTrace(L"%s", message.c_str());
  CLumoBaseLog& log = CLumoBaseLog::Instance();
  if (log.HasLogger()) log.LogInfo(__FILE__, "Lua_Logout", __LINE__, WideToAnsi(message));
  return 0;
}

}  // namespace

const luaL_Reg kLogOps[] = {
    {"Lua_Logout", &Lua_Logout},
    {nullptr, nullptr},
};

}  // namespace ketra
