#pragma once
// Value types for scripts: AString (ANSI text), WString (UTF-16 text) and
// RawBuffer (zero-filled bytes). Each object is a full userdata whose payload
// is exactly its block, so a DLL call can be handed the block's address.
#include <cstdint>
#include <string>

#include "engine/lua.hpp"

namespace ketra {

constexpr const char kAStringMetaTable[] = "AStringMetaTable";
constexpr const char kWStringMetaTable[] = "WStringMetaTable";
constexpr const char kRawBufferMetaTable[] = "RawBufferMetaTable";

// Library open functions (for luaL_requiref): each returns the library table
// and registers its metatable.
int OpenAString(lua_State* L);
int OpenWString(lua_State* L);
int OpenRawBuffer(lua_State* L);

// The rounding of lua_tointeger as scripts see it: nearest integer, ties to
// even. Out of range (or NaN) gives the most negative value, as the x86
// conversion instructions do.
int32_t RoundToInt32(double value);
int64_t RoundToInt64(double value);

// A number, or a string that converts to one, rounded through 32 or 64 bits;
// anything else counts as 0.
int32_t ArgToInt32(lua_State* L, int index);
int64_t ArgToInt64(lua_State* L, int index);

// True when the value at index is a userdata whose metatable is, by raw
// equality, the one registered under `meta_name`.
bool HasMetaTable(lua_State* L, int index, const char* meta_name);

}  // namespace ketra
