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

// The undated temporary log path: GetTempPathW + "LumoDesktopCalendarInstall.log".
std::wstring TemporaryLogPath();

// Start-up log set-up: delete the undated file, then InitLogger on that path.
void SetUpStartupLog();

}  // namespace ketra
