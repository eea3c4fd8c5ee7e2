#pragma once
// Registration of the host operations ("Lua_" globals) and type libraries.
#include "engine/lua.hpp"

namespace ketra {

// Each area of operations exports its "Lua_" functions as one table ending in
// {nullptr, nullptr}, the way each of Lua's own C libraries has one luaL_Reg.
extern const luaL_Reg kPayloadOps[];   // ops_payload.cpp: extraction, resources
extern const luaL_Reg kRegistryOps[];  // ops_registry.cpp: registry, shortcuts, COM
extern const luaL_Reg kFileOps[];      // ops_file.cpp: files and directories
extern const luaL_Reg kProcessOps[];   // ops_process.cpp: processes, services
extern const luaL_Reg kSystemOps[];    // ops_system.cpp: system facts, environment
extern const luaL_Reg kLogOps[];       // ops_log.cpp: the script's log line

// The trace of an operation (%s: its name) whose path (%s) is not there.
constexpr wchar_t kTraceNotExists[] = L"Fun:%s, Description:%s it's not exists!\r\n";

// Sets every area's operations as globals.
void RegisterScriptOps(lua_State* L);

// Opens the value-type libraries and the DLL table in their fixed order.
void OpenTypeLibraries(lua_State* L);

}  // namespace ketra
