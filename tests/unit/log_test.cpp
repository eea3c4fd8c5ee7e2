/*
 * Tests the daily log file: the sweep of earlier logs, the path of a script line into the file,
 * and the rule for the base name. The three hang together by the name base_YYYY-MM-DD.log that
 * TodayName rebuilds: the sweep must spare it, the logger must write to it, and the base name may
 * hold no underscore of its own.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/lumo_log.h"
#include "base/text.h"
#include "engine/script_engine.h"
#include "test_util.h"

using ketra::CLumoBaseLog;
using ketra_test::Exists;
using ketra_test::MakeTempFolder;
using ketra_test::WriteFile;

namespace {

std::wstring TodayName(const std::wstring& base) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t name[MAX_PATH];
  swprintf(name, MAX_PATH, L"%ls_%04d-%02d-%02d.log", base.c_str(), now.wYear, now.wMonth, now.wDay);
  return name;
}

std::string ListFolder(const std::wstring& dir) {
  std::string names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return "(cannot list " + ketra::WideToUtf8(dir) + ")";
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
  // The part before the underscore must equal the base name, whatever the ending: _notes.txt goes
  // too. The X row has a longer name before the underscore and the plain .log row has no
  // underscore, so both stay, as does the file of today.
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
  ketra::KetraScriptEngine::DeleteDirectories(dir);
}

TEST(LogoutTest, ScriptLinesReachTheDailyFileVerbatim) {
  std::wstring dir = MakeTempFolder(L"logout");
  std::wstring base_path = dir + L"\\LumoDesktopCalendarInstall.log";
  // The path is given without a date; the logger puts the date in, so the file is looked up by
  // TodayName below.
  CLumoBaseLog::Instance().InitLogger(ketra::WideToAnsi(base_path));
  ASSERT_TRUE(CLumoBaseLog::Instance().HasLogger());

  // The braces would be taken as a placeholder if the message served as a format string. No
  // argument gives an empty message, and the last text reaches the file in the ANSI code page.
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
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string l = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::smatch m;
    // Each line must match as a whole, so a stray or broken line anywhere in the file fails the
    // test.
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    messages.push_back(m[1]);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"a {} b", "", "42", ketra::WideToAnsi(L"露莫")}));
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
  // The longest name taken has 100 characters.
  EXPECT_FALSE(ketra::IsPlainLogBaseName(std::wstring(101, L'a')));
  EXPECT_TRUE(ketra::IsPlainLogBaseName(std::wstring(100, L'a')));
}
