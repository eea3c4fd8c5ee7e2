#pragma once
// Argument and result rules shared by the "Lua_" operations, the value types,
// DLL calls, callbacks and the global accessors: text arguments by position,
// environment expansion of paths, the one rule for numbers, UTF-8 results.
#include <cstdint>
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

// Lua truth of argument idx.
inline bool ArgFlag(lua_State* L, int idx) { return lua_toboolean(L, idx) != 0; }

// Results: a boolean, or a host text as a UTF-8 Lua string. Each returns the
// count of results pushed, so an operation can end with `return PushBool(...)`.
int PushBool(lua_State* L, bool value);
int PushText(lua_State* L, const std::wstring& text);

// The one rule by which a script number becomes an integer: the nearest
// integer, ties to even, the same on every architecture (lua_tointegerx
// truncates on x86_64). False, and `out` untouched, for a value that is not
// finite or lies outside the 64-bit range.
bool ScriptNumberToInteger(lua_Number n, long long& out);

// That rule through 32 or 64 signed bits. A number outside the range (or not
// finite) becomes its most negative value, 0x80000000 through 32 bits, as the
// x86 conversion instructions give it.
int32_t RoundToInt32(double value);
int64_t RoundToInt64(double value);

// Value idx (an argument, or a callback's result) as an integer by that rule:
// a number or a text that reads as one; anything else, or no value, is 0.
// A signed 32-bit target reads through 32 bits; an unsigned one (a DWORD, a
// style, a message) reads through 64 bits and keeps the low bits, so
// 4294967295 is 0xFFFFFFFF there.
int32_t ArgInt32(lua_State* L, int idx);
long long ArgInteger(lua_State* L, int idx);

}  // namespace ketra
