// Runs the Lua test scripts for the value types and DLL calls through the real
// engine. A script records each failed expectation in the global `failures`;
// an error that escapes the script is recorded there too.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "engine/script_engine.h"

using ketra::KetraScriptEngine;

namespace {

// Helpers every test script can use.
const char kPrelude[] = R"lua(
failures, checks = {}, 0
ptrsize = ...
local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end
function eq(label, actual, expected)
  checks = checks + 1
  if actual ~= expected then
    failures[#failures + 1] = label .. ": got " .. show(actual) .. ", expected " .. show(expected)
  end
end
-- Expects f(...) to raise an error whose text contains `text`.
function raises(label, text, f, ...)
  checks = checks + 1
  local ok, err = pcall(f, ...)
  if ok then
    failures[#failures + 1] = label .. ": no error"
  elseif not tostring(err):find(text, 1, true) then
    failures[#failures + 1] = label .. ": error " .. show(tostring(err)) .. " does not mention " .. show(text)
  end
end
-- What kind of value-type object v is.
function kind(v)
  local mt = getmetatable(v)
  local reg = debug.getregistry()
  for _, name in ipairs({"AString", "WString", "RawBuffer", "DllManager"}) do
    if mt ~= nil and rawequal(mt, reg[name .. "MetaTable"]) then return name end
  end
  return type(v)
end
RB = debug.getregistry().RawBufferMetaTable
-- Size of any full userdata's block: the accessors accept offsets up to it.
function block_size(v)
  if type(v) ~= "userdata" then return nil end
  local n = 0
  while pcall(RB.OffsetGetAsPointer, v, n + 1) do n = n + 1 end
  return n
end
)lua";

std::wstring ScriptPath(const char* name) {
  // The sources are reached through the Z: drive, which maps the host's root.
  std::string path = std::string("Z:") + KETRA_TEST_LUA_DIR + "/" + name;
  std::wstring wide(path.begin(), path.end());
  for (auto& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

std::string ReadAll(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string data;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(f, buffer, sizeof(buffer), &n, nullptr) && n > 0) data.append(buffer, n);
  CloseHandle(f);
  return data;
}

void RunLuaTest(const char* name) {
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  lua_State* L = engine.State();
  std::string source = ReadAll(ScriptPath(name));
  ASSERT_FALSE(source.empty()) << "cannot read " << name;

  ASSERT_EQ(luaL_loadbuffer(L, kPrelude, sizeof(kPrelude) - 1, "=prelude"), 0);
  lua_pushinteger(L, sizeof(void*));
  ASSERT_EQ(engine.ProtectedCall(1, 0), 0);

  lua_pushcfunction(L, [](lua_State* L) -> int {
    // Runs the script under pcall so that an escaping error is a failure, not
    // the fatal error box.
    lua_getglobal(L, "pcall");
    lua_insert(L, 1);
    lua_call(L, 1, 2);
    if (!lua_toboolean(L, 1)) {
      lua_getglobal(L, "failures");
      lua_pushfstring(L, "script error: %s", lua_tostring(L, 2));
      lua_rawseti(L, -2, static_cast<int>(lua_rawlen(L, -2)) + 1);
    }
    return 0;
  });
  std::string chunk = std::string("@") + name;
  ASSERT_EQ(luaL_loadbuffer(L, source.data(), source.size(), chunk.c_str()), 0) << lua_tostring(L, -1);
  ASSERT_EQ(engine.ProtectedCall(1, 0), 0);

  lua_getglobal(L, "failures");
  size_t count = lua_rawlen(L, -1);
  for (size_t i = 1; i <= count; ++i) {
    lua_rawgeti(L, -1, static_cast<int>(i));
    ADD_FAILURE() << name << ": " << lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  EXPECT_GT(engine.GetGlobalInt("checks"), 20) << name << " ran too few checks";
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(ScriptTypesTest, ValueTypes) { RunLuaTest("value_types.lua"); }

TEST(ScriptTypesTest, DllCalls) {
  KetraScriptEngine::Instance().SetGlobalNumber("pid", GetCurrentProcessId());
  RunLuaTest("dll_calls.lua");
}

}  // namespace
