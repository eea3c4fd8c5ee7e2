#include <gtest/gtest.h>

#include "base/delete_routines.h"
#include "test_util.h"

using ketra::DeleteDirectories;
using ketra::DeleteDirectoriesEx;
using ketra_test::Exists;
using ketra_test::MakeLongTree;
using ketra_test::MakeTempFolder;
using ketra_test::WriteFile;

namespace {

TEST(DeleteDirectoriesTest, RemovesTreeWithReadOnlyFile) {
  std::wstring root = MakeTempFolder(L"del");
  CreateDirectoryW((root + L"\\a").c_str(), nullptr);
  CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr);
  WriteFile(root + L"\\a\\b\\ro.txt", "x");
  SetFileAttributesW((root + L"\\a\\b\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteFile(root + L"\\top.txt", "y");
  DeleteDirectories(root);
  EXPECT_FALSE(Exists(root));
}

TEST(DeleteDirectoriesTest, CurrentDirectoryIsLeftForItsParent) {
  std::wstring root = MakeTempFolder(L"cwd");
  std::wstring inner = root + L"\\inner";
  CreateDirectoryW(inner.c_str(), nullptr);
  WriteFile(inner + L"\\f.txt", "z");
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(inner.c_str()));
  DeleteDirectories(inner);
  wchar_t now[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, now);
  EXPECT_FALSE(Exists(inner));
  EXPECT_EQ(std::wstring(now), root);
  SetCurrentDirectoryW(before);
  DeleteDirectories(root);
}

TEST(DeleteDirectoriesTest, WildcardPatternDeletesMatchesOnly) {
  std::wstring root = MakeTempFolder(L"pat");
  WriteFile(root + L"\\a.log", "1");
  WriteFile(root + L"\\b.log", "2");
  WriteFile(root + L"\\keep.txt", "3");
  DeleteDirectories(root + L"\\*.log");
  EXPECT_FALSE(Exists(root + L"\\a.log"));
  EXPECT_FALSE(Exists(root + L"\\b.log"));
  EXPECT_TRUE(Exists(root + L"\\keep.txt"));
  DeleteDirectories(root);
}

TEST(DeleteDirectoriesTest, OverlongPathDeletesNothing) {
  std::wstring root = MakeTempFolder(L"long");
  WriteFile(root + L"\\f.txt", "1");
  std::wstring overlong = root + L"\\" + std::wstring(260, L'x');
  DeleteDirectories(overlong);
  // The same folder named through a path of 260 or more characters.
  std::wstring padded = root;
  while (padded.size() < 262) padded += L"\\.";
  DeleteDirectories(padded);
  EXPECT_TRUE(Exists(root + L"\\f.txt"));
  DeleteDirectories(root);
}

TEST(DeleteDirectoriesExTest, ReportsTheLockedFileAndDeletesTheRest) {
  std::wstring root = MakeTempFolder(L"ex");
  CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
  WriteFile(root + L"\\sub\\locked.bin", "L");
  WriteFile(root + L"\\sub\\free.bin", "F");
  WriteFile(root + L"\\other.bin", "O");
  HANDLE held = CreateFileW((root + L"\\sub\\locked.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::wstring, DWORD>> failures;
  DeleteDirectoriesEx(root, [&](const std::wstring& path, DWORD code) {
    failures.emplace_back(path, code);
  });
  CloseHandle(held);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, root + L"\\sub\\locked.bin");
  EXPECT_EQ(failures[0].second, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(Exists(root + L"\\sub\\free.bin"));
  EXPECT_FALSE(Exists(root + L"\\other.bin"));
  EXPECT_TRUE(Exists(root + L"\\sub"));
  DeleteDirectories(root);
  EXPECT_FALSE(Exists(root));
}

// A given path keeps its limit; what the walk meets below it has none.
TEST(DeleteDirectoriesTest, RemovesATreeWhosePathsGoPastMaxPath) {
  std::wstring root = MakeTempFolder(L"deep");
  std::wstring deep_file = MakeLongTree(root, 15);
  ASSERT_GT(deep_file.size(), 450u);
  DeleteDirectories(root);
  EXPECT_FALSE(Exists(root));
}

TEST(DeleteDirectoriesExTest, ReportsALockedFilePastMaxPathWithItsFullPath) {
  std::wstring root = MakeTempFolder(L"deepex");
  std::wstring deep_file = MakeLongTree(root, 15);
  WriteFile(L"\\\\?\\" + root + L"\\free.bin", "F");
  HANDLE held = CreateFileW((L"\\\\?\\" + deep_file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::wstring, DWORD>> failures;
  DeleteDirectoriesEx(root, [&](const std::wstring& path, DWORD code) {
    failures.emplace_back(path, code);
  });
  CloseHandle(held);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, deep_file);
  EXPECT_EQ(failures[0].second, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(Exists(root + L"\\free.bin"));
  EXPECT_TRUE(Exists(L"\\\\?\\" + deep_file));
  DeleteDirectories(root);
  EXPECT_FALSE(Exists(root));
}

}  // namespace
