#include "engine/script_ops.h"

namespace ketra {

std::vector<ScriptOp> CollectScriptOps() {
  std::vector<ScriptOp> ops;
  AddLogOps(ops);
  AddFileOps(ops);
  AddSystemOps(ops);
  return ops;
}

void OpenTypeLibraries(lua_State*) {}

}  // namespace ketra
