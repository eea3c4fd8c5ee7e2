/*
 * Turns Lua stack values into wide text and integers, and wide text back into UTF-8 Lua strings.
 * ArgPath runs ArgText and then ExpandEnv; ArgInteger applies ScriptNumberToInteger. Unusable
 * input gives empty text or 0, which callers cannot tell from a real empty or zero value.
 */
#include "engine/script_args.h"

#include <windows.h>
#include <shlwapi.h>

#include <cmath>

#include <vector>

#include "base/text.h"

namespace ketra {

std::wstring ArgText(lua_State* L, int idx) {
  // Checked first because lua_type may not be given a negative index below the stack's bottom.
  if (idx > lua_gettop(L) || (idx < 0 && -idx > lua_gettop(L))) return std::wstring();
  int type = lua_type(L, idx);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::wstring();
  size_t len = 0;
  // This turns a number into a string in its own stack slot.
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

bool ScriptNumberToInteger(lua_Number n, long long& out) {
  if (!std::isfinite(n)) return false;
  // Rounds in the default mode, to nearest with ties to even.
  n = std::nearbyint(n);
  // The bound is 2^63: itself too large, though -2^63 fits.
  if (n >= 9.2233720368547758e18 || n < -9.2233720368547758e18) return false;
  out = static_cast<long long>(n);
  return true;
}

long long ArgInteger(lua_State* L, int idx) {
  int is_number = 0;
  lua_Number n = lua_tonumberx(L, idx, &is_number);
  long long value = 0;
  if (!is_number || !ScriptNumberToInteger(n, value)) return 0;
  return value;
}

std::wstring FolderOf(const std::wstring& path) {
  std::wstring copy = path;
  // Keeps &copy[0] a terminated buffer, also for an empty path.
  copy.push_back(L'\0');
  PathRemoveFileSpecW(&copy[0]);
  return std::wstring(copy.c_str());
}

}  // namespace ketra
