#pragma once
// Argument rules of Lua_ExitWindows, kept apart so that they can be checked
// without ending the session.
#include <windows.h>

#include "engine/lua.hpp"

namespace ketra {

struct ExitWindowsRequest {
  UINT flags;
  DWORD reason;
};

// Flags from argument 1 and reason from argument 2: a number, or a string
// that converts to one, rounded to the nearest integer; anything else 0.
ExitWindowsRequest ReadExitWindowsArguments(lua_State* L);

}  // namespace ketra
