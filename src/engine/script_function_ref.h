#pragma once
// A script function held in the registry and called back by host code. The
// reference is released when the object goes away, also while a script error
// unwinds through the operation that made it.
#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/lua.hpp"

namespace ketra {

class ScriptFunctionRef {
 public:
  // Takes the value on top of the stack (which must be a function) and pops it.
  explicit ScriptFunctionRef(lua_State* L);
  ScriptFunctionRef(const ScriptFunctionRef&) = delete;
  ScriptFunctionRef& operator=(const ScriptFunctionRef&) = delete;
  ~ScriptFunctionRef();

  // f(path, code) -> decision; a result that is no number counts as 0. When Lua
  // could not run the error handler, the error is traced and 2 is returned.
  int32_t CallWithPathAndCode(const std::wstring& path, uint32_t code) const;
  // f(path); the result is dropped.
  void CallWithPath(const std::wstring& path) const;

 private:
  lua_State* L_;
  int ref_;
};

}  // namespace ketra
