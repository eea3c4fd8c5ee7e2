#include "engine/script_args.h"

#include <windows.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/text.h"

namespace ketra {
namespace {

// An index that names no value: 0, or beyond the stack in either direction.
bool IsNone(lua_State* L, int idx) { return idx == 0 || idx > lua_gettop(L) || (idx < 0 && -idx > lua_gettop(L)); }

}  // namespace

std::wstring ArgText(lua_State* L, int idx) {
  if (IsNone(L, idx)) return std::wstring();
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

int PushBool(lua_State* L, bool value) {
  lua_pushboolean(L, value ? 1 : 0);
  return 1;
}

int PushText(lua_State* L, const std::wstring& text) {
  std::string utf8 = WideToUtf8(text);
  lua_pushlstring(L, utf8.data(), utf8.size());
  return 1;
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

int32_t RoundToInt32(double value) {
  long long r = 0;
  if (!ScriptNumberToInteger(value, r) || r < std::numeric_limits<int32_t>::min() ||
      r > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

int64_t RoundToInt64(double value) {
  long long r = 0;
  if (!ScriptNumberToInteger(value, r)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int32_t ArgInt32(lua_State* L, int idx) {
  if (IsNone(L, idx)) return 0;
  int is_number = 0;
  lua_Number n = lua_tonumberx(L, idx, &is_number);
  return is_number ? RoundToInt32(n) : 0;
}

long long ArgInteger(lua_State* L, int idx) {
  if (IsNone(L, idx)) return 0;
  int is_number = 0;
  lua_Number n = lua_tonumberx(L, idx, &is_number);
  return is_number ? RoundToInt64(n) : 0;
}

}  // namespace ketra
