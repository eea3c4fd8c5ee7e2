#pragma once
// Reading operation arguments the way every "Lua_" operation reads them:
// text by position (numbers become their text, anything else no text),
// optional environment expansion, integers rounded to the nearest, flags as
// Lua truth.
#include <windows.h>
#include <shlwapi.h>

#include <cmath>
#include <string>

#include "base/text.h"
#include "engine/lua.hpp"

namespace ketra {
namespace op_args {

// UTF-16 text of argument idx; empty when the argument is no string or number.
inline std::wstring Text(lua_State* L, int idx) {
  if (idx == 0 || (idx < 0 && -idx > lua_gettop(L))) return std::wstring();
  int t = lua_type(L, idx);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return std::wstring();
  size_t len = 0;
  const char* s = lua_tolstring(L, idx, &len);
  return s ? Utf8ToWide(std::string_view(s, len)) : std::wstring();
}

// Environment variables expanded. A result longer than MAX_PATH - 1 units is
// expanded in full rather than cut at an arbitrary point.
inline std::wstring Expand(const std::wstring& text) {
  if (text.empty()) return text;
  wchar_t buffer[MAX_PATH] = {};
  DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer, MAX_PATH);
  if (needed == 0) return std::wstring();
  if (needed <= MAX_PATH) return std::wstring(buffer);
  std::wstring big(needed, L'\0');
  DWORD got = ExpandEnvironmentStringsW(text.c_str(), &big[0], needed);
  if (got == 0 || got > needed) return std::wstring();
  big.resize(got - 1);
  return big;
}

inline std::wstring ExpandedText(lua_State* L, int idx) { return Expand(Text(L, idx)); }

// Nearest integer, ties to even (the FPU's default rounding, which the 32-bit
// build's lua_tointegerx uses), on every architecture; no number gives 0.
inline long long Integer(lua_State* L, int idx) {
  int isnum = 0;
  lua_Number n = lua_tonumberx(L, idx, &isnum);
  if (!isnum || !std::isfinite(n)) return 0;
  n = std::nearbyint(n);
  if (n >= 9.2233720368547758e18 || n < -9.2233720368547758e18) return 0;
  return static_cast<long long>(n);
}

inline bool Flag(lua_State* L, int idx) { return lua_toboolean(L, idx) != 0; }

inline void PushText(lua_State* L, const std::wstring& text) {
  std::string utf8 = WideToUtf8(text);
  lua_pushlstring(L, utf8.data(), utf8.size());
}

// The path with its last part removed (PathRemoveFileSpecW).
inline std::wstring FolderOf(const std::wstring& path) {
  std::wstring copy = path;
  copy.push_back(L'\0');
  PathRemoveFileSpecW(&copy[0]);
  return std::wstring(copy.c_str());
}

}  // namespace op_args
}  // namespace ketra
