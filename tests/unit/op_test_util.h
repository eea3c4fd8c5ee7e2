#pragma once
// Helpers for tests of the script operations: running Lua in the engine's
// state, capturing this process's debug traces, and finding our helper programs.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "dbwin_reader.h"
#include "engine/script_engine.h"

namespace ketra_test {

// The results of running `code` (a chunk that ends with return ...), rendered
// as text: nil, true/false, numbers (%.17g), strings in double quotes.
inline std::vector<std::string> Eval(const std::string& code) {
  lua_State* L = ketra::KetraScriptEngine::Instance().State();
  int top = lua_gettop(L);
  std::vector<std::string> out;
  if (luaL_loadbuffer(L, code.data(), code.size(), "test") != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
    out.push_back(std::string("error: ") + lua_tostring(L, -1));
    lua_settop(L, top);
    return out;
  }
  for (int i = top + 1; i <= lua_gettop(L); ++i) {
    switch (lua_type(L, i)) {
      case LUA_TNIL: out.push_back("nil"); break;
      case LUA_TBOOLEAN: out.push_back(lua_toboolean(L, i) ? "true" : "false"); break;
      case LUA_TNUMBER: {
        char n[64];
        snprintf(n, sizeof(n), "%.17g", lua_tonumber(L, i));
        out.push_back(n);
        break;
      }
      case LUA_TSTRING: out.push_back(std::string("\"") + lua_tostring(L, i) + "\""); break;
      default: out.push_back(luaL_typename(L, i));
    }
  }
  lua_settop(L, top);
  return out;
}

inline std::vector<std::string> R(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// A Lua long-string literal holding the text (UTF-8).
inline std::string Q(const std::wstring& text) { return "[==[" + ketra::WideToUtf8(text) + "]==]"; }

// The helpers' folder of the build tree, as Windows sees it through drive Z:.
inline std::wstring HelperPath(const std::wstring& name) {
  std::wstring dir = ketra::Utf8ToWide(KETRA_HELPER_DIR);
  for (wchar_t& c : dir)
    if (c == L'/') c = L'\\';
  return L"Z:" + dir + L"\\" + name;
}

inline bool WaitFor(const std::wstring& path, DWORD timeout_ms = 20000) {
  DWORD start = GetTickCount();
  while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(50);
  }
  return true;
}

// Collects the debug lines ("xm " prefix kept) this process writes while it
// lives, through the same reader the tests' trace listener uses.
class TraceCapture {
 public:
  TraceCapture() {
    if (reader_.Open()) thread_ = std::thread([this] { Listen(); });
  }
  ~TraceCapture() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> Lines() {
    Sleep(100);
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
  }
  bool Has(const std::string& line) {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }
  bool HasPrefix(const std::string& prefix) {
    for (const std::string& l : Lines())
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

 private:
  void Listen() {
    DWORD pid = 0;
    std::string text;
    while (!stop_) {
      if (!reader_.Next(50, &pid, &text) || pid != GetCurrentProcessId()) continue;
      std::lock_guard<std::mutex> lock(lock_);
      lines_.push_back(text);
    }
  }
  DbwinReader reader_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace ketra_test
