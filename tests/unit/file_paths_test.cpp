/*
 * Checks the path helpers and the DeleteTree walk against the real file system. The tree tests
 * pass callbacks in TreeDeleteOptions, record what the walk announces or fails on, and compare
 * that with its result and with what remains on disk. A file that can't be deleted does not stop
 * the walk, so tests that leave a tree behind finish with a second DeleteTree without options.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/file_paths.h"
#include "test_util.h"

using ketra::DeleteTree;
using ketra::TreeDeleteOptions;
using ketra_test::MakeTempFolder;
using ketra_test::WriteFile;

namespace {

TEST(FilePathsTest, FolderOfPath) {
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
  } cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a"},
      {L"C:\\a\\b\\", L"C:\\a\\b"},
      {L"C:\\a", L"C:"},
      {L"\\\\server\\share\\f", L"\\\\server\\share"},
      {L"name.txt", L""},
      {L"", L""},
      {L"C:/a/b", L""},  // only backslashes separate
  };
  for (const auto& c : cases) EXPECT_EQ(ketra::FolderOfPath(c.path), c.folder) << c.path;
}

TEST(FilePathsTest, ModuleFolderHoldsTheModule) {
  std::wstring path = ketra::ModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(ketra::PathExists(path));
  EXPECT_FALSE(ketra::FolderExists(path));
  std::wstring folder = ketra::ModuleFolder();
  EXPECT_TRUE(ketra::FolderExists(folder));
  // The folder comes without a trailing separator, so one is added here; comparing it too keeps a
  // partial folder name from matching.
  EXPECT_EQ(path.compare(0, folder.size() + 1, folder + L"\\"), 0) << path;
  // Another loaded module is found by its handle.
  std::wstring kernel = ketra::ModulePath(GetModuleHandleW(L"kernel32.dll"));
  // The text \kernel32.dll has 13 characters. A shorter path would make the subtraction in the
  // next line wrap around.
  ASSERT_GE(kernel.size(), 13u);
  EXPECT_EQ(_wcsicmp(kernel.substr(kernel.size() - 13).c_str(), L"\\kernel32.dll"), 0) << kernel;
}

TEST(FilePathsTest, TempFolderEndsWithItsSeparatorAndExists) {
  std::wstring temp = ketra::TempFolder();
  ASSERT_FALSE(temp.empty());
  // Unlike ModuleFolder, this one ends with a backslash, so a file name can be appended directly.
  EXPECT_EQ(temp.back(), L'\\');
  EXPECT_TRUE(ketra::FolderExists(temp));
  EXPECT_FALSE(ketra::PathExists(temp + L"no-such-entry-of-ketra"));
}

TEST(DeleteTreeTest, RemovesNestedFoldersAndReadOnlyFiles) {
  std::wstring root = MakeTempFolder(L"tree");
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
  WriteFile(root + L"\\a\\b\\ro.txt", "r");
  ASSERT_TRUE(SetFileAttributesW((root + L"\\a\\b\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  WriteFile(root + L"\\top.txt", "t");

  std::vector<std::wstring> folders, removed;
  TreeDeleteOptions options;
  options.on_folder = [&](const std::wstring& f) { folders.push_back(f); };
  options.before_remove = [&](const std::wstring& f) { removed.push_back(f); };
  // Any report fails the test: the read-only file has to be deleted without being counted as a
  // failure.
  options.on_file_failure = [](const std::wstring& f, DWORD e) { ADD_FAILURE() << "reported " << e; };
  EXPECT_EQ(DeleteTree(root, options), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(ketra::PathExists(root));
  // Nested folders are announced outer first and removed inner first.
  EXPECT_EQ(folders, (std::vector<std::wstring>{root + L"\\a", root + L"\\a\\b"}));
  // The root itself is passed to before_remove, last of all, but not to on_folder, which hears
  // only of the folders below it. A folder has to be empty to be removed, hence the inner one
  // first.
  EXPECT_EQ(removed, (std::vector<std::wstring>{root + L"\\a\\b", root + L"\\a", root}));
}

TEST(DeleteTreeTest, ReportsAFileInUseAndRemovesTheRest) {
  std::wstring root = MakeTempFolder(L"busy");
  ASSERT_TRUE(CreateDirectoryW((root + L"\\sub").c_str(), nullptr));
  WriteFile(root + L"\\sub\\held.bin", "h");
  WriteFile(root + L"\\sub\\free.bin", "f");
  WriteFile(root + L"\\other.bin", "o");
  // Sharing only reads blocks the delete for as long as this handle is open.
  HANDLE held = CreateFileW((root + L"\\sub\\held.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::wstring, DWORD>> failures;
  TreeDeleteOptions options;
  options.on_file_failure = [&](const std::wstring& f, DWORD e) { failures.emplace_back(f, e); };
  DWORD result = DeleteTree(root, options);
  // Closed before the assertions, since a failed ASSERT returns at once, and before the second
  // walk, which has to succeed.
  CloseHandle(held);

  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, root + L"\\sub\\held.bin");
  EXPECT_EQ(failures[0].second, DWORD(ERROR_SHARING_VIOLATION));
  // The first failure is the walk's result; the folders holding it stay.
  EXPECT_EQ(result, DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(ketra::PathExists(root + L"\\sub\\held.bin"));
  EXPECT_FALSE(ketra::PathExists(root + L"\\sub\\free.bin"));
  EXPECT_FALSE(ketra::PathExists(root + L"\\other.bin"));
  EXPECT_EQ(DeleteTree(root), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(ketra::PathExists(root));
}

TEST(DeleteTreeTest, LengthLimitLeavesEverything) {
  std::wstring root = MakeTempFolder(L"limit");
  WriteFile(root + L"\\f.txt", "f");
  TreeDeleteOptions options;
  // Both limits tried here give the same code and leave the file in place, so the length is
  // checked before anything is deleted.
  options.max_path = root.size();
  EXPECT_EQ(DeleteTree(root, options), DWORD(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(ketra::PathExists(root + L"\\f.txt"));
  options.max_path = root.size() + 1;  // the folder fits, its search pattern does not
  EXPECT_EQ(DeleteTree(root, options), DWORD(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(ketra::PathExists(root + L"\\f.txt"));
  EXPECT_EQ(DeleteTree(root), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(ketra::PathExists(root));
}

TEST(DeleteTreeTest, MissingPathIsAnError) {
  std::wstring root = MakeTempFolder(L"missing");
  DWORD result = DeleteTree(root + L"\\none");
  // The code depends on how the path is first touched: a missing last name gives
  // ERROR_FILE_NOT_FOUND, a search inside a missing folder gives ERROR_PATH_NOT_FOUND. Either one
  // is accepted.
  EXPECT_TRUE(result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) << result;
  EXPECT_TRUE(ketra::FolderExists(root));
  EXPECT_EQ(DeleteTree(root), DWORD(ERROR_SUCCESS));
}

}  // namespace
