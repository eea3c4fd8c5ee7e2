/*
 * Keeps a dated log file for the day and lets callers append info lines to it. SetUpStartupLog has
 * to run first: it settles the base name, builds the undated path from it and hands that to
 * InitLogger, which sweeps old logs and then opens the sink. While no logger exists LogInfo drops
 * its message, so a failed set-up costs only the log.
 */
#include "base/lumo_log.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include "base/scoped_handle.h"
#include "base/file_paths.h"
#include "base/product.h"
#include "base/text.h"
#include "base/trace.h"

namespace ketra {
namespace {
// Handed out by reference so that SetUpStartupLog can replace the name that TemporaryLogPath
// reads.
std::wstring& LogBaseName() {
  static std::wstring name = kDefaultInstallLogBaseName;
  return name;
}
}  // namespace

bool IsPlainLogBaseName(const std::wstring& name) {
  if (name.empty() || name.size() > 100 || name == L"." || name == L"..") return false;
  for (wchar_t c : name)
    if (c < 0x20 || wcschr(L"\\/:*?\"<>|_", c)) return false;
  return true;
}

CLumoBaseLog& CLumoBaseLog::Instance() {
  static CLumoBaseLog instance;
  return instance;
}

CLumoBaseLog::~CLumoBaseLog() = default;

std::wstring TemporaryLogPath() {
  std::wstring folder = TempFolder();
  // Without a temporary folder the path becomes "\name.log", in the root of the current drive.
  return (folder.empty() ? std::wstring(L"\\") : folder) + LogBaseName() + L".log";
}

void SetUpStartupLog(const std::wstring& base_name) {
  if (IsPlainLogBaseName(base_name)) {
    LogBaseName() = base_name;
  } else if (!base_name.empty()) {
    DebugTrace(L"global_log_name \"%s\" is not a plain file name, using %s\r\n", base_name.c_str(),
               kDefaultInstallLogBaseName);
  }
  std::wstring path = TemporaryLogPath();
  DeleteFileW(path.c_str());
  CLumoBaseLog::Instance().InitLogger(WideToAnsi(path));
}

void CLumoBaseLog::InitLogger(const std::string& base_path) {
  // Paths that do not fit the classic 260-byte buffer are refused rather than cut.
  if (base_path.size() >= MAX_PATH) {
    OutputDebugStringA("log path too long");
    return;
  }
  std::string folder = base_path;
  std::string base_name;
  // Splits "C:\Temp\Demo.log" into the folder "C:\Temp" and the base name "Demo".
  size_t slash = folder.find_last_of("\\/");
  std::string file = slash == std::string::npos ? folder : folder.substr(slash + 1);
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  size_t dot = file.find_last_of('.');
  base_name = dot == std::string::npos ? file : file.substr(0, dot);

  DeleteOldLogs(folder, base_name);

  try {
    // The sink puts the date before the extension, so Demo.log becomes Demo_YYYY-MM-DD.log, the
    // form DeleteOldLogs compares with. The last argument, false, appends to a file already there,
    // so several runs in a day share it.
    auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(base_path, 23, 59, false);
    auto logger = std::make_shared<spdlog::logger>("both", sink);
    logger_ = logger;
    spdlog::register_logger(logger);
    logger->set_level(spdlog::level::info);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%t] %v", spdlog::pattern_time_type::local);
    // Flushes after each info line, so lines already logged are not lost if the process crashes.
    logger->flush_on(spdlog::level::info);
  } catch (const spdlog::spdlog_ex& e) {
    OutputDebugStringA(e.what());
  } catch (...) {
    OutputDebugStringA("Unknown exception in InitLogger");
  }
}

// Deletes files whose name up to the first "_" equals base_name, except today's. With base_name
// Demo, "Demo_old.txt" goes, while "Demo.log" stays because a name without an underscore is
// compared whole.
void CLumoBaseLog::DeleteOldLogs(const std::string& folder, const std::string& base_name) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char today[MAX_PATH];
  snprintf(today, sizeof today, "%s_%d-%02d-%02d.log", base_name.c_str(), now.wYear, now.wMonth, now.wDay);

  std::string pattern = folder + "\\*.*";
  if (pattern.size() >= MAX_PATH) return;
  WIN32_FIND_DATAA fd;
  UniqueFindHandle find(FindFirstFileA(pattern.c_str(), &fd));
  if (!find) {
    // "搜索失败!" in code page 936.
    fputs("\xCB\xD1\xCB\xF7\xCA\xA7\xB0\xDC!", stdout);
    return;
  }
  // The first entry the search returns is never examined (it is "." on a normal folder).
  while (FindNextFileA(find.Get(), &fd)) {
    const char* name = fd.cFileName;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (strcmp(name, today) == 0) continue;
    const char* underscore = strchr(name, '_');
    size_t prefix_len = underscore ? static_cast<size_t>(underscore - name) : strlen(name);
    if (std::string(name, prefix_len) != base_name) continue;
    std::string full = folder + "\\" + name;
    if (full.size() < MAX_PATH) DeleteFileA(full.c_str());
  }
}

void CLumoBaseLog::LogInfo(const char* file, const char* function, int line, const std::string& message) {
  if (!logger_) return;
  const char* base = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  // Only the prefix is part of the format string; message is passed as an argument, so braces in
  // it are printed as they stand.
  std::string format = std::string("[") + base + " " + function + ": " + std::to_string(line) + "] log:{}";
  logger_->info(fmt::runtime(format), message);
}

}  // namespace ketra
