#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwchar>
#include <utility>
#include <vector>

#include "base/file_paths.h"
#include "test_util.h"

using ketra::DeleteTree;
using ketra::ExtendedLengthPath;
using ketra::JudgeOpenedEntry;
using ketra::OpenedEntry;
using ketra::TreeDeleteOptions;
using ketra_test::MakeLongTree;
using ketra_test::MakeTempFolder;
using ketra_test::WriteFile;

namespace {

// Bare, a drive's root is "C:", to put a name after; as a folder to work in (a
// shortcut's, a started program's) it keeps its backslash, as
// PathRemoveFileSpecW gives it for every path with backslashes alone.
TEST(FilePathsTest, FolderOfPath) {
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
    const wchar_t* work_folder;
  } cases[] = {
      {L"C:\\a\\b.txt", L"C:\\a", L"C:\\a"},
      {L"C:\\a\\b\\", L"C:\\a\\b", L"C:\\a\\b"},
      {L"C:\\a", L"C:", L"C:\\"},
      {L"C:\\", L"C:", L"C:\\"},
      {L"\\\\server\\share\\f", L"\\\\server\\share", L"\\\\server\\share"},
      {L"name.txt", L"", L""},
      {L"", L"", L""},
      {L"C:/a/b", L"", L""},  // only backslashes separate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ketra::FolderOfPath(c.path), c.folder) << c.path;
    EXPECT_EQ(ketra::FolderOfPath(c.path, ketra::DriveRoot::kWithBackslash), c.work_folder) << c.path;
    if (wcschr(c.path, L'/')) continue;
    std::wstring shell(c.path);
    shell.push_back(L'\0');
    PathRemoveFileSpecW(&shell[0]);
    EXPECT_EQ(std::wstring(shell.c_str()), c.work_folder) << c.path;
  }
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

TEST(FilePathsTest, ExtendedLengthPathForms) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
      {L"C:/a/b", L"\\\\?\\C:\\a\\b"},                   // no slash survives the prefix
      {L"C:\\a\\..\\b\\.\\c", L"\\\\?\\C:\\b\\c"},       // nor a dot component
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\?\\C:\\kept\\..\\as is", L"\\\\?\\C:\\kept\\..\\as is"},
      {L"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtendedLengthPath(c.path), c.expected) << c.path;
  std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\f";
  EXPECT_EQ(ExtendedLengthPath(deep), L"\\\\?\\" + deep);
  // The classic form is kept while CreateDirectoryW would still take it.
  std::wstring fits = L"C:\\" + std::wstring(MAX_PATH - 16, L'f');
  EXPECT_EQ(ketra::LongPath(fits), fits);
  EXPECT_EQ(ketra::LongPath(fits + L"\\abc"), L"\\\\?\\" + fits + L"\\abc");
  EXPECT_EQ(ketra::LongPath(deep), L"\\\\?\\" + deep);
}

TEST(DeleteTreeTest, JudgesWhatAnEntryOpenedInsideItsFolderMayBe) {
  const DWORD dir = FILE_ATTRIBUTE_DIRECTORY;
  const DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  const DWORD file = FILE_ATTRIBUTE_ARCHIVE;
  const std::wstring parent = L"\\Device\\HarddiskVolume1\\t";
  struct Case {
    DWORD listed, opened;
    const wchar_t* final_path;
    OpenedEntry expected;
  } cases[] = {
      {dir, dir, L"\\Device\\HarddiskVolume1\\t\\sub", OpenedEntry::kFolder},
      {dir, dir, L"\\DEVICE\\HarddiskVolume1\\T\\SUB", OpenedEntry::kFolder},  // names compare without case
      {file, file, L"\\Device\\HarddiskVolume1\\t\\sub", OpenedEntry::kFile},
      {file, FILE_ATTRIBUTE_READONLY, L"", OpenedEntry::kFile},                  // no final path: the open vouches
      // Swapped for a junction after the listing: the handle is the link itself.
      {dir, link, L"\\Device\\HarddiskVolume1\\t\\sub", OpenedEntry::kLink},
      {link, link, L"", OpenedEntry::kLink},
      // Listed as a link, opened as its target: the open went through it.
      {link, dir, L"\\Device\\HarddiskVolume1\\elsewhere", OpenedEntry::kRefused},
      {link, dir, L"\\Device\\HarddiskVolume1\\t\\sub", OpenedEntry::kRefused},
      // A folder whose handle lands anywhere but the held folder's entry.
      {dir, dir, L"\\Device\\HarddiskVolume1\\Windows\\System32", OpenedEntry::kRefused},
      {dir, dir, L"\\Device\\HarddiskVolume1\\t\\subx", OpenedEntry::kRefused},
      {dir, dir, L"\\Device\\HarddiskVolume1\\t\\other\\sub", OpenedEntry::kRefused},
      {file, INVALID_FILE_ATTRIBUTES, L"", OpenedEntry::kRefused},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JudgeOpenedEntry(c.listed, c.opened, parent, L"sub", c.final_path), c.expected)
        << std::hex << c.listed << " " << c.opened << " " << std::wstring(c.final_path).size();
}

// The final paths the walk compares, read from real handles: a subfolder is
// its folder's entry; judged against another held folder it is refused.
TEST(DeleteTreeTest, FinalPathsOfRealHandlesPlaceAnEntryInItsFolder) {
  std::wstring root = MakeTempFolder(L"final");
  ASSERT_TRUE(CreateDirectoryW((root + L"\\sub").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\other").c_str(), nullptr));
  auto open = [](const std::wstring& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE parent = open(root), other = open(root + L"\\other"), sub = open(root + L"\\sub");
  ASSERT_NE(parent, INVALID_HANDLE_VALUE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ASSERT_NE(sub, INVALID_HANDLE_VALUE);
  std::wstring parent_final = ketra::FinalPathOf(parent), sub_final = ketra::FinalPathOf(sub);
  ASSERT_FALSE(parent_final.empty());
  EXPECT_EQ(JudgeOpenedEntry(FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY, parent_final, L"sub", sub_final),
            OpenedEntry::kFolder)
      << parent_final << " " << sub_final;
  EXPECT_EQ(JudgeOpenedEntry(FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY, ketra::FinalPathOf(other), L"sub",
                             sub_final),
            OpenedEntry::kRefused);
  CloseHandle(sub);
  CloseHandle(other);
  CloseHandle(parent);
  EXPECT_EQ(DeleteTree(root), DWORD(ERROR_SUCCESS));
}

TEST(DeleteTreeTest, RemovesATreeDeeperThanMaxPath) {
  std::wstring root = MakeTempFolder(L"deep");
  std::wstring deep_file = MakeLongTree(root, 15);
  ASSERT_GT(deep_file.size(), 450u);
  ASSERT_TRUE(ketra::PathExists(L"\\\\?\\" + deep_file));
  std::vector<std::wstring> folders;
  TreeDeleteOptions options;
  options.max_path = MAX_PATH;  // holds for the given path, not for what is inside
  options.on_folder = [&](const std::wstring& f) { folders.push_back(f); };
  EXPECT_EQ(DeleteTree(root, options), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(ketra::PathExists(root));
  ASSERT_EQ(folders.size(), 15u);
  EXPECT_EQ(folders.back(), ketra::FolderOfPath(deep_file));
}

TEST(DeleteTreeTest, AGivenPathLongerThanMaxPathIsDeletedWithoutALimit) {
  std::wstring root = MakeTempFolder(L"deepgiven");
  std::wstring deep_file = MakeLongTree(root, 15);
  std::wstring deep_folder = ketra::FolderOfPath(ketra::FolderOfPath(deep_file));
  ASSERT_GT(deep_folder.size(), size_t(MAX_PATH));
  EXPECT_EQ(DeleteTree(deep_folder), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(ketra::PathExists(L"\\\\?\\" + deep_folder));
  EXPECT_TRUE(ketra::PathExists(L"\\\\?\\" + ketra::FolderOfPath(deep_folder)));
  EXPECT_EQ(DeleteTree(root), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(ketra::PathExists(root));
}

}  // namespace
