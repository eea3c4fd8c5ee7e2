#include "engine/script_ops.h"

#include "engine/dll_calls.h"
#include "engine/value_types.h"

namespace ketra {

std::vector<ScriptOp> CollectScriptOps() {
  std::vector<ScriptOp> ops;
  AddLogOps(ops);
  AddRegistryOps(ops);
  AddProcessOps(ops);
  AddPayloadOps(ops);
  AddFileOps(ops);
  AddSystemOps(ops);
  return ops;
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
