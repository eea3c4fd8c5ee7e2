#include "engine/script_ops.h"

#include "engine/dll_calls.h"
#include "engine/value_types.h"

namespace ketra {
namespace {

// Every area, each whole. The order has no effect on what scripts see: no
// script runs before the engine's construction ends, and no name is in two
// areas. The areas come in the order their first operation has in the
// documented list; within an area, its operations keep that list's order.
const luaL_Reg* const kOperationAreas[] = {kPayloadOps, kRegistryOps, kFileOps,
                                           kProcessOps, kSystemOps,   kLogOps};

}  // namespace

void RegisterScriptOps(lua_State* L) {
  lua_pushglobaltable(L);
  for (const luaL_Reg* area : kOperationAreas) luaL_setfuncs(L, area, 0);
  lua_pop(L, 1);
}

void OpenTypeLibraries(lua_State* L) {
  // Each library becomes a global and an entry of package.loaded.
  luaL_requiref(L, "AString", &OpenAString, 1);
  lua_pop(L, 1);
  luaL_requiref(L, "WString", &OpenWString, 1);
  lua_pop(L, 1);
  luaL_requiref(L, "RawBuffer", &OpenRawBuffer, 1);
  lua_pop(L, 1);
  luaL_requiref(L, "DllManager", &OpenDllManager, 1);
  lua_pop(L, 1);
  CreateGLibTab(L);
}

}  // namespace ketra
