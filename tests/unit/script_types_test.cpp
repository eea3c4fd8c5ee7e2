// Runs the Lua test scripts for the value types and DLL calls through the real
// engine. A script records each failed expectation in the global `failures`;
// an error that escapes the script is recorded there too.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "engine/script_engine.h"

using ketra::KetraScriptEngine;

namespace {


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

  std::string prelude = ReadAll(ScriptPath("prelude.lua"));
  ASSERT_FALSE(prelude.empty()) << "cannot read prelude.lua";
  ASSERT_EQ(luaL_loadbuffer(L, prelude.data(), prelude.size(), "@prelude.lua"), 0);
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

// The same script is the heart of the win32 stage, where the conventions differ.
TEST(ScriptTypesTest, CallConventions) {
  KetraScriptEngine::Instance().SetGlobalNumber("pid", GetCurrentProcessId());
  RunLuaTest("call_conventions.lua");
}

}  // namespace
