#include "engine/script_args.h"

#include <windows.h>

#include <vector>

#include "base/text.h"

namespace ketra {

std::wstring ArgText(lua_State* L, int idx) {
  if (idx > lua_gettop(L) || (idx < 0 && -idx > lua_gettop(L))) return std::wstring();
  int type = lua_type(L, idx);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::wstring();
  size_t len = 0;
  const char* s = lua_tolstring(L, idx, &len);
  return s ? Utf8ToWide(std::string_view(s, len)) : std::wstring();
}

std::wstring ExpandEnv(const std::wstring& text) {
  std::vector<wchar_t> buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (needed == 0) return std::wstring();
    // The environment may grow between two calls (another thread): ask again.
    if (needed > buffer.size()) {
      buffer.assign(needed, L'\0');
      continue;
    }
    return std::wstring(buffer.data());
  }
}

std::wstring ArgPath(lua_State* L, int idx) { return ExpandEnv(ArgText(L, idx)); }

void PushText(lua_State* L, const std::wstring& text) {
  std::string utf8 = WideToUtf8(text);
  lua_pushlstring(L, utf8.data(), utf8.size());
}

}  // namespace ketra
