#pragma once
// Argument and result rules shared by the "Lua_" operations: text arguments by
// position, environment expansion of paths, UTF-8 results.
#include <string>

#include "engine/lua.hpp"

namespace ketra {

// Argument idx as text: a string or a number (its text); anything else, or no
// argument at all, gives the empty string. UTF-8 in, UTF-16 out.
std::wstring ArgText(lua_State* L, int idx);

// ExpandEnvironmentStringsW over the whole text. A result that does not fit a
// classic 260-unit buffer is expanded in full rather than cut short, so a long
// path fails at the call that uses it instead of naming another file.
std::wstring ExpandEnv(const std::wstring& text);

// ArgText followed by ExpandEnv.
std::wstring ArgPath(lua_State* L, int idx);

void PushText(lua_State* L, const std::wstring& text);

}  // namespace ketra
