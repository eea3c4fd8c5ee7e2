#pragma once
// The day's log file in the temporary folder, written by scripts through Lua_Logout.
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace ketra {

class CLumoBaseLog {
 public:
  static CLumoBaseLog& Instance();
  virtual ~CLumoBaseLog();

  // base_path: the undated log path in the thread's ANSI code page.
  void InitLogger(const std::string& base_path);
  static void DeleteOldLogs(const std::string& folder, const std::string& base_name);

  // Writes one info line "[<file> <function>: <line>] log:<message>"; message is ANSI text.
  void LogInfo(const char* file, const char* function, int line, const std::string& message);
  bool HasLogger() const { return static_cast<bool>(logger_); }

 private:
  CLumoBaseLog() = default;
  std::shared_ptr<spdlog::logger> logger_;
};

// True for a base name that can only name a file in the temporary folder: not
// empty, at most 100 characters, no path separators, device or wildcard
// characters, no "_" (the old-log sweep splits names at the first one).
bool IsPlainLogBaseName(const std::wstring& name);

// The undated temporary log path: GetTempPathW + the base name + ".log"
// (the default base name until SetUpStartupLog has chosen one).
std::wstring TemporaryLogPath();

// Start-up log set-up: delete the undated file, then InitLogger on that path.
// base_name: the product's (global_log_name); empty or unusable gives the default.
void SetUpStartupLog(const std::wstring& base_name);

}  // namespace ketra
