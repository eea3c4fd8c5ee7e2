#pragma once
// Registration of the host operations ("Lua_" globals) and type libraries.
#include <vector>

#include "engine/lua.hpp"

namespace ketra {

struct ScriptOp {
  const char* name;
  lua_CFunction fn;
};

// Each area of operations appends its entries; the engine registers them in
// the fixed order of its operation list.
void AddLogOps(std::vector<ScriptOp>& ops);

// All areas together.
std::vector<ScriptOp> CollectScriptOps();

// Opens the value-type libraries and the DLL table in their fixed order.
void OpenTypeLibraries(lua_State* L);

}  // namespace ketra
