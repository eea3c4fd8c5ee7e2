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

// The body of every type library's open function: creates the metatable
// under `meta_name`, its __index the metatable itself, adds `methods` (an
// "__index" among them replaces that self-reference), and leaves the library
// table holding `functions` (the constructor) on the stack. Returns 1.
int OpenTypeLibrary(lua_State* L, const char* meta_name, const luaL_Reg* methods, const luaL_Reg* functions);

// True when the value at index is a userdata whose metatable is, by raw
// equality, the one registered under `meta_name`.
bool HasMetaTable(lua_State* L, int index, const char* meta_name);

}  // namespace ketra
