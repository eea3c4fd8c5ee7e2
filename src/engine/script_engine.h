#pragma once
// The installer's single Lua 5.2 state: loads chunks, calls hooks, exposes globals.
#include <windows.h>

#include <functional>
#include <mutex>
#include <string>

#include "engine/lua.hpp"

namespace ketra {

class KetraScriptEngine {
 public:
  static KetraScriptEngine& Instance();

  lua_State* State() const { return state_; }

  bool DoResLua(const wchar_t* type, const wchar_t* name);
  bool DoBuffer(const char* bytes, size_t size, const char* chunk_name);
  int ProtectedCall(int nargs, int nresults);
  void CallHook(const char* name);

  static int ScriptErrorHandler(lua_State* L);
  static void AppendCallStack(lua_State* L, int level, std::string& text);

  std::wstring GetGlobalString(const char* name);
  bool GetGlobalBool(const char* name);
  int GetGlobalInt(const char* name);
  void SetGlobalString(const char* name, const std::wstring& value);
  void SetGlobalBool(const char* name, bool value);
  void SetGlobalNumber(const char* name, double value);

  // Closes the state (also done at process exit). Later accessor calls do nothing.
  void Close();

  // The state is single-threaded: every hook runs under this recursive lock,
  // and any use of the state off the hook's thread takes it too.
  std::recursive_mutex& HookLock() { return hook_lock_; }

  KetraScriptEngine(const KetraScriptEngine&) = delete;
  KetraScriptEngine& operator=(const KetraScriptEngine&) = delete;

 private:
  KetraScriptEngine();
  ~KetraScriptEngine();
  lua_State* state_ = nullptr;
  std::recursive_mutex hook_lock_;
};

// What happens when a run cannot go on is the host's to decide (its box, its
// exit code): the engine never ends the process itself, it calls these.
struct HostStopHandlers {
  // A script error that the script did not catch. `report` is the error, a
  // line break and the script call stack. Called inside the failing call,
  // while the script stack is intact; when it returns, that call fails
  // (ProtectedCall gives a non-zero status). `where` is the chunk and line
  // of the innermost script function with line information, as
  // "INSTSCRIPT.LUAC:12" (the name the chunk was loaded by), or empty.
  void (*script_error)(const std::wstring& report, const std::wstring& where) = nullptr;
  // Lua_DeleteFile's prompt was answered Abort; `unattended` when no one could
  // see it. When it returns, Lua_DeleteFile gives false.
  void (*delete_aborted)(bool unattended) = nullptr;
};

// The host installs its handlers before its first chunk runs. A handler left
// null keeps the default: a trace line, and the call fails as said above.
void SetHostStopHandlers(const HostStopHandlers& handlers);
const HostStopHandlers& HostStop();

// Every hook runs through this object, under the engine's hook lock.
class CInstallMgr {
 public:
  static CInstallMgr& Instance();
  virtual ~CInstallMgr() = default;

  void BeforeInit();
  void BeforeInstall();
  void OnInstall();
  void BeforeComplete();
  void AfterComplete();

 private:
  CInstallMgr() = default;
  void Run(const char* hook);
};

}  // namespace ketra
