/*
 * Checks which emptied parent folders and registry keys an uninstall may remove, and how it
 * reports what is left behind. The choice of parents is tested as tables of plain strings, with no
 * disk or registry involved. Removal and reporting then run against real temporary folders and
 * real keys under HKLM, so the process needs the right to create keys there. Those tests build the
 * state an uninstall leaves, make one or two calls, and look at what still exists.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "uninstall_outcome.h"

namespace {

struct FolderCase {
  const wchar_t* install_dir;
  const wchar_t* basepath;
  // Compared in order: the nearest parent comes first, the one furthest up last.
  std::vector<std::wstring> parents;
};

class ParentFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ParentFoldersTest, OnlyTheFoldersOfTheProductsOwnPath) {
  EXPECT_EQ(ketra::ProductParentFolders(GetParam().install_dir, GetParam().basepath), GetParam().parents);
}

// The last part of basepath is the install folder itself, so A\B\C under C:\P gives C:\P\A\B and
// then C:\P\A, but not C:\P. Matching ignores case and a trailing backslash, and the result keeps
// the spelling of install_dir. Whole names must match: XAcme ends in Acme but is a different
// folder. A basepath of one name has no parents to give.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParentFoldersTest,
    ::testing::Values(
        FolderCase{L"C:\\Program Files\\Acme\\AcmeNotes", L"Acme\\AcmeNotes", {L"C:\\Program Files\\Acme"}},
        FolderCase{L"C:\\Program Files\\acme\\ACMENOTES\\", L"Acme\\AcmeNotes", {L"C:\\Program Files\\acme"}},
        FolderCase{L"C:\\P\\A\\B\\C", L"A\\B\\C", {L"C:\\P\\A\\B", L"C:\\P\\A"}},
        // A folder the user chose elsewhere: its parents are not the product's.
        FolderCase{L"D:\\Tools\\Notes", L"Acme\\AcmeNotes", {}},
        FolderCase{L"C:\\Program Files\\XAcme\\AcmeNotes", L"Acme\\AcmeNotes", {}},
        FolderCase{L"C:\\Program Files\\AcmeNotes", L"AcmeNotes", {}},
        // Never up to the drive.
        FolderCase{L"C:\\Acme\\AcmeNotes", L"Acme\\AcmeNotes", {L"C:\\Acme"}},
        FolderCase{L"D:\\", L"Acme", {}}));

struct KeyCase {
  const wchar_t* key;
  std::vector<std::wstring> parents;
};

class ParentKeysTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ParentKeysTest, NeverAFirstLevelKeyOrOneWindowsKeeps) {
  EXPECT_EQ(ketra::ProductParentKeys(GetParam().key), GetParam().parents);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParentKeysTest,
    ::testing::Values(KeyCase{L"SOFTWARE\\Acme\\AcmeNotes", {L"SOFTWARE\\Acme"}},
                      KeyCase{L"SOFTWARE\\Acme\\Notes\\Data\\", {L"SOFTWARE\\Acme\\Notes", L"SOFTWARE\\Acme"}},
                      KeyCase{L"SOFTWARE\\AcmeNotes", {}},
                      KeyCase{L"SOFTWARE\\WOW6432Node\\AcmeNotes", {}},
                      KeyCase{L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\AcmeNotes", {}},
                      KeyCase{L"SOFTWARE\\Policies\\Acme\\AcmeNotes", {}},
                      KeyCase{L"SOFTWARE\\Classes\\Acme.Note", {}}));

// A drive root keeps its backslash because "D:" alone means the current folder on that drive.
// InFolder therefore must not add a second one after a root.
TEST(UninstallOutcomeTest, DriveRootsAndFileNames) {
  EXPECT_EQ(ketra::NormalFolder(L"D:"), L"D:\\");
  EXPECT_EQ(ketra::NormalFolder(L"D:\\"), L"D:\\");
  EXPECT_EQ(ketra::NormalFolder(L"C:\\A\\B\\\\"), L"C:\\A\\B");
  EXPECT_EQ(ketra::InFolder(L"D:\\", L"Uninst.dar0"), L"D:\\Uninst.dar0");
  EXPECT_EQ(ketra::InFolder(L"C:\\A", L"Uninst.dar0"), L"C:\\A\\Uninst.dar0");
  EXPECT_TRUE(ketra::IsDriveRoot(L"D:"));
  EXPECT_FALSE(ketra::IsDriveRoot(L"D:\\A"));
}

TEST(UninstallOutcomeTest, EmptyParentsGoAParentWithAnythingElseStays) {
  const std::wstring root = ketra_test::MakeTempFolder(L"parents");
  for (const wchar_t* sub : {L"\\Acme", L"\\Other", L"\\Other\\Acme", L"\\Other\\Beside"})
    ASSERT_TRUE(CreateDirectoryW((root + sub).c_str(), nullptr));
  // The install folders themselves are gone already.
  ketra::RemoveEmptyProductParents(root + L"\\Acme\\AcmeNotes", L"Acme\\AcmeNotes", L"");
  ketra::RemoveEmptyProductParents(root + L"\\Other\\Acme\\AcmeNotes", L"Other\\Acme\\AcmeNotes", L"");
  EXPECT_FALSE(ketra_test::Exists(root + L"\\Acme"));
  // Other\Acme was empty, while Other still holds Beside, so the climb ends there.
  EXPECT_FALSE(ketra_test::Exists(root + L"\\Other\\Acme"));
  EXPECT_TRUE(ketra_test::Exists(root + L"\\Other\\Beside"));

  // Nothing goes while the install folder itself is there.
  ASSERT_TRUE(CreateDirectoryW((root + L"\\Acme").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\Acme\\AcmeNotes").c_str(), nullptr));
  ketra::RemoveEmptyProductParents(root + L"\\Acme\\AcmeNotes", L"Acme\\AcmeNotes", L"");
  EXPECT_TRUE(ketra_test::Exists(root + L"\\Acme\\AcmeNotes"));
}

TEST(UninstallOutcomeTest, AnEmptyParentKeyGoesOneWithAValueOrSubkeyStays) {
  const std::wstring base = L"SOFTWARE\\KetraOutcomeTest";
  // Clears what a run stopped by a failed ASSERT may have left; the result is ignored because the
  // key is normally absent.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\Valued").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr),
            ERROR_SUCCESS);
  DWORD one = 1;
  // Valued has no subkeys, only this value. Windows deletes a key that holds values without
  // complaint, so the values must be checked before deleting.
  RegSetValueExW(k, L"kept", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(k);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\Empty\\Inner").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // A deleted key lingers until its last handle is closed, so this one is closed before the
  // removal.
  RegCloseKey(k);
  // The products' own keys are gone; the parents above them are looked at.
  ketra::RemoveEmptyProductParents(L"", L"", base + L"\\Valued\\Product");
  // Two levels go here: Inner is empty, and removing it leaves Empty empty as well.
  ketra::RemoveEmptyProductParents(L"", L"", base + L"\\Empty\\Inner\\Product");
  auto exists = [](const std::wstring& key) {
    HKEY h = nullptr;
    bool found = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS;
    if (h) RegCloseKey(h);
    return found;
  };
  EXPECT_TRUE(exists(base + L"\\Valued"));
  EXPECT_FALSE(exists(base + L"\\Empty"));
  EXPECT_TRUE(exists(base));  // Valued is still in it
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, base.c_str());
}

TEST(UninstallOutcomeTest, WhatRemainsNamesEachFileWithItsReasonAndEachKey) {
  const std::wstring dir = ketra_test::MakeTempFolder(L"remains");
  ASSERT_TRUE(CreateDirectoryW((dir + L"\\sub").c_str(), nullptr));
  ketra_test::WriteFile(dir + L"\\sub\\held.dll", "x");
  // Share mode 0 makes every other attempt to read or delete the file fail with error 32, a
  // sharing violation, for as long as this handle is open. WhatRemains has to run before it is
  // closed.
  HANDLE held = CreateFileW((dir + L"\\sub\\held.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::vector<std::wstring> lines =
      ketra::WhatRemains(dir, {L"SOFTWARE\\Microsoft", L"SOFTWARE\\KetraOutcomeTestNone"});
  CloseHandle(held);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], L"install folder " + dir + L" remains:");
  // rfind from position 0 is a prefix test, leaving the wording after the error number open.
  EXPECT_EQ(lines[1].rfind(L"  left: " + dir + L"\\sub\\held.dll (error 32", 0), 0u);
  EXPECT_EQ(lines[2], L"registry key HKLM\\SOFTWARE\\Microsoft remains");
  EXPECT_TRUE(ketra::WhatRemains(dir + L"\\gone", {L"SOFTWARE\\KetraOutcomeTestNone"}).empty());
  EXPECT_EQ(ketra::WhatRemains(L"D:\\", {}),
            std::vector<std::wstring>{L"install folder D:\\ remains: a drive root, whose files the uninstall leaves alone"});
}

}  // namespace
