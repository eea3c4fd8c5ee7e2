/*
 * Checks the daily log against the real file system: how old logs are swept, how script output
 * reaches the dated file, how that file is opened, and which folder and base name it may use. The
 * tests write real files into fresh temporary folders and then read back contents, existence or
 * trace text. TodayName rebuilds the dated name independently of the logger, so the two must
 * agree. The folder tests also change process-wide environment variables and create folders at
 * fixed paths, which is why the order of creating, holding and removing matters there.
 */
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <regex>
#include <utility>
#include <vector>

#include "base/delete_routines.h"
#include "base/file_paths.h"
#include "base/lumo_log.h"
#include "base/private_folder.h"
#include "base/text.h"
#include "engine/script_engine.h"
#include "op_test_util.h"
#include "test_util.h"

using ketra::CLumoBaseLog;
using ketra_test::Exists;
using ketra_test::MakeTempFolder;
using ketra_test::WriteFile;

namespace {

// Uses local time, not UTC, and zero-pads month and day: base "Acme" on 8 March 2024 gives
// "Acme_2024-03-08.log".
std::wstring TodayName(const std::wstring& base) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t name[MAX_PATH];
  swprintf(name, MAX_PATH, L"%ls_%04d-%02d-%02d.log", base.c_str(), now.wYear, now.wMonth, now.wDay);
  return name;
}

// Gives a failed assertion something to show: the names actually present, with "." and ".." among
// them. A folder that cannot be opened yields a message instead of an empty string, so the two
// cases stay distinct.
std::string ListFolder(const std::wstring& dir) {
  std::string names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return "(cannot list " + ketra::WideToUtf8(dir) + ")";
  // FindFirstFileW has already filled in the first entry, so it must be used before FindNextFileW
  // overwrites it.
  do names += ketra::WideToUtf8(fd.cFileName) + " ";
  while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

TEST(DeleteOldLogsTest, RemovesEarlierLogsOfThisInstallerOnly) {
  std::wstring dir = MakeTempFolder(L"logs");
  const std::wstring base = L"LumoDesktopCalendarInstall";
  struct Entry {
    std::wstring name;
    bool kept;
  };
  // The part before "_" has to equal the base name exactly. "..._notes.txt" therefore goes despite
  // its extension, while "...X_1.log" (longer name) and the base name plus ".log" (no "_") stay.
  // Today's log matches too but is spared.
  const Entry entries[] = {
      {base + L"_2024-03-08.log", false}, {TodayName(base), true},        {base + L"X_1.log", true},
      {base + L"_notes.txt", false},      {L"other_2024-03-08.log", true}, {base + L".log", true},
      {L"lumodesktopcalendarinstall_2024-01-01.log", true},  // the base name compares case-sensitively
  };
  for (const Entry& e : entries) WriteFile(dir + L"\\" + e.name, "x");
  CreateDirectoryW((dir + L"\\" + base + L"_dir").c_str(), nullptr);

  CLumoBaseLog::DeleteOldLogs(ketra::WideToAnsi(dir), ketra::WideToAnsi(base));

  for (const Entry& e : entries) EXPECT_EQ(Exists(dir + L"\\" + e.name), e.kept) << ketra::WideToUtf8(e.name);
  EXPECT_TRUE(Exists(dir + L"\\" + base + L"_dir"));  // a folder is not deleted
  ketra::DeleteDirectories(dir);
}

TEST(LogoutTest, ScriptLinesReachTheDailyFileVerbatim) {
  std::wstring dir = MakeTempFolder(L"logout");
  std::wstring base_path = dir + L"\\LumoDesktopCalendarInstall.log";
  // The logger is given an undated path; the file it writes carries the date, which is why the
  // test looks for TodayName below.
  CLumoBaseLog::Instance().InitLogger(ketra::WideToAnsi(base_path));
  ASSERT_TRUE(CLumoBaseLog::Instance().HasLogger());

  // Four cases: braces must not be taken as format placeholders, a call without arguments logs an
  // empty message, a number is logged as text, and non-ASCII text arrives in the ANSI code page.
  std::string script = "Lua_Logout('a {} b') Lua_Logout() Lua_Logout(42) Lua_Logout('露莫')";
  ASSERT_TRUE(ketra::KetraScriptEngine::Instance().DoBuffer(script.data(), script.size(), "t"));

  std::wstring file = dir + L"\\" + TodayName(L"LumoDesktopCalendarInstall");
  ASSERT_TRUE(Exists(file)) << ListFolder(dir);
  std::string text = ketra_test::ReadFile(file);
  ASSERT_FALSE(text.empty());
  std::regex line(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] \[\d+\] \[ops_log\.cpp Lua_Logout: \d+\] log:(.*)\r?)");
  std::vector<std::string> messages;
  size_t start = 0;
  // Every line has to match the whole pattern, so a stray or broken line fails too. A trailing
  // newline leaves start equal to the text's size and ends the loop, so no empty last line is
  // tested.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string l = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    messages.push_back(m[1]);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"a {} b", "", "42", ketra::WideToAnsi(L"露莫")}));
  // The file scheduled for deletion at the end of a run is the one written.
  EXPECT_EQ(CLumoBaseLog::Instance().FilePath(), file);
}

// A short write counts as failure, even when the call itself succeeds.
bool Append(HANDLE h, const std::string& text) {
  DWORD written = 0;
  return ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

TEST(DayLogFileTest, OpensForAppendingAndRefusesAFileWithOtherNamesOrAFolder) {
  std::wstring dir = MakeTempFolder(L"daylog");
  // Created when missing; appended to, never truncated, when it exists.
  std::wstring day = dir + L"\\" + TodayName(L"Acme");
  {
    ketra::UniqueHandle h = ketra::OpenDayLogFile(day);
    ASSERT_TRUE(h);
    ASSERT_TRUE(Append(h.Get(), "one\r\n"));
  }
  {
    ketra::UniqueHandle h = ketra::OpenDayLogFile(day);
    ASSERT_TRUE(h);
    ASSERT_TRUE(Append(h.Get(), "two\r\n"));
  }
  EXPECT_EQ(ketra_test::ReadFile(day), "one\r\ntwo\r\n");

  // A second hard link: writing would change the other name's file too.
  std::wstring other = dir + L"\\elsewhere.txt";
  WriteFile(other, "keep");
  std::wstring linked = dir + L"\\" + TodayName(L"Linked");
  // After this the file has two names, "elsewhere.txt" and the day's log name, and the link count
  // of 2 is what the trace reports.
  ASSERT_TRUE(CreateHardLinkW(linked.c_str(), other.c_str(), nullptr));
  {
    ketra_test::TraceCapture traces;
    EXPECT_FALSE(ketra::OpenDayLogFile(linked));
    EXPECT_TRUE(traces.Has("xm day log: " + ketra::WideToUtf8(linked) + " has 2 names, not written\r\n"));
  }
  EXPECT_EQ(ketra_test::ReadFile(other), "keep");

  std::wstring folder = dir + L"\\" + TodayName(L"Folder");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  EXPECT_FALSE(ketra::OpenDayLogFile(folder));
  ketra::DeleteDirectories(dir);
}

// Where an elevated run's log may stay: inside the user's own profile only.
TEST(DayLogFolderTest, AnElevatedRunKeepsItsLogOnlyInItsOwnProfile) {
  // The comparison ignores case and a trailing backslash but respects whole path components:
  // "C:\Users\Ann2" begins with the text "C:\Users\Ann" yet is outside it. The profile folder
  // itself does not count as inside, and a path with ".." is refused because it can lead out
  // again. Without elevation the folder is not restricted.
  struct Case {
    bool elevated;
    const wchar_t* temp;
    bool stays;
  } cases[] = {
      {true, L"C:\\Users\\Ann\\AppData\\Local\\Temp\\", true},
      {true, L"c:\\users\\ann\\appdata\\local\\temp", true},
      {true, L"C:\\Windows\\Temp\\", false},  // SYSTEM's: users create names in it
      {true, L"C:\\Temp\\", false},
      {true, L"C:\\Users\\Ann2\\Temp", false},  // another profile sharing the prefix
      {true, L"C:\\Users\\Ann", false},
      {true, L"C:\\Users\\Ann\\..\\Public\\Temp", false},
      {true, L"", false},
      {false, L"C:\\Temp\\", true},
      {false, L"C:\\Windows\\Temp\\", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ketra::LogStaysInTempFolder(c.elevated, c.temp, L"C:\\Users\\Ann"), c.stays)
        << ketra::WideToUtf8(c.temp) << (c.elevated ? " elevated" : "");
  // With an unknown profile nothing can be shown to lie inside it, so the answer is no.
  EXPECT_FALSE(ketra::LogStaysInTempFolder(true, L"C:\\Users\\Ann\\Temp", L""));
}

// Wine runs every program elevated; its %TEMP% lies in the user's profile.
class TempVariables {
 public:
  // Redirects both variables for the object's lifetime. An unset variable is saved as an empty
  // string, which the destructor turns into a null value so that it is removed again.
  explicit TempVariables(const std::wstring& folder) {
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      wchar_t old[MAX_PATH] = {};
      DWORD n = GetEnvironmentVariableW(name, old, MAX_PATH);
      saved_.push_back({name, n > 0 && n < MAX_PATH ? std::wstring(old) : std::wstring()});
      SetEnvironmentVariableW(name, folder.c_str());
    }
  }
  ~TempVariables() {
    for (const auto& v : saved_) SetEnvironmentVariableW(v.first, v.second.empty() ? nullptr : v.second.c_str());
  }

 private:
  std::vector<std::pair<const wchar_t*, std::wstring>> saved_;
};

TEST(DayLogFolderTest, ASharedTemporaryFolderSendsTheLogToTheHeldAdminFolder) {
  std::wstring own = ketra::TempFolder();
  ASSERT_FALSE(own.empty());
  ketra::UniqueHandle held;
  // TempFolder ends in a separator; it is cut off here, while a later call passes one, so both
  // spellings have to be recognised as the temporary folder.
  std::wstring own_folder = own.substr(0, own.size() - 1);
  EXPECT_EQ(ketra::DayLogFolder(own_folder, &held), own_folder);
  EXPECT_FALSE(held);
  // A folder other than the temporary one is the caller's choice.
  EXPECT_EQ(ketra::DayLogFolder(L"C:\\elsewhere", &held), L"C:\\elsewhere");

  std::wstring shared = L"C:\\shared-temp";
  CreateDirectoryW(shared.c_str(), nullptr);
  // From here on "shared" is the process's temporary folder, so passing it to DayLogFolder is no
  // longer the caller's free choice.
  TempVariables temp(shared);
  const std::wstring admin = ketra::AdminLogFolder();
  wchar_t windows[MAX_PATH] = {};
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  EXPECT_EQ(admin, std::wstring(windows) + L"\\Temp\\KetraInstallerLogs");
  ASSERT_FALSE(Exists(admin));

  // An admin folder that others may write to is not used.
  ASSERT_TRUE(CreateDirectoryW(admin.c_str(), nullptr));
  PSECURITY_DESCRIPTOR everyone = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &everyone,
                                                                   nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(everyone, &present, &dacl, &defaulted);
  // SetNamedSecurityInfoW takes a non-const name, hence the writable copy.
  std::wstring admin_copy = admin;
  ASSERT_EQ(SetNamedSecurityInfoW(&admin_copy[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                  nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  // The DACL pointer refers into this descriptor, so it can be freed only once the permissions are
  // applied.
  LocalFree(everyone);
  {
    ketra_test::TraceCapture traces;
    EXPECT_EQ(ketra::DayLogFolder(shared, &held), L"");
    EXPECT_FALSE(held);
    EXPECT_TRUE(traces.Has("xm private folder: the owner or the permissions of " + ketra::WideToUtf8(admin) +
                           " let others in (0)\r\n"));
  }
  // Clears the way for a freshly made folder. Removal works only on an empty folder, so it also
  // shows that nothing was left in the refused one.
  ASSERT_TRUE(RemoveDirectoryW(admin.c_str()));

  // Made fresh: admin-only, held against renames for as long as the log needs it.
  EXPECT_EQ(ketra::DayLogFolder(shared + L"\\", &held), admin);
  ASSERT_TRUE(held);
  EXPECT_TRUE(ketra_test::Exists(admin));
  EXPECT_FALSE(MoveFileExW(admin.c_str(), (admin + L"-old").c_str(), 0));
  // Ends the hold that made the rename fail, before the folder is removed.
  held.Reset();
  EXPECT_TRUE(RemoveDirectoryW(admin.c_str()));
  RemoveDirectoryW(shared.c_str());
}

}  // namespace

// A product's log name comes from its settings; only a plain name may reach the
// temporary folder's path, and no "_" (the old-log sweep splits names there).
TEST(LogBaseNameTest, OnlyPlainFileNamesAreTaken) {
  struct Case {
    const wchar_t* name;
    bool plain;
  };
  const Case cases[] = {
      {L"LumoDesktopCalendarInstall", true}, {L"Acme Notes Setup", true}, {L"\x9732\x83ab", true},
      {L"", false},       {L"..", false},     {L"..\\..\\Windows\\x", false}, {L"a/b", false},
      {L"C:x", false},    {L"a*", false},     {L"Acme_Install", false},        {L"a\tb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ketra::IsPlainLogBaseName(c.name), c.plain) << ketra::WideToUtf8(c.name);
  // The length limit is inclusive: 100 characters pass, 101 do not.
  EXPECT_FALSE(ketra::IsPlainLogBaseName(std::wstring(101, L'a')));
  EXPECT_TRUE(ketra::IsPlainLogBaseName(std::wstring(100, L'a')));
}
