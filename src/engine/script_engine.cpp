#include "engine/script_engine.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/text.h"
#include "base/trace.h"
#include "engine/script_args.h"
#include "engine/script_ops.h"

namespace ketra {
namespace {

void TraceScriptError(const std::wstring& report, const std::wstring& where) {
  DebugTrace(L"script error, no host handler:\r\n%s\r\n", report.c_str());
  if (!where.empty()) DebugTrace(L"script error at %s\r\n", where.c_str());
}

// The names chunks were loaded by, keyed by the source their functions name,
// for a chunk whose bytes name another (the uninstaller runs the installer's
// UNINSTSCRIPT.LUAC as Uninst.dar1). Kept in the state's registry.
constexpr char kLoadedNamesKey[] = "ketra.loaded_chunk_names";

void RememberLoadedName(lua_State* L, const char* chunk_name) {
  lua_Debug ar;
  lua_pushvalue(L, -1);
  if (!lua_getinfo(L, ">S", &ar) || !ar.source || ar.source[0] != '=' || std::strcmp(ar.source + 1, chunk_name) == 0)
    return;
  luaL_getsubtable(L, LUA_REGISTRYINDEX, kLoadedNamesKey);
  lua_pushstring(L, chunk_name);
  lua_setfield(L, -2, ar.source);
  lua_pop(L, 1);
}

// A chunk's name for a reader: the name it was loaded by where that differs
// from the one its bytes carry, otherwise that one without Lua's '=' or '@'.
std::string ChunkNameOf(lua_State* L, const char* source) {
  if (!source) return "?";
  luaL_getsubtable(L, LUA_REGISTRYINDEX, kLoadedNamesKey);
  lua_getfield(L, -1, source);
  std::string name = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
  lua_pop(L, 2);
  if (!name.empty()) return name;
  return (source[0] == '=' || source[0] == '@') ? source + 1 : source;
}

// Where the error was raised: the innermost script function that has line
// information (a C function such as error() has none), as "<chunk>:<line>".
std::string ErrorLocation(lua_State* L) {
  lua_Debug ar;
  for (int level = 1; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0) continue;
    return ChunkNameOf(L, ar.source) + ":" + std::to_string(ar.currentline);
  }
  return std::string();
}

void TraceDeleteAborted(bool unattended) {
  DebugTrace(L"Lua_DeleteFile aborted (%s), no host handler\r\n", unattended ? L"unattended" : L"by a person");
}

// Both pointers are set from the first use on, and SetHostStopHandlers keeps them so;
// ScriptErrorHandler relies on this and calls without a null check.
HostStopHandlers& StopHandlers() {
  static HostStopHandlers handlers{&TraceScriptError, &TraceDeleteAborted};
  return handlers;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it works on a copy and the original is left
  // for the writing pass.
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

}  // namespace

KetraScriptEngine& KetraScriptEngine::Instance() {
  static KetraScriptEngine engine;
  return engine;
}

KetraScriptEngine::KetraScriptEngine() {
  lua_State* L = luaL_newstate();
  // A throw here leaves the static in Instance() unbuilt, and the next call to Instance() tries
  // again.
  if (!L) throw std::runtime_error("0x80004005: cannot create the script state");
  luaL_openlibs(L);
  OpenTypeLibraries(L);
  RegisterScriptOps(L);
  state_ = L;
}

KetraScriptEngine::~KetraScriptEngine() { Close(); }

void KetraScriptEngine::Close() {
  if (state_) {
    lua_State* L = state_;
    // Cleared before lua_close because closing runs finalizers: an accessor reached from one sees
    // null and returns. It also makes a second Close do nothing.
    state_ = nullptr;
    lua_close(L);
  }
}

// The name serves for the resource lookup, the trace and the chunk name, so it must be real text
// and not an integer resource id.
bool KetraScriptEngine::DoResLua(const wchar_t* type, const wchar_t* name) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, name, type);
  HGLOBAL res = info ? LoadResource(module, info) : nullptr;
  if (!res) {
    DebugTrace(L"LoadResource failed. Type : %s ID : %s\r\n", type, name);
    KETRA_TRACE_ERROR(L"");
    return false;
  }
  const void* bytes = LockResource(res);
  if (!bytes) {
    KETRA_TRACE_ERROR(kTraceLockResourceFailed);
    FreeResource(res);
    return false;
  }
  DWORD size = SizeofResource(module, info);
  if (size == 0) {
    DebugTrace(kTraceResSizeZero);
    FreeResource(res);
    return false;
  }
  std::string chunk_name = WideToAnsi(name);
  // The bytes lie in the module's resource data and carry no terminator of their own, hence the
  // explicit size.
  bool ok = DoBuffer(static_cast<const char*>(bytes), size, chunk_name.c_str());
  FreeResource(res);
  return ok;
}

bool KetraScriptEngine::DoBuffer(const char* bytes, size_t size, const char* chunk_name) {
  lua_State* L = state_;
  if (!L) return false;
  if (luaL_loadbufferx(L, bytes, size, chunk_name, nullptr) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    std::wstring wide = Utf8ToWide(message ? message : "");
    lua_pop(L, 1);
    DebugTrace(L"%s\r\n", wide.c_str());
    DebugTrace(L"luaL_loadbuffer failed!\r\n");
    return false;
  }
  RememberLoadedName(L, chunk_name);
  if (ProtectedCall(0, 0) == LUA_OK) return true;
  lua_pop(L, 1);  // the error object of a call that failed and was let go on
  return false;
}

// Expects the function and its nargs arguments on top of the stack. They are replaced by the
// results on success, or by one error object on failure, which the caller must pop.
int KetraScriptEngine::ProtectedCall(int nargs, int nresults) {
  lua_State* L = state_;
  // The function's own index: with three values on the stack and nargs 2 it is 1. The handler is
  // inserted there and moves the function to 2, so index 1 still names the handler after the call
  // and can be removed from below the results.
  int f = lua_gettop(L) - nargs;
  lua_pushcfunction(L, &KetraScriptEngine::ScriptErrorHandler);
  lua_insert(L, f);
  int status = lua_pcall(L, nargs, nresults, f);
  lua_remove(L, f);
  return status;
}

void KetraScriptEngine::CallHook(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(hook_lock_);
  lua_State* L = state_;
  if (!L) return;
  lua_getglobal(L, name);
  if (lua_type(L, -1) == LUA_TFUNCTION) {
    int status = ProtectedCall(0, 0);
    if (status != LUA_OK) lua_pop(L, 1);  // the error object left by a failure without the handler
  } else {
    lua_pop(L, 1);
  }
}

int KetraScriptEngine::ScriptErrorHandler(lua_State* L) {
  const char* message = lua_tolstring(L, 1, nullptr);
  std::string text = message ? message : "(null)";
  text += "\n";
  // Level 0 is this handler itself: the arrow marks the function in which
  // the error was raised, one level further.
  AppendCallStack(L, 1, text);
  HostStop().script_error(AnsiToWide(text), AnsiToWide(ErrorLocation(L)));
  // The host let the run go on: the failing call ends with the error object.
  lua_pushvalue(L, 1);
  return 1;
}

void KetraScriptEngine::AppendCallStack(lua_State* L, int level, std::string& text) {
  for (const int first = level;; ++level) {
    lua_Debug ar;
    if (!lua_getstack(L, level, &ar)) return;
    lua_getinfo(L, "nSlu", &ar);
    const char* prefix = "--  | ";
    if (level == first) {
      text += "      <call stack>\n";
      prefix = "-> | ";
    }
    if (ar.name)
      text += Format("%s%s() : line %d [%s : line %d]\n", prefix, ar.name, ar.currentline, ar.source,
                     ar.linedefined);
    else
      text += Format("%sunknown : line %d [%s : line %d]\n", prefix, ar.currentline, ar.source, ar.linedefined);
  }
}

std::wstring KetraScriptEngine::GetGlobalString(const char* name) {
  lua_State* L = state_;
  if (!L) return {};
  lua_getglobal(L, name);
  std::wstring out = ArgText(L, -1);
  lua_pop(L, 1);
  return out;
}

bool KetraScriptEngine::GetGlobalBool(const char* name) {
  lua_State* L = state_;
  if (!L) return false;
  lua_getglobal(L, name);
  bool value = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return value;
}

int KetraScriptEngine::GetGlobalInt(const char* name) {
  lua_State* L = state_;
  if (!L) return 0;
  lua_getglobal(L, name);
  int value = ArgInt32(L, -1);
  lua_pop(L, 1);
  return value;
}

void KetraScriptEngine::SetGlobalString(const char* name, const std::wstring& value) {
  lua_State* L = state_;
  if (!L) return;
  PushText(L, value);
  lua_setglobal(L, name);
}

void KetraScriptEngine::SetGlobalBool(const char* name, bool value) {
  lua_State* L = state_;
  if (!L) return;
  lua_pushboolean(L, value ? 1 : 0);
  lua_setglobal(L, name);
}

void KetraScriptEngine::SetGlobalNumber(const char* name, double value) {
  lua_State* L = state_;
  if (!L) return;
  lua_pushnumber(L, value);
  lua_setglobal(L, name);
}

void SetHostStopHandlers(const HostStopHandlers& handlers) {
  HostStopHandlers& current = StopHandlers();
  // A null field brings back the default trace; it does not keep a handler set earlier.
  current.script_error = handlers.script_error ? handlers.script_error : &TraceScriptError;
  current.delete_aborted = handlers.delete_aborted ? handlers.delete_aborted : &TraceDeleteAborted;
}

const HostStopHandlers& HostStop() { return StopHandlers(); }

CInstallMgr& CInstallMgr::Instance() {
  static CInstallMgr mgr;
  return mgr;
}

// The lock is not taken here but in CallHook, so direct callers of CallHook are covered too.
void CInstallMgr::Run(const char* hook) { KetraScriptEngine::Instance().CallHook(hook); }
void CInstallMgr::BeforeInit() { Run("KetraSE_BeforeInit"); }
void CInstallMgr::BeforeInstall() { Run("KetraSE_BeforeInstall"); }
void CInstallMgr::OnInstall() { Run("KetraSE_OnInstall"); }
void CInstallMgr::BeforeComplete() { Run("KetraSE_BeforeComplete"); }
void CInstallMgr::AfterComplete() { Run("KetraSE_AfterComplete"); }

}  // namespace ketra
