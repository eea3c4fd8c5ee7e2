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

// The one rule by which a script number becomes an integer: the nearest
// integer, ties to even, the same on every architecture (lua_tointegerx
// truncates on x86_64). False, and `out` untouched, for a value that is not
// finite or lies outside the 64-bit range.
bool ScriptNumberToInteger(lua_Number n, long long& out);

// Value idx (an argument, or a callback's result) as an integer by that rule:
// a number or a text that reads as one; anything else, or out of range, is 0.
long long ArgInteger(lua_State* L, int idx);

// Lua truth of argument idx.
inline bool ArgFlag(lua_State* L, int idx) { return lua_toboolean(L, idx) != 0; }

// The path with its last part removed (PathRemoveFileSpecW).
std::wstring FolderOf(const std::wstring& path);

}  // namespace ketra
