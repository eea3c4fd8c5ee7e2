#pragma once
// The day's log file in the temporary folder, written by scripts through Lua_Logout.
#include <memory>
#include <string>

#include "base/scoped_handle.h"

namespace spdlog {
class logger;
}

namespace ketra {

class DayLogSink;

class CLumoBaseLog {
 public:
  static CLumoBaseLog& Instance();
  virtual ~CLumoBaseLog();

  // base_path: the undated log path in the thread's ANSI code page. The file
  // goes to DayLogFolder of its folder and is opened with OpenDayLogFile.
  void InitLogger(const std::string& base_path);
  static void DeleteOldLogs(const std::string& folder, const std::string& base_name);

  // Writes one info line "[<file> <function>: <line>] log:<message>"; message is ANSI text.
  void LogInfo(const char* file, const char* function, int line, const std::string& message);
  bool HasLogger() const { return static_cast<bool>(logger_); }
  // The dated file the logger writes now; empty without a logger.
  std::wstring FilePath() const;

 private:
  CLumoBaseLog() = default;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<DayLogSink> sink_;
  UniqueHandle held_folder_;  // the admin-only log folder, when the log is there
};

// Whether an elevated process may keep its day's log in its temporary folder
// `temp`: only when that folder lies inside the user's own profile folder
// `profile` (the user's own profile temp; anywhere else, SYSTEM's
// %SystemRoot%\Temp for one, others can create or link names in it). A
// process that is not elevated always keeps it there. Paths in long form.
bool LogStaysInTempFolder(bool elevated, const std::wstring& temp, const std::wstring& profile);

// Where an elevated process's day's log goes otherwise:
// %SystemRoot%\Temp\KetraInstallerLogs, admin-only. No trailing backslash.
std::wstring AdminLogFolder();

// The folder the day's log is written in when `folder` is asked for: that
// folder, unless it is the temporary folder of an elevated process that
// LogStaysInTempFolder refuses; then AdminLogFolder, created with the private
// folders' descriptor, held in `held` and checked through that handle (empty,
// with a trace, when it fails). Given and returned without a trailing backslash.
std::wstring DayLogFolder(const std::wstring& folder, UniqueHandle* held);

// Opens the day's log at `path` for appending, created when missing. A link
// at the last component is never followed and never created through; a
// link, a folder or a file with more than one hard link is refused (a null
// handle, with a trace).
UniqueHandle OpenDayLogFile(const std::wstring& path);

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
