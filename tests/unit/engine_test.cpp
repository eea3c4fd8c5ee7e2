#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "base/resource_names.h"
#include "base/text.h"
#include "engine/script_args.h"
#include "engine/script_engine.h"
#include "engine/script_function_ref.h"
#include "engine/script_ops.h"
#include "engine/value_types.h"
#include "msgbox_fixture.h"
#include "op_test_util.h"

namespace ketra_test {
// Defined in another source file, so name and type here must match that definition. The abort test
// sets it so that it can answer the box itself.
extern std::atomic<bool> g_box_watcher_paused;
}

using ketra::KetraScriptEngine;

namespace {

KetraScriptEngine& Engine() { return KetraScriptEngine::Instance(); }

// Gives false when the chunk fails to load or to run. The chunk name "test" reappears in the call
// stack lines expected further down.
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
    // The type is checked first because lua_tostring changes a numeric key in place, which would
    // confuse the next lua_next.
    if (lua_type(L, -2) == LUA_TSTRING) names.insert(lua_tostring(L, -2));
    // Pops the value only; lua_next needs the key to find the following entry. At the end it
    // pushes nothing, which leaves just the table to pop.
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return names;
}

TEST(EngineTest, StandardLibrariesAndLogOperationAreRegistered) {
  // A missing library makes the assert raise an error, which turns the result of RunScript to
  // false.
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
  // The reverse direction: a global with the Lua_ prefix that is not in the list fails too.
  // Searching backwards from position 0 can match only at the start of the name.
  for (const std::string& name : GlobalNames(L)) {
    if (name.rfind("Lua_", 0) == 0) {
      EXPECT_TRUE(documented.count(name)) << "undocumented operation " << name;
    }
  }
}

// What the engine adds to a state beyond the standard libraries: the four type
// libraries, GLibTab and the forty operations, nothing else.
TEST(EngineTest, RegistrationAddsOnlyTheTypesAndTheDocumentedOperations) {
  // A fresh state is used because the shared one also holds globals that scripts of other tests
  // have set. The standard names are recorded before the engine registers its own, so the
  // difference is what the engine added.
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

// The assignment is Lua source placed after "g = ", so a string value carries its own quotes.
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
  // The accessors have to leave the stack as they found it, whatever type the global has.
  int top = lua_gettop(L);
  EXPECT_EQ(Engine().GetGlobalString("g"), c.as_string);
  EXPECT_EQ(Engine().GetGlobalBool("g"), c.as_bool);
  EXPECT_EQ(Engine().GetGlobalInt("g"), c.as_int);
  EXPECT_EQ(lua_gettop(L), top);
}

// Truth follows Lua: only false and nil are false, so 0 and the empty string count as true.
// Integers round to nearest with ties to even, so 2.5 gives 2 and 3.5 gives 4. Values that are
// neither string nor number read as empty text and 0.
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
  // Backslashes are halved twice, once by C++ and once by Lua, so four here stand for one in the
  // value.
  EXPECT_TRUE(RunScript("assert(s == 'C:\\\\Program Files\\\\露莫') assert(b == true) assert(n == 2.75)"));
  EXPECT_EQ(Engine().GetGlobalString("undefined_name"), L"");
}

TEST(EngineTest, HooksRunOnlyWhenTheyAreFunctions) {
  // Only KetraSE_BeforeInit is a function here. The string, the table and the nil have to be
  // skipped without an error and without leaving anything on the stack; the two BeforeInit calls
  // make the count 2.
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

// While a hook runs, another thread cannot take the engine's hook lock; the
// hook's own thread can (the lock is recursive), and it is free again after.
int OtherThreadGetsHookLock(lua_State* L) {
  bool got = false;
  std::thread other([&got] {
    std::recursive_mutex& lock = Engine().HookLock();
    got = lock.try_lock();
    if (got) lock.unlock();
  });
  other.join();
  lua_pushboolean(L, got);
  return 1;
}

int OwnThreadGetsHookLock(lua_State* L) {
  std::recursive_mutex& lock = Engine().HookLock();
  bool got = lock.try_lock();
  if (got) lock.unlock();
  lua_pushboolean(L, got);
  return 1;
}

TEST(EngineTest, HooksHoldTheEnginesHookLock) {
  lua_register(Engine().State(), "OtherThreadGetsHookLock", &OtherThreadGetsHookLock);
  lua_register(Engine().State(), "OwnThreadGetsHookLock", &OwnThreadGetsHookLock);
  ASSERT_TRUE(RunScript("function KetraSE_OnInstall()\n"
                        "  other_in_hook = OtherThreadGetsHookLock()\n"
                        "  own_in_hook = OwnThreadGetsHookLock()\n"
                        "end"));
  ketra::CInstallMgr::Instance().OnInstall();
  EXPECT_FALSE(Engine().GetGlobalBool("other_in_hook"));
  EXPECT_TRUE(Engine().GetGlobalBool("own_in_hook"));
  ASSERT_TRUE(RunScript("other_after = OtherThreadGetsHookLock() KetraSE_OnInstall = nil"));
  EXPECT_TRUE(Engine().GetGlobalBool("other_after"));
}

TEST(EngineTest, ChunksThatDoNotLoadReturnFalseWithoutRunning) {
  // The length is passed because the bytes include zeros, at which a plain C string would end.
  const std::string broken_header = std::string("\x1bLua\x52\x00\x01\x04\x08\x04\x08\x00\x19\x93\r\n\x1a", 17);
  EXPECT_FALSE(Engine().DoBuffer(broken_header.data(), broken_header.size(), "broken"));
  // Lua compiles a whole chunk before running any of it, so the valid first statement must not
  // take effect.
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
  // The call consumes the function and its two arguments. As the stack was empty before, the two
  // results land at positions 1 and 2.
  ASSERT_EQ(Engine().ProtectedCall(2, 2), LUA_OK);
  EXPECT_EQ(lua_gettop(L), 2);
  EXPECT_EQ(lua_tonumber(L, 1), 42);
  EXPECT_STREQ(lua_tostring(L, 2), "x");
  // The results are the caller's to remove; later tests expect this shared stack to be empty.
  lua_settop(L, 0);
}

TEST(EngineTest, MissingResourceIsNotLoaded) {
  EXPECT_FALSE(Engine().DoResLua(ketra::kScriptResourceType, L"NO_SUCH_CHUNK.LUAC"));
}

std::vector<std::wstring> g_reports;
std::vector<std::wstring> g_wheres;
void RecordReport(const std::wstring& report, const std::wstring& where) {
  g_reports.push_back(report);
  g_wheres.push_back(where);
}
std::vector<bool> g_aborts;
void RecordAbort(bool unattended) { g_aborts.push_back(unattended); }

// Puts the default handlers back whatever a test did.
struct HostHandlersInstalled {
  explicit HostHandlersInstalled(const ketra::HostStopHandlers& handlers) {
    g_reports.clear();
    g_wheres.clear();
    g_aborts.clear();
    ketra::SetHostStopHandlers(handlers);
  }
  ~HostHandlersInstalled() { ketra::SetHostStopHandlers({}); }
};

struct ScriptErrorCase {
  const char* chunk;
  const char* report_start;  // the error's text, then the start of the call stack
  const char* stack_line;    // one deeper level of the call stack
};

class ScriptErrorTest : public ::testing::TestWithParam<ScriptErrorCase> {};

// The host decides what an uncaught error does; the engine hands it the error
// and the call stack, from inside the failing call, and the call then fails.
TEST_P(ScriptErrorTest, GoesToTheHostHandlerWithTheCallStack) {
  const ScriptErrorCase& c = GetParam();
  HostHandlersInstalled installed({&RecordReport, &RecordAbort});
  EXPECT_FALSE(RunScript(c.chunk));
  ASSERT_EQ(g_reports.size(), 1u);
  std::string report = ketra::WideToAnsi(g_reports[0]);
  // The report opens with the error text, then the call stack heading, then the innermost level
  // marked "->". Deeper levels are marked "--" and are looked for separately.
  EXPECT_EQ(report.rfind(std::string(c.report_start) + "\n      <call stack>\n-> | ", 0), 0u) << report;
  EXPECT_NE(report.find(c.stack_line), std::string::npos) << report;
  EXPECT_EQ(lua_gettop(Engine().State()), 0);
  EXPECT_TRUE(g_aborts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ScriptErrorTest,
    ::testing::Values(ScriptErrorCase{"error('boom', 0)", "boom", "--  | unknown : line 1 [test : line 0]\n"},
                      ScriptErrorCase{"error({})", "(null)", "-> | error() : line -1 [=[C] : line -1]\n"},
                      ScriptErrorCase{"local function inner() error('deep', 0) end\ninner()", "deep",
                                      "--  | inner() : line 1 [test : line 1]\n"}));

int AppendBytes(lua_State*, const void* p, size_t n, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
  return 0;
}

// A binary chunk, as the packer makes one: its functions name `source`.
std::string BinaryChunk(const std::string& code, const char* source) {
  lua_State* L = Engine().State();
  std::string bytes;
  if (luaL_loadbuffer(L, code.data(), code.size(), source) == LUA_OK) lua_dump(L, &AppendBytes, &bytes);
  lua_settop(L, 0);
  return bytes;
}

struct WhereCase {
  const char* code;
  const char* source;  // the name the chunk's bytes carry; null: run as source text named "test"
  const char* loaded_as;
  const char* where;   // the chunk and the line of the .lua text that failed
};

class ScriptErrorWhereTest : public ::testing::TestWithParam<WhereCase> {};

// The host is told where the error was raised: the innermost script line,
// past C functions such as error(), under the name the chunk was loaded by.
TEST_P(ScriptErrorWhereTest, NamesTheChunkAndTheSourceLine) {
  const WhereCase& c = GetParam();
  HostHandlersInstalled installed({&RecordReport, &RecordAbort});
  std::string bytes = c.source ? BinaryChunk(c.code, c.source) : std::string(c.code);
  ASSERT_FALSE(bytes.empty());
  EXPECT_FALSE(Engine().DoBuffer(bytes.data(), bytes.size(), c.loaded_as));
  ASSERT_EQ(g_wheres.size(), 1u);
  EXPECT_EQ(ketra::WideToAnsi(g_wheres[0]), c.where) << ketra::WideToAnsi(g_reports[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ScriptErrorWhereTest,
    ::testing::Values(WhereCase{"error('boom', 0)", nullptr, "test", "test:1"},
                      WhereCase{"\n\nlocal function inner()\n  error('deep')\nend\ninner()", nullptr, "test", "test:4"},
                      WhereCase{"local t = nil\nerror({})", nullptr, "test", "test:2"},
                      WhereCase{"local x = 1\nlocal y = x.field", "=GLOBAL_VAR.LUAC", "GLOBAL_VAR.LUAC",
                                "GLOBAL_VAR.LUAC:2"},
                      WhereCase{"local x = 1\n\nreturn x.field", "=UNINSTSCRIPT.LUAC", "Uninst.dar1",
                                "Uninst.dar1:3"}));

TEST(EngineTest, WithoutAHostAScriptErrorIsTracedAndItsCallFails) {
  HostHandlersInstalled defaults({});
  ketra_test::TraceCapture capture;
  EXPECT_FALSE(RunScript("error('no host here', 0)"));
  EXPECT_TRUE(capture.HasPrefix("xm script error, no host handler:\r\nno host here\n      <call stack>\n"));
  EXPECT_EQ(lua_gettop(Engine().State()), 0);
  // The state is still usable.
  EXPECT_TRUE(RunScript("after_error = 1"));
}

// Abort in Lua_DeleteFile's box ends the run only through the host; a handler
// that returns makes the operation give false.
TEST(EngineTest, DeleteAbortGoesToTheHostHandler) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring path = std::wstring(temp) + L"ketra_engine_abort.txt";
  // A share mode of 0 makes the script's delete fail, which is what brings up the box.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HostHandlersInstalled installed({&RecordReport, &RecordAbort});
  ketra_test::g_box_watcher_paused = true;
  bool ran = false;
  // The box blocks the thread that runs the script, so the script gets its own thread while this
  // one waits for the box and answers it.
  std::thread script([&] {
    ran = RunScript("abort_result = Lua_DeleteFile(" + ketra_test::Q(path) + ")");
  });
  ketra_test::MessageBoxInfo info;
  bool shown = ketra_test::WaitForMessageBox(GetCurrentProcessId(), 10000, info);
  if (shown) ketra_test::AnswerMessageBox(info, IDABORT);
  // Both the flag and the Lua state are used by the script thread, so this thread touches neither
  // until the join is done.
  script.join();
  ketra_test::g_box_watcher_paused = false;
  CloseHandle(held);
  DeleteFileW(path.c_str());
  // Asserted only after the cleanup: leaving earlier would destroy a thread that has not been
  // joined, which ends the process, and would keep the watcher paused.
  ASSERT_TRUE(shown);
  EXPECT_TRUE(ran);
  EXPECT_EQ(g_aborts, std::vector<bool>{false});
  EXPECT_TRUE(g_reports.empty());
  lua_getglobal(Engine().State(), "abort_result");
  // The type is tested as well because lua_toboolean also gives false for nil, which is what a
  // global never assigned would hold.
  EXPECT_TRUE(lua_isboolean(Engine().State(), -1) && !lua_toboolean(Engine().State(), -1));
  lua_pop(Engine().State(), 1);
}

// The one rule by which a script number becomes an integer: nearest, ties to
// even; nothing for what is not finite or lies outside 64 bits.
struct RoundCase {
  double number;
  bool converts;
  long long integer;
};

TEST(ScriptIntegerRuleTest, NearestWithTiesToEven) {
  const double inf = std::numeric_limits<double>::infinity();
  // Ties show the rule: 4294967295.5 lies between an odd and an even number and goes up to
  // 4294967296, while 2147483648.5 goes down to the even 2147483648. At the edges, -2^63 still
  // fits in 64 bits but 2^63 does not.
  const RoundCase cases[] = {
      {0.0, true, 0},   {0.4, true, 0},   {0.5, true, 0},    {0.6, true, 1},   {1.5, true, 2},
      {2.5, true, 2},   {3.5, true, 4},   {-0.5, true, 0},   {-1.5, true, -2}, {-2.5, true, -2},
      {-2.6, true, -3}, {4294967295.5, true, 4294967296LL},  {2147483648.5, true, 2147483648LL},
      {9007199254740993.0, true, 9007199254740992LL},  // already rounded by the double itself
      {-9223372036854775808.0, true, std::numeric_limits<long long>::min()},
      {9223372036854775808.0, false, 0}, {1e300, false, 0}, {-1e300, false, 0},
      {inf, false, 0},  {-inf, false, 0}, {std::nan(""), false, 0},
  };
  for (const RoundCase& c : cases) {
    // The 7 is a marker: a number that does not convert must leave the output untouched.
    long long out = 7;
    EXPECT_EQ(ketra::ScriptNumberToInteger(c.number, out), c.converts) << c.number;
    EXPECT_EQ(out, c.converts ? c.integer : 7) << c.number;
  }
}

// Every place a script number becomes an integer follows the rule: the global
// accessor, DLL-call words and buffer setters, operation arguments and the
// answer of a callback (a decision of 1.5 is 2, 2.5 is 2, 0.5 is 0).
TEST(ScriptIntegerRuleTest, EveryConversionFollowsIt) {
  lua_State* L = Engine().State();
  const double numbers[] = {0.5, 1.5, 2.5, -0.5, -1.5, 3.5, -2.5};
  for (double n : numbers) {
    long long expected = 0;
    ASSERT_TRUE(ketra::ScriptNumberToInteger(n, expected));
    Engine().SetGlobalNumber("rule_n", n);
    EXPECT_EQ(Engine().GetGlobalInt("rule_n"), expected) << n;
    EXPECT_EQ(ketra::RoundToInt32(n), expected) << n;
    EXPECT_EQ(ketra::RoundToInt64(n), expected) << n;
    lua_pushnumber(L, n);
    EXPECT_EQ(ketra::ArgInteger(L, -1), expected) << n;
    lua_pop(L, 1);

    // The function reads the global when it is called, so it answers with the current number. Lua
    // drops the path and the code passed to it, as it declares no parameters.
    ASSERT_TRUE(RunScript("function rule_answer() return rule_n end"));
    lua_getglobal(L, "rule_answer");
    // The reference takes the function off the stack. There is no pop here, and the stack is still
    // expected to be empty after the loop.
    ketra::ScriptFunctionRef answer(L);
    EXPECT_EQ(answer.CallWithPathAndCode(L"C:\\x", 32), expected) << n;
  }
  EXPECT_EQ(lua_gettop(L), 0);
}

// Out of range, every conversion gives the most negative value of the width it
// reads through, as the DLL-call words and the buffer setters always did: a
// global the host reads and a callback's answer (32 bits) no longer wrap, so
// an onError answer of 4294967297 is no "keep the old file" (1) and
// 4294967296 no "retry" (0); an operation's unsigned argument (64 bits) keeps
// its low bits.
struct OutOfRangeCase {
  double number;
  int32_t through_32;
  long long through_64;
};

TEST(ScriptIntegerRuleTest, OutOfRangeGivesTheMostNegativeValue) {
  const int32_t min32 = std::numeric_limits<int32_t>::min();
  const long long min64 = std::numeric_limits<long long>::min();
  const double inf = std::numeric_limits<double>::infinity();
  const OutOfRangeCase cases[] = {
      {2147483647.0, 2147483647, 2147483647LL},     {2147483647.5, min32, 2147483648LL},
      {2147483648.0, min32, 2147483648LL},          {3000000000.0, min32, 3000000000LL},
      {4294967296.0, min32, 4294967296LL},          {4294967297.0, min32, 4294967297LL},
      {-2147483648.0, min32, -2147483648LL},        {-2147483649.0, min32, -2147483649LL},
      {1e300, min32, min64},                        {-1e300, min32, min64},
      {inf, min32, min64},                          {-inf, min32, min64},
      {std::nan(""), min32, min64},
  };
  lua_State* L = Engine().State();
  ASSERT_TRUE(RunScript("function rule_answer() return rule_n end"));
  for (const OutOfRangeCase& c : cases) {
    EXPECT_EQ(ketra::RoundToInt32(c.number), c.through_32) << c.number;
    EXPECT_EQ(ketra::RoundToInt64(c.number), c.through_64) << c.number;
    lua_pushnumber(L, c.number);
    EXPECT_EQ(ketra::ArgInt32(L, -1), c.through_32) << c.number;
    EXPECT_EQ(ketra::ArgInteger(L, -1), c.through_64) << c.number;
    lua_pop(L, 1);
    Engine().SetGlobalNumber("rule_n", c.number);
    EXPECT_EQ(Engine().GetGlobalInt("rule_n"), c.through_32) << c.number;
    lua_getglobal(L, "rule_answer");
    ketra::ScriptFunctionRef answer(L);
    EXPECT_EQ(answer.CallWithPathAndCode(L"C:\\x", 32), c.through_32) << c.number;
  }
  // A text that reads as such a number is the number.
  ASSERT_TRUE(RunScript("rule_n = '4294967297'"));
  EXPECT_EQ(Engine().GetGlobalInt("rule_n"), min32);
  EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
