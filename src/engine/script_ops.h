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
// the fixed order of its operation list. CollectScriptOps calls every area.
void AddLogOps(std::vector<ScriptOp>& ops);       // ops_log.cpp
void AddPayloadOps(std::vector<ScriptOp>& ops);   // ops_payload.cpp: extraction, resources
void AddFileOps(std::vector<ScriptOp>& ops);      // ops_file.cpp: files and directories
void AddSystemOps(std::vector<ScriptOp>& ops);    // ops_system.cpp: system facts, environment
void AddRegistryOps(std::vector<ScriptOp>& ops);  // ops_registry.cpp: registry, shortcuts, COM
void AddProcessOps(std::vector<ScriptOp>& ops);   // ops_process.cpp: processes, services

// All areas together.
std::vector<ScriptOp> CollectScriptOps();

// Opens the value-type libraries and the DLL table in their fixed order.
void OpenTypeLibraries(lua_State* L);

}  // namespace ketra
