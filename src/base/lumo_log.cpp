#include "base/lumo_log.h"

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <vector>

#include <spdlog/details/os.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include "base/scoped_handle.h"
#include "base/file_paths.h"
#include "base/private_folder.h"
#include "base/product.h"
#include "base/text.h"
#include "base/trace.h"

namespace ketra {
namespace {
std::wstring& LogBaseName() {
  static std::wstring name = kDefaultInstallLogBaseName;
  return name;
}

std::wstring NoTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}


std::wstring ExpandedShortNames(const std::wstring& path) {
  DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = GetLongPathNameW(path.c_str(), &out[0], n);
  if (n == 0 || n >= out.size()) return path;
  out.resize(n);
  return out;
}

std::wstring FinalPath(HANDLE h) {
  DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  n = GetFinalPathNameByHandleW(h, &out[0], static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= out.size()) return {};
  out.resize(n);
  return out;
}

bool ProcessIsElevated() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated;
}

std::wstring ProfileFolder() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::wstring out = SUCCEEDED(hr) && path ? path : L"";
  CoTaskMemFree(path);
  return out.empty() ? out : ExpandedShortNames(out);
}

}  // namespace

// spdlog's daily file sink over a file this code opened itself (OpenDayLogFile),
// with the library's own daily names and its rotation at 23:59. Every line has
// one form, "[2024-05-01 09:30:00.123] [info] [thread] text": it is written
// here rather than through spdlog's pattern formatter, whose every flag would
// otherwise be linked into each binary that logs.
class DayLogSink : public spdlog::sinks::sink {
 public:
  // base_path: the undated path; today's file is opened at once.
  explicit DayLogSink(const std::wstring& base_path) : base_path_(base_path) {
    OpenFor(spdlog::log_clock::now());
  }
  std::wstring Path() {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
  }

  void log(const spdlog::details::log_msg& msg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (msg.time >= rotation_) OpenFor(msg.time);
    std::string line = FormatLine(msg);
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
      DWORD written = 0;
      if (!WriteFile(file_.Get(), data, static_cast<DWORD>(left), &written, nullptr) || written == 0)
        spdlog::throw_spdlog_ex("Failed writing to file " + WideToAnsi(path_));
      data += written;
      left -= written;
    }
  }
  // Every write goes straight to the file: nothing is buffered here.
  void flush() override {}
  // The line form is fixed (see above).
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  static std::string FormatLine(const spdlog::details::log_msg& msg) {
    using namespace std::chrono;
    tm when = spdlog::details::os::localtime(spdlog::log_clock::to_time_t(msg.time));
    auto ms = duration_cast<milliseconds>(msg.time.time_since_epoch()).count() % 1000;
    const spdlog::string_view_t level = spdlog::level::to_string_view(msg.level);
    char head[96];
    int n = snprintf(head, sizeof head, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] [%.*s] [%lu] ", when.tm_year + 1900,
                     when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, int(ms),
                     int(level.size()), level.data(), static_cast<unsigned long>(msg.thread_id));
    std::string line(head, n > 0 ? static_cast<size_t>(n) : 0);
    line.append(msg.payload.data(), msg.payload.size());
    line += "\r\n";
    return line;
  }

 private:
  void OpenFor(spdlog::log_clock::time_point when) {
    std::string name = spdlog::sinks::daily_filename_calculator::calc_filename(
        WideToAnsi(base_path_), spdlog::details::os::localtime(spdlog::log_clock::to_time_t(when)));
    std::wstring path = AnsiToWide(name);
    UniqueHandle file = OpenDayLogFile(path);
    if (!file) spdlog::throw_spdlog_ex("Failed opening file " + name + " for writing");
    file_ = std::move(file);
    path_ = path;
    rotation_ = NextRotation();
  }
  static spdlog::log_clock::time_point NextRotation() {
    auto now = spdlog::log_clock::now();
    tm date = spdlog::details::os::localtime(spdlog::log_clock::to_time_t(now));
    date.tm_hour = 23;
    date.tm_min = 59;
    date.tm_sec = 0;
    auto rotation = spdlog::log_clock::from_time_t(std::mktime(&date));
    return rotation > now ? rotation : rotation + std::chrono::hours(24);
  }

  std::wstring base_path_;
  std::wstring path_;
  UniqueHandle file_;
  spdlog::log_clock::time_point rotation_;
  std::mutex mutex_;
};

bool LogStaysInTempFolder(bool elevated, const std::wstring& temp, const std::wstring& profile) {
  if (!elevated) return true;
  std::wstring t = NoTrailingSlash(temp), p = NoTrailingSlash(profile);
  if (t.empty() || p.empty() || t.size() <= p.size() + 1 || t[p.size()] != L'\\') return false;
  if (t.find(L"\\..") != std::wstring::npos || t.find(L"\\.\\") != std::wstring::npos) return false;
  return EqualIgnoringCase(t.substr(0, p.size()), p);
}

std::wstring AdminLogFolder() {
  wchar_t windows[MAX_PATH] = {};
  UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return NoTrailingSlash(windows) + L"\\Temp\\KetraInstallerLogs";
}

std::wstring DayLogFolder(const std::wstring& folder_in, UniqueHandle* held) {
  std::wstring folder = NoTrailingSlash(folder_in);
  std::wstring temp = NoTrailingSlash(TempFolder());
  if (temp.empty() || !EqualIgnoringCase(folder, temp) || !ProcessIsElevated()) return folder;
  std::wstring profile = ProfileFolder();
  if (LogStaysInTempFolder(true, ExpandedShortNames(temp), profile)) return folder;

  std::wstring admin = AdminLogFolder();
  if (admin.empty()) return {};
  UniqueSecurityDescriptor sd(NewPrivateFolderDescriptor(true));
  SECURITY_ATTRIBUTES sa = {sizeof sa, sd.Get(), FALSE};
  if (!sd || (!CreateDirectoryW(admin.c_str(), &sa) && GetLastError() != ERROR_ALREADY_EXISTS)) {
    TraceFailedCall(L"CreateDirectoryW", GetLastError(), L"log folder %s", admin.c_str());
    return {};
  }
  // Held for the process's life: the folder cannot be renamed away and
  // replaced while the log is written in it.
  UniqueHandle h = OpenHeldFolder(admin);
  if (!h) {
    TraceFailedCall(L"CreateFileW", GetLastError(), L"log folder %s", admin.c_str());
    return {};
  }
  if (!CheckHeldFolder(h.Get(), admin)) return {};
  DebugTrace(L"day log: %s is not this user's own temporary folder, the log goes to %s\r\n", temp.c_str(),
             admin.c_str());
  *held = std::move(h);
  return admin;
}

UniqueHandle OpenDayLogFile(const std::wstring& path) {
  const DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  // CREATE_NEW first: creating never goes through a link of that name (not
  // even a dangling one), and an existing name is then opened as it is.
  UniqueHandle file(CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr));
  if (!file && GetLastError() == ERROR_FILE_EXISTS)
    file.Reset(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!file) {
    TraceFailedCall(L"CreateFileW", GetLastError(), L"day log %s", path.c_str());
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file.Get(), &info)) {
    TraceFailedCall(L"GetFileInformationByHandle", GetLastError(), L"day log %s", path.c_str());
    return {};
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    DebugTrace(kTraceLinkNotFollowed, path.c_str());
    return {};
  }
  if (info.nNumberOfLinks != 1) {
    DebugTrace(L"day log: %s has %lu names, not written\r\n", path.c_str(), info.nNumberOfLinks);
    return {};
  }
  // Where the handle really is must be that name in that folder: a link that
  // the system follows in spite of the flag shows here.
  std::wstring folder = FolderOfPath(path);
  UniqueHandle dir(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::wstring final_dir = dir ? FinalPath(dir.Get()) : std::wstring();
  std::wstring final_file = FinalPath(file.Get());
  std::wstring expected = NoTrailingSlash(final_dir) + L"\\" + path.substr(folder.size() + 1);
  if (final_dir.empty() || final_file.empty() || !EqualIgnoringCase(final_file, expected)) {
    DebugTrace(kTraceLinkNotFollowed, path.c_str());
    return {};
  }
  return file;
}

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
  size_t slash = folder.find_last_of("\\/");
  std::string file = slash == std::string::npos ? folder : folder.substr(slash + 1);
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  size_t dot = file.find_last_of('.');
  base_name = dot == std::string::npos ? file : file.substr(0, dot);

  std::wstring log_folder = DayLogFolder(AnsiToWide(folder), &held_folder_);
  if (log_folder.empty()) {
    OutputDebugStringA("no folder for the log");
    return;
  }
  folder = WideToAnsi(log_folder);

  DeleteOldLogs(folder, base_name);

  try {
    auto sink = std::make_shared<DayLogSink>(log_folder + L"\\" + AnsiToWide(file));
    auto logger = std::make_shared<spdlog::logger>("both", sink);
    sink_ = sink;
    logger_ = logger;
    logger->set_level(spdlog::level::info);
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

std::wstring CLumoBaseLog::FilePath() const { return sink_ ? sink_->Path() : std::wstring(); }

void CLumoBaseLog::LogInfo(const char* file, const char* function, int line, const std::string& message) {
  if (!logger_) return;
  const char* base = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  // The whole line as the message, not as a format string: nothing in a file
  // or function name is read as a replacement field, and no format string
  // is checked at run time.
  std::string text = std::string("[") + base + " " + function + ": " + std::to_string(line) + "] log:" + message;
  logger_->info(spdlog::string_view_t(text));
}

}  // namespace ketra
