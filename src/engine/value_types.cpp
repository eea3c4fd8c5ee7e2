#include "engine/value_types.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "engine/script_args.h"

namespace ketra {
namespace {

// Offsets and indexes outside a block are refused with a script error naming
// the operation rather than reading or writing memory the object does not own.
// The error unwinds as an exception and never comes back, but the function is
// deliberately not declared noreturn: GCC may then end a caller with the call,
// leaving a return address outside that caller, and the x64 unwinder loops
// when it looks up such a frame.
int RaiseError(lua_State* L, const char* format, ...) {
  char message[256];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  return luaL_error(L, "%s", message);
}

bool IsAbsent(lua_State* L, int index) { return index < 1 || lua_isnone(L, index); }

// The UTF-8 text of a string or number (up to its first zero byte), as UTF-16.
// The value is copied before conversion so that a number slot stays a number.
std::wstring LuaTextToWide(lua_State* L, int index) {
  lua_pushvalue(L, index);
  size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  std::wstring out = s ? Utf8ToWide(std::string_view(s, strnlen(s, len))) : std::wstring();
  lua_pop(L, 1);
  return out;
}

// Text of an AString block: bytes before the first zero, never past the block
// (a DLL may have overwritten the terminator).
std::string ATextOf(lua_State* L, int index) {
  const char* data = static_cast<const char*>(lua_touserdata(L, index));
  size_t size = lua_rawlen(L, index);
  return data ? std::string(data, strnlen(data, size)) : std::string();
}

std::wstring WTextOf(lua_State* L, int index) {
  const wchar_t* data = static_cast<const wchar_t*>(lua_touserdata(L, index));
  size_t units = lua_rawlen(L, index) / sizeof(wchar_t);
  size_t n = 0;
  while (data && n < units && data[n] != 0) ++n;
  return data ? std::wstring(data, n) : std::wstring();
}

// The argument text of a value for a WString: strings and numbers converted
// from UTF-8, AString/WString objects by their text, anything else empty.
std::wstring ArgTextW(lua_State* L, int index) {
  if (IsAbsent(L, index)) return {};
  switch (lua_type(L, index)) {
    case LUA_TSTRING:
    case LUA_TNUMBER:
      return LuaTextToWide(L, index);
    case LUA_TUSERDATA:
      if (HasMetaTable(L, index, kAStringMetaTable)) return AnsiToWide(ATextOf(L, index));
      if (HasMetaTable(L, index, kWStringMetaTable)) return WTextOf(L, index);
      return {};
    default:
      return {};
  }
}

// The same for an AString, in the thread's ANSI code page.
std::string ArgTextA(lua_State* L, int index) {
  if (IsAbsent(L, index)) return {};
  switch (lua_type(L, index)) {
    case LUA_TSTRING:
    case LUA_TNUMBER:
      return WideToAnsi(LuaTextToWide(L, index));
    case LUA_TUSERDATA:
      if (HasMetaTable(L, index, kAStringMetaTable)) return ATextOf(L, index);
      if (HasMetaTable(L, index, kWStringMetaTable)) return WideToAnsi(WTextOf(L, index));
      return {};
    default:
      return {};
  }
}

// Both text types share their algorithms; only the unit and the conversions differ.
struct ATraits {
  using Unit = char;
  using Text = std::string;
  static constexpr const char* kName = "AString";
  static constexpr const char* kMeta = kAStringMetaTable;
  static Text ArgText(lua_State* L, int index) { return ArgTextA(L, index); }
  static Text TextOf(lua_State* L, int index) { return ATextOf(L, index); }
  static std::string ToUtf8(const Text& text) { return WideToUtf8(AnsiToWide(text)); }
  static bool Equal(const Text& a, const Text& b) { return lstrcmpA(a.c_str(), b.c_str()) == 0; }
};

struct WTraits {
  using Unit = wchar_t;
  using Text = std::wstring;
  static constexpr const char* kName = "WString";
  static constexpr const char* kMeta = kWStringMetaTable;
  static Text ArgText(lua_State* L, int index) { return ArgTextW(L, index); }
  static Text TextOf(lua_State* L, int index) { return WTextOf(L, index); }
  static std::string ToUtf8(const Text& text) { return WideToUtf8(text); }
  static bool Equal(const Text& a, const Text& b) { return lstrcmpW(a.c_str(), b.c_str()) == 0; }
};

// A new object of `units` units holding `text` and its terminator; the rest of
// the block is zero.
template <typename T>
void PushTextObject(lua_State* L, uint64_t units, const typename T::Text& text) {
  using Unit = typename T::Unit;
  if (units > std::numeric_limits<size_t>::max() / sizeof(Unit)) luaL_error(L, "not enough memory");
  size_t bytes = static_cast<size_t>(units) * sizeof(Unit);
  void* block = lua_newuserdata(L, bytes);
  memset(block, 0, bytes);
  if (!text.empty()) memcpy(block, text.c_str(), (text.size() + 1) * sizeof(Unit));
  luaL_setmetatable(L, T::kMeta);
}

template <typename T>
int TextNew(lua_State* L) {
  int nargs = lua_gettop(L);
  int64_t size = ArgInteger(L, 1);
  if (nargs <= 1 && size < 1) {
    lua_pushnil(L);
    return 1;
  }
  typename T::Text text = T::ArgText(L, 2);
  uint64_t units = size < 1 ? 0 : static_cast<uint64_t>(size);
  if (units < text.size() + 1) units = text.size() + 1;
  PushTextObject<T>(L, units, text);
  return 1;
}

template <typename T>
int TextIndex(lua_State* L) {
  int64_t i = ArgInteger(L, 2);
  if (i < 0) {
    lua_pushnil(L);
    return 1;
  }
  using Unit = typename T::Unit;
  size_t units = lua_rawlen(L, 1) / sizeof(Unit);
  if (static_cast<uint64_t>(i) >= units)
    return RaiseError(L, "%s index %lld is outside its block of %llu units", T::kName, static_cast<long long>(i),
               static_cast<unsigned long long>(units));
  Unit unit = static_cast<const Unit*>(lua_touserdata(L, 1))[i];
  std::string out = unit == 0 ? std::string() : T::ToUtf8(typename T::Text(1, unit));
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

template <typename T>
int TextNewIndex(lua_State* L) {
  int64_t i = ArgInteger(L, 2);
  int vt = lua_type(L, 3);
  if (vt != LUA_TSTRING && vt != LUA_TNUMBER) return 0;
  typename T::Text value = T::ArgText(L, 3);
  typename T::Text text = T::TextOf(L, 1);
  // Index 0 is never written, nor the terminator or anything after it.
  if (i >= 1 && static_cast<uint64_t>(i) < text.size() && !value.empty())
    static_cast<typename T::Unit*>(lua_touserdata(L, 1))[i] = value[0];
  return 0;
}

template <typename T>
int TextLen(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(T::TextOf(L, 1).size()));
  return 1;
}

template <typename T>
int TextToString(lua_State* L) {
  std::string out = T::ToUtf8(T::TextOf(L, 1));
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

template <typename T>
int TextConcat(lua_State* L) {
  typename T::Text joined = T::ArgText(L, 1) + T::ArgText(L, 2);
  PushTextObject<T>(L, joined.size() + 1, joined);
  return 1;
}

template <typename T>
int TextEq(lua_State* L) {
  lua_pushboolean(L, T::Equal(T::ArgText(L, 1), T::ArgText(L, 2)));
  return 1;
}

template <typename T>
int OpenText(lua_State* L) {
  static const luaL_Reg kMeta[] = {
      {"__index", &TextIndex<T>},        {"__newindex", &TextNewIndex<T>}, {"__len", &TextLen<T>},
      {"__tostring", &TextToString<T>}, {"__concat", &TextConcat<T>},     {"__eq", &TextEq<T>},
      {nullptr, nullptr}};
  static const luaL_Reg kLib[] = {{"New", &TextNew<T>}, {nullptr, nullptr}};
  return OpenTypeLibrary(L, T::kMeta, kMeta, kLib);
}

// --- RawBuffer -------------------------------------------------------------

int RawBufferNew(lua_State* L) {
  // lua_tounsigned: rounded to 64 bits, then modulo 2^32.
  uint32_t size = static_cast<uint32_t>(static_cast<uint64_t>(ArgInteger(L, 1)));
  if (size == 0) {
    lua_pushnil(L);
    return 1;
  }
  void* block = lua_newuserdata(L, size);
  memset(block, 0, size);
  luaL_setmetatable(L, kRawBufferMetaTable);
  return 1;
}

// The accessors take their operands from the end of the argument list. The
// receiver is any full userdata (its block, bounds known) or a light userdata
// (memory a DLL handed out; the script vouches for it).
struct Receiver {
  unsigned char* base = nullptr;
  bool bounded = false;
  size_t size = 0;
};

Receiver GetReceiver(lua_State* L, int index, const char* op) {
  Receiver r;
  int type = IsAbsent(L, index) ? LUA_TNONE : lua_type(L, index);
  if (type == LUA_TUSERDATA) {
    r.base = static_cast<unsigned char*>(lua_touserdata(L, index));
    r.bounded = true;
    r.size = lua_rawlen(L, index);
  } else if (type == LUA_TLIGHTUSERDATA) {
    r.base = static_cast<unsigned char*>(lua_touserdata(L, index));
    if (!r.base) RaiseError(L, "%s: the receiver is a null pointer", op);
  } else {
    RaiseError(L, "%s: the receiver is not a buffer", op);
  }
  return r;
}

// Address of `width` bytes at the offset argument, checked against the block.
unsigned char* AddressAt(lua_State* L, const Receiver& r, int offset_index, size_t width, const char* op) {
  int32_t offset = IsAbsent(L, offset_index) ? 0 : ArgInt32(L, offset_index);
  if (r.bounded && (offset < 0 || static_cast<uint64_t>(offset) + width > r.size))
    RaiseError(L, "%s: %u bytes at offset %d are outside the block of %u bytes", op, static_cast<unsigned>(width),
               static_cast<int>(offset), static_cast<unsigned>(r.size));
  return r.base + offset;
}

template <typename V>
V Load(const unsigned char* p) {
  V v;
  memcpy(&v, p, sizeof(V));
  return v;
}

template <typename V>
void Store(unsigned char* p, V v) {
  memcpy(p, &v, sizeof(V));
}

// Getters: buffer, offset (the last two arguments).
template <typename V>
int GetNumber(lua_State* L, const char* op) {
  int top = lua_gettop(L);
  Receiver r = GetReceiver(L, top - 1, op);
  lua_pushnumber(L, static_cast<lua_Number>(Load<V>(AddressAt(L, r, top, sizeof(V), op))));
  return 1;
}

int OffsetGetAsInt32(lua_State* L) { return GetNumber<int32_t>(L, "OffsetGetAsInt32"); }
int OffsetGetAsUInt32(lua_State* L) { return GetNumber<uint32_t>(L, "OffsetGetAsUInt32"); }
int OffsetGetAsInt16(lua_State* L) { return GetNumber<int16_t>(L, "OffsetGetAsInt16"); }
int OffsetGetAsUInt16(lua_State* L) { return GetNumber<uint16_t>(L, "OffsetGetAsUInt16"); }
int OffsetGetAsInt8(lua_State* L) { return GetNumber<int8_t>(L, "OffsetGetAsInt8"); }
int OffsetGetAsUInt8(lua_State* L) { return GetNumber<uint8_t>(L, "OffsetGetAsUInt8"); }

int OffsetGetAsBoolean(lua_State* L) {
  const char* op = "OffsetGetAsBoolean";
  int top = lua_gettop(L);
  Receiver r = GetReceiver(L, top - 1, op);
  lua_pushboolean(L, Load<uint32_t>(AddressAt(L, r, top, 4, op)) != 0);
  return 1;
}

int OffsetGetAsPointer(lua_State* L) {
  const char* op = "OffsetGetAsPointer";
  int top = lua_gettop(L);
  Receiver r = GetReceiver(L, top - 1, op);
  lua_pushlightuserdata(L, AddressAt(L, r, top, 0, op));
  return 1;
}

// Units of a zero-terminated text at p; within a block the terminator must lie
// inside it.
template <typename Unit>
size_t TerminatedLength(lua_State* L, const Receiver& r, const unsigned char* p, const char* op) {
  size_t limit = r.bounded ? (r.size - static_cast<size_t>(p - r.base)) / sizeof(Unit)
                           : std::numeric_limits<size_t>::max();
  size_t n = 0;
  while (n < limit && Load<Unit>(p + n * sizeof(Unit)) != 0) ++n;
  if (n == limit) RaiseError(L, "%s: the text at offset %d is not terminated within the block", op,
                             static_cast<int>(p - r.base));
  return n;
}

int OffsetGetAsWString(lua_State* L) {
  const char* op = "OffsetGetAsWString";
  int top = lua_gettop(L);
  Receiver r = GetReceiver(L, top - 1, op);
  const unsigned char* p = AddressAt(L, r, top, 0, op);
  size_t n = TerminatedLength<wchar_t>(L, r, p, op);
  std::wstring text(n, L'\0');
  if (n) memcpy(&text[0], p, n * sizeof(wchar_t));
  return PushText(L, text);
}

int OffsetGetAsAString(lua_State* L) {
  const char* op = "OffsetGetAsAString";
  int top = lua_gettop(L);
  Receiver r = GetReceiver(L, top - 1, op);
  const unsigned char* p = AddressAt(L, r, top, 0, op);
  size_t n = TerminatedLength<char>(L, r, p, op);
  return PushText(L, AnsiToWide(std::string_view(reinterpret_cast<const char*>(p), n)));
}

// Setters: buffer, offset, value (the last three arguments).
template <typename V, bool Unsigned>
int SetNumber(lua_State* L, const char* op) {
  int top = lua_gettop(L);
  Receiver r = GetReceiver(L, top - 2, op);
  unsigned char* p = AddressAt(L, r, top - 1, sizeof(V), op);
  // Signed setters round through 32 bits, unsigned ones through 64, so that
  // 4294967295 fits a UInt32 while 3000000000 saturates an Int32.
  int64_t value = Unsigned ? ArgInteger(L, top) : ArgInt32(L, top);
  Store<V>(p, static_cast<V>(static_cast<uint64_t>(value)));
  return 0;
}

int OffsetSetAsInt32(lua_State* L) { return SetNumber<uint32_t, false>(L, "OffsetSetAsInt32"); }
int OffsetSetAsUInt32(lua_State* L) { return SetNumber<uint32_t, true>(L, "OffsetSetAsUInt32"); }
int OffsetSetAsInt16(lua_State* L) { return SetNumber<uint16_t, false>(L, "OffsetSetAsInt16"); }
int OffsetSetAsUInt16(lua_State* L) { return SetNumber<uint16_t, true>(L, "OffsetSetAsUInt16"); }
int OffsetSetAsInt8(lua_State* L) { return SetNumber<uint8_t, false>(L, "OffsetSetAsInt8"); }
int OffsetSetAsUInt8(lua_State* L) { return SetNumber<uint8_t, true>(L, "OffsetSetAsUInt8"); }

int OffsetSetAsBoolean(lua_State* L) {
  const char* op = "OffsetSetAsBoolean";
  int top = lua_gettop(L);
  Receiver r = GetReceiver(L, top - 2, op);
  Store<uint32_t>(AddressAt(L, r, top - 1, 4, op), lua_toboolean(L, top) ? 1 : 0);
  return 0;
}

int OffsetSetAsPointer(lua_State* L) {
  const char* op = "OffsetSetAsPointer";
  int top = lua_gettop(L);
  Receiver r = GetReceiver(L, top - 2, op);
  unsigned char* p = AddressAt(L, r, top - 1, sizeof(void*), op);
  int type = IsAbsent(L, top) ? LUA_TNONE : lua_type(L, top);
  void* value = (type == LUA_TUSERDATA || type == LUA_TLIGHTUSERDATA) ? lua_touserdata(L, top) : nullptr;
  Store<void*>(p, value);
  return 0;
}

// Copies the whole block of an object value. A Lua string value has no block;
// its text is written in the setter's form (UTF-16 or ANSI) with a terminator.
int SetBlock(lua_State* L, const char* op, bool wide) {
  int top = lua_gettop(L);
  Receiver r = GetReceiver(L, top - 2, op);
  int type = IsAbsent(L, top) ? LUA_TNONE : lua_type(L, top);
  const void* src = nullptr;
  size_t n = 0;
  if (type == LUA_TUSERDATA) {
    src = lua_touserdata(L, top);
    n = lua_rawlen(L, top);
  } else if (type == LUA_TSTRING) {
    // The converted text lives on the Lua stack, so an error below leaks nothing.
    if (wide) {
      std::wstring text = LuaTextToWide(L, top);
      lua_pushlstring(L, reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
    } else {
      std::string text = WideToAnsi(LuaTextToWide(L, top));
      lua_pushlstring(L, text.c_str(), text.size() + 1);
    }
    src = lua_tolstring(L, -1, &n);
  }
  unsigned char* p = AddressAt(L, r, top - 1, n, op);
  if (n) memmove(p, src, n);
  return 0;
}

int OffsetSetAsWString(lua_State* L) { return SetBlock(L, "OffsetSetAsWString", true); }
int OffsetSetAsAString(lua_State* L) { return SetBlock(L, "OffsetSetAsAString", false); }

}  // namespace

int OpenTypeLibrary(lua_State* L, const char* meta_name, const luaL_Reg* methods, const luaL_Reg* functions) {
  luaL_newmetatable(L, meta_name);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  luaL_setfuncs(L, methods, 0);
  lua_pop(L, 1);
  lua_newtable(L);
  luaL_setfuncs(L, functions, 0);
  return 1;
}

bool HasMetaTable(lua_State* L, int index, const char* meta_name) {
  if (IsAbsent(L, index) || lua_type(L, index) != LUA_TUSERDATA) return false;
  index = lua_absindex(L, index);
  if (!lua_getmetatable(L, index)) return false;
  luaL_getmetatable(L, meta_name);
  bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

int OpenAString(lua_State* L) { return OpenText<ATraits>(L); }
int OpenWString(lua_State* L) { return OpenText<WTraits>(L); }

int OpenRawBuffer(lua_State* L) {
  static const luaL_Reg kMethods[] = {
      {"OffsetGetAsInt32", &OffsetGetAsInt32},   {"OffsetGetAsUInt32", &OffsetGetAsUInt32},
      {"OffsetGetAsInt16", &OffsetGetAsInt16},   {"OffsetGetAsUInt16", &OffsetGetAsUInt16},
      {"OffsetGetAsInt8", &OffsetGetAsInt8},     {"OffsetGetAsUInt8", &OffsetGetAsUInt8},
      {"OffsetGetAsBoolean", &OffsetGetAsBoolean}, {"OffsetGetAsPointer", &OffsetGetAsPointer},
      {"OffsetGetAsWString", &OffsetGetAsWString}, {"OffsetGetAsAString", &OffsetGetAsAString},
      {"OffsetSetAsInt32", &OffsetSetAsInt32},   {"OffsetSetAsUInt32", &OffsetSetAsUInt32},
      {"OffsetSetAsInt16", &OffsetSetAsInt16},   {"OffsetSetAsUInt16", &OffsetSetAsUInt16},
      {"OffsetSetAsInt8", &OffsetSetAsInt8},     {"OffsetSetAsUInt8", &OffsetSetAsUInt8},
      {"OffsetSetAsBoolean", &OffsetSetAsBoolean}, {"OffsetSetAsPointer", &OffsetSetAsPointer},
      {"OffsetSetAsWString", &OffsetSetAsWString}, {"OffsetSetAsAString", &OffsetSetAsAString},
      {nullptr, nullptr}};
  static const luaL_Reg kLib[] = {{"New", &RawBufferNew}, {nullptr, nullptr}};
  return OpenTypeLibrary(L, kRawBufferMetaTable, kMethods, kLib);
}

}  // namespace ketra
