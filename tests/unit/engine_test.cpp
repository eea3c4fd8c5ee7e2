#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/script_engine.h"
#include "engine/script_ops.h"

using ketra::KetraScriptEngine;

namespace {

KetraScriptEngine& Engine() { return KetraScriptEngine::Instance(); }

bool RunScript(const std::string& source) { return Engine().DoBuffer(source.data(), source.size(), "test"); }

// The forty operations scripts are promised, as documented.
const char* const kDocumentedOperations[] = {
    "Lua_UnCompress7z",      "Lua_RegSvr32",          "Lua_RegistDll",          "Lua_RegQuery",
    "Lua_RegAdd",            "Lua_RegDel",            "Lua_CreateShortcut",     "Lua_CreateDirectory",
    "Lua_CopyFile",          "Lua_MoveFile",          "Lua_RenameFile",         "Lua_DeleteFile",
    "Lua_DeleteFileEx",      "Lua_Exec",              "Lua_ExplorerExec",       "Lua_TaskKill",
    "Lua_SCM",               "Lua_RegVarByCSIDL",     "Lua_ExtractResource",    "Lua_GetOSVersion",
    "Lua_Logout",            "Lua_MsgBox",            "Lua_DelFileRecursive",   "Lua_DelFileRecursiveEx",
    "Lua_DeleteFileAfterReboot", "Lua_IsWow64",       "Lua_GetProcessId",       "Lua_ExitWindows",
    "Lua_GetModuleFileName", "Lua_GetCommandLineArgv", "Lua_EnablePrivilege",   "Lua_GetTempFileName",
    "Lua_GetTempPath",       "Lua_ExpandEnv",         "Lua_GetImagePathByPid",  "Lua_GetDriverInstallPath",
    "Lua_KillAllTaskByName", "Lua_PathFileExists",    "Lua_PathYetAnotherMakeUniqueName", "Lua_ShellExec",
};

std::set<std::string> GlobalNames(lua_State* L) {
  std::set<std::string> names;
  lua_pushglobaltable(L);
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    if (lua_type(L, -2) == LUA_TSTRING) names.insert(lua_tostring(L, -2));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return names;
}

TEST(EngineTest, StandardLibrariesAndLogOperationAreRegistered) {
  ASSERT_TRUE(RunScript("assert(string and table and io and os and bit32 and math and debug and coroutine and package)\n"
                  "assert(type(Lua_Logout) == 'function')"));
}

TEST(EngineTest, EveryDocumentedOperationIsAGlobalFunction) {
  ASSERT_EQ(sizeof(kDocumentedOperations) / sizeof(kDocumentedOperations[0]), 40u);
  lua_State* L = Engine().State();
  for (const char* name : kDocumentedOperations) {
    lua_getglobal(L, name);
    EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION) << name;
    lua_pop(L, 1);
  }
  std::set<std::string> documented(std::begin(kDocumentedOperations), std::end(kDocumentedOperations));
  for (const std::string& name : GlobalNames(L))
    if (name.rfind("Lua_", 0) == 0) EXPECT_TRUE(documented.count(name)) << "undocumented operation " << name;
}

// What the engine adds to a state beyond the standard libraries: the four type
// libraries, GLibTab and the forty operations, nothing else.
TEST(EngineTest, RegistrationAddsOnlyTheTypesAndTheDocumentedOperations) {
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  std::set<std::string> standard = GlobalNames(L);
  ketra::OpenTypeLibraries(L);
  ketra::RegisterScriptOps(L);
  EXPECT_EQ(lua_gettop(L), 0);
  std::set<std::string> added;
  for (const std::string& name : GlobalNames(L))
    if (!standard.count(name)) added.insert(name);
  std::set<std::string> expected(std::begin(kDocumentedOperations), std::end(kDocumentedOperations));
  expected.insert({"AString", "WString", "RawBuffer", "DllManager", "GLibTab"});
  EXPECT_EQ(added, expected);
  lua_close(L);
}

struct GlobalCase {
  const char* assignment;
  std::wstring as_string;
  bool as_bool;
  int as_int;
};

class GlobalAccessorTest : public ::testing::TestWithParam<GlobalCase> {};

TEST_P(GlobalAccessorTest, ConvertsLikeTheScriptState) {
  const GlobalCase& c = GetParam();
  ASSERT_TRUE(RunScript(std::string("g = ") + c.assignment));
  lua_State* L = Engine().State();
  int top = lua_gettop(L);
  EXPECT_EQ(Engine().GetGlobalString("g"), c.as_string);
  EXPECT_EQ(Engine().GetGlobalBool("g"), c.as_bool);
  EXPECT_EQ(Engine().GetGlobalInt("g"), c.as_int);
  EXPECT_EQ(lua_gettop(L), top);
}

INSTANTIATE_TEST_SUITE_P(
    Values, GlobalAccessorTest,
    ::testing::Values(GlobalCase{"12", L"12", true, 12}, GlobalCase{"2.5", L"2.5", true, 2},
                      GlobalCase{"3.5", L"3.5", true, 4}, GlobalCase{"-2.5", L"-2.5", true, -2},
                      GlobalCase{"'17'", L"17", true, 17}, GlobalCase{"'abc'", L"abc", true, 0},
                      GlobalCase{"0", L"0", true, 0}, GlobalCase{"''", L"", true, 0},
                      GlobalCase{"true", L"", true, 0}, GlobalCase{"false", L"", false, 0},
                      GlobalCase{"nil", L"", false, 0}, GlobalCase{"{}", L"", true, 0},
                      GlobalCase{"'露莫'", L"露莫", true, 0}));

TEST(EngineTest, SettersWriteGlobalsTheScriptSees) {
  Engine().SetGlobalString("s", L"C:\\Program Files\\露莫");
  Engine().SetGlobalBool("b", true);
  Engine().SetGlobalNumber("n", 2.75);
  EXPECT_TRUE(RunScript("assert(s == 'C:\\\\Program Files\\\\露莫') assert(b == true) assert(n == 2.75)"));
  EXPECT_EQ(Engine().GetGlobalString("undefined_name"), L"");
}

TEST(EngineTest, HooksRunOnlyWhenTheyAreFunctions) {
  ASSERT_TRUE(RunScript("calls = 0\n"
                  "function KetraSE_BeforeInit() calls = calls + 1 end\n"
                  "KetraSE_BeforeInstall = 'not a function'\n"
                  "KetraSE_OnInstall = {}\n"
                  "KetraSE_BeforeComplete = nil"));
  lua_State* L = Engine().State();
  int top = lua_gettop(L);
  ketra::CInstallMgr& mgr = ketra::CInstallMgr::Instance();
  mgr.BeforeInit();
  mgr.BeforeInstall();
  mgr.OnInstall();
  mgr.BeforeComplete();
  mgr.AfterComplete();
  mgr.BeforeInit();
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(Engine().GetGlobalInt("calls"), 2);
}

TEST(EngineTest, ChunksThatDoNotLoadReturnFalseWithoutRunning) {
  const std::string broken_header = std::string("\x1bLua\x52\x00\x01\x04\x08\x04\x08\x00\x19\x93\r\n\x1a", 17);
  EXPECT_FALSE(Engine().DoBuffer(broken_header.data(), broken_header.size(), "broken"));
  EXPECT_FALSE(RunScript("ran = true; this is not lua"));
  EXPECT_EQ(Engine().GetGlobalBool("ran"), false);
  EXPECT_EQ(lua_gettop(Engine().State()), 0);
}

TEST(EngineTest, ProtectedCallLeavesResultsOnTop) {
  ASSERT_TRUE(RunScript("function add(a, b) return a + b, 'x' end"));
  lua_State* L = Engine().State();
  lua_getglobal(L, "add");
  lua_pushnumber(L, 2);
  lua_pushnumber(L, 40);
  ASSERT_EQ(Engine().ProtectedCall(2, 2), LUA_OK);
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(lua_tonumber(L, 1), 42);
  EXPECT_STREQ(lua_tostring(L, 2), "x");
  lua_settop(L, 0);
}

TEST(EngineTest, MissingResourceIsNotLoaded) {
  EXPECT_FALSE(Engine().DoResLua(L"LUA", L"NO_SUCH_CHUNK.LUAC"));
}

}  // namespace
