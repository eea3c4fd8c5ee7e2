#pragma once
// Calling DLL exports from scripts: the DllManager library, the lazily loading
// GLibTab table and the export callables that module:Get builds.
#include "engine/lua.hpp"

namespace ketra {

constexpr const char kDllManagerMetaTable[] = "DllManagerMetaTable";
constexpr const char kGlobalLibTableMetaTable[] = "GlobalLibTableMetaTable";

// Library open function (for luaL_requiref): returns the table holding Load.
int OpenDllManager(lua_State* L);

// Creates the global GLibTab: an empty table that loads a module the first time
// a field of that name is read.
void CreateGLibTab(lua_State* L);

}  // namespace ketra
