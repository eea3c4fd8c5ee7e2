/*
 * Checks which install folders are refused, what access rights an accepted one gets, and how it is
 * made on disk. A table of paths goes through NormalizeFolder and CheckInstallFolder against the
 * folders of Fixed(), so the verdicts do not hang on where Windows is installed. The access rules
 * are tested in memory: InstallFolderSddl gives the text for a FolderPart, Descriptor converts it,
 * and the test reads owner, flags and entries. Later tests call PrepareInstallFolder and
 * ValidateInstallDir, which create real folders.
 */
#include <gtest/gtest.h>

#include "installer/install_folder.h"

#include <sddl.h>

#include "test_util.h"

using ketra::CheckInstallFolder;
using ketra::FolderPart;
using ketra::FolderRefusal;
using ketra::InstallFolderSddl;
using ketra::NormalizeFolder;
using ketra::PrepareInstallFolder;
using ketra_test::Exists;
using ketra_test::MakeTempFolder;
using ketra_test::WriteFile;

namespace {

// A machine as a test can fix it: the decision does not depend on the prefix.
ketra::SystemFolders Fixed() {
  ketra::SystemFolders s;
  s.windows = {L"C:\\Windows"};
  // These are refused as themselves, not for what lies below: C:\ProgramData gives kSharedRoot,
  // C:\ProgramData\Lumo is accepted. The windows folder differs, as C:\Windows\Temp\Lumo is
  // refused too. bob is listed here and also lies directly under the profiles folder; the expected
  // kSharedRoot, where alice gets kProfileRoot, fixes which reason wins.
  s.roots = {L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\ProgramData", L"C:\\Users\\bob"};
  // C:\Users\alice is refused as a direct child, while C:\Users\alice\Apps\Lumo passes. The folder
  // itself counts as a shared root although roots does not name it.
  s.profiles = {L"C:\\Users"};
  return s;
}

struct FolderCase {
  const wchar_t* path;
  FolderRefusal expected;
};

class InstallFolderDecision : public ::testing::TestWithParam<FolderCase> {};

TEST_P(InstallFolderDecision, RefusesUnsafeFolders) {
  const FolderCase& c = GetParam();
  EXPECT_EQ(CheckInstallFolder(NormalizeFolder(c.path), Fixed()), c.expected) << std::wstring(c.path).c_str();
}

// Some rows guard an edge of the comparison. C:\Program Files\..\Windows\Lumo becomes
// C:\Windows\Lumo before it is judged, so the detour does not hide the system folder.
// C:\WindowsApps\Lumo passes, since a match on C:\Windows must end at a separator. D: alone is the
// drive root, but C:Lumo is relative to the current folder of that drive and so not absolute.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallFolderDecision,
    ::testing::Values(FolderCase{L"D:\\", FolderRefusal::kDriveRoot}, FolderCase{L"D:", FolderRefusal::kDriveRoot},
                      FolderCase{L"C:\\\\", FolderRefusal::kDriveRoot},
                      FolderCase{L"C:\\Windows", FolderRefusal::kSystemFolder},
                      FolderCase{L"c:\\windows\\System32", FolderRefusal::kSystemFolder},
                      FolderCase{L"C:\\Windows\\Temp\\Lumo\\", FolderRefusal::kSystemFolder},
                      FolderCase{L"C:\\Program Files\\..\\Windows\\Lumo", FolderRefusal::kSystemFolder},
                      FolderCase{L"C:\\Program Files", FolderRefusal::kSharedRoot},
                      FolderCase{L"C:\\PROGRAM FILES\\", FolderRefusal::kSharedRoot},
                      FolderCase{L"C:\\Program Files (x86)", FolderRefusal::kSharedRoot},
                      FolderCase{L"C:\\ProgramData", FolderRefusal::kSharedRoot},
                      FolderCase{L"C:\\Users", FolderRefusal::kSharedRoot},
                      FolderCase{L"C:\\Users\\alice", FolderRefusal::kProfileRoot},
                      FolderCase{L"C:\\Users\\Public", FolderRefusal::kProfileRoot},
                      FolderCase{L"C:\\Users\\bob", FolderRefusal::kSharedRoot},
                      FolderCase{L"Lumo", FolderRefusal::kNotAbsolute},
                      FolderCase{L"C:Lumo", FolderRefusal::kNotAbsolute},
                      FolderCase{L"\\\\server\\share\\Lumo", FolderRefusal::kNotAbsolute},
                      FolderCase{L"", FolderRefusal::kNotAbsolute},
                      // What an install folder normally is.
                      FolderCase{L"C:\\Program Files\\Harwell\\LumoDesktopCalendar", FolderRefusal::kAccepted},
                      FolderCase{L"C:\\WindowsApps\\Lumo", FolderRefusal::kAccepted},
                      FolderCase{L"C:\\ProgramData\\Lumo", FolderRefusal::kAccepted},
                      FolderCase{L"C:\\Users\\alice\\Apps\\Lumo", FolderRefusal::kAccepted},
                      FolderCase{L"D:\\Lumo", FolderRefusal::kAccepted}));

// The descriptor read back from what the SDDL makes, before anything applies it.
struct Descriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  explicit Descriptor(FolderPart part) {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(InstallFolderSddl(part).c_str(), SDDL_REVISION_1, &sd,
                                                         nullptr);
  }
  // The conversion allocates the descriptor for LocalFree, which accepts null. A copy of this
  // object would free the same memory twice.
  ~Descriptor() { LocalFree(sd); }
};

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// Rights that change content, attributes, the access list or the owner. FILE_GENERIC_WRITE would
// not do in their place: it contains READ_CONTROL and SYNCHRONIZE, which FILE_GENERIC_READ has
// too, so a read-only entry would count as writing.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                     FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL;

struct PartCase {
  FolderPart part;
  bool is_protected;
  BYTE inherit_flags;        // OI/CI/ID expected on every entry
  ACCESS_MASK users;         // what Users get
  ACCESS_MASK users_never;   // what Users must not get
};

class InstallFolderDescriptor : public ::testing::TestWithParam<PartCase> {};

// Reads the owner first, then the protection flag, then the entries one by one. owner and dacl
// point into the descriptor held by d, so they are not freed and are valid only while d lives.
TEST_P(InstallFolderDescriptor, AdministratorsOwnAndOnlyTheyWrite) {
  const PartCase& c = GetParam();
  Descriptor d(c.part);
  ASSERT_NE(d.sd, nullptr);

  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(d.sd, &owner, &defaulted));
  EXPECT_TRUE(IsWellKnown(owner, WinBuiltinAdministratorsSid));

  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(d.sd, &control, &revision));
  EXPECT_EQ((control & SE_DACL_PROTECTED) != 0, c.is_protected);

  BOOL present = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(d.sd, &present, &dacl, &defaulted));
  // An absent list and a null one both mean full access for everyone, so neither may pass as a
  // list without unwanted entries.
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  // With exactly three entries and three flags to be set below, a repeated account would leave one
  // flag false and fail the test.
  ASSERT_EQ(dacl->AceCount, 3);
  bool system = false, admins = false, users = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    // A deny entry has the same layout and the opposite effect, so the type is checked before the
    // mask is read.
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, c.inherit_flags);
    PSID sid = &ace->SidStart;
    if (IsWellKnown(sid, WinLocalSystemSid)) {
      system = ace->Mask == FILE_ALL_ACCESS;
    } else if (IsWellKnown(sid, WinBuiltinAdministratorsSid)) {
      admins = ace->Mask == FILE_ALL_ACCESS;
    } else if (IsWellKnown(sid, WinBuiltinUsersSid)) {
      users = true;
      EXPECT_EQ(ace->Mask, c.users);
      EXPECT_EQ(ace->Mask & c.users_never, 0u);
    } else {
      ADD_FAILURE() << "an entry for another account";
    }
    // Nobody but SYSTEM and Administrators may write, whatever the account.
    if (IsWellKnown(sid, WinWorldSid) || IsWellKnown(sid, WinAuthenticatedUserSid))
      ADD_FAILURE() << "an entry for Everyone or Authenticated Users";
  }
  EXPECT_TRUE(system);
  EXPECT_TRUE(admins);
  EXPECT_TRUE(users);
}

// 0x120089 | 0x1200a0 = 0x1200a9, the number the SDDL of the top folder gives to Users.
constexpr ACCESS_MASK kReadRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// This is kReadRun (0x1200a9) plus DELETE (0x10000) and 0x116 for writing data, appending,
// extended attributes and attributes. FILE_DELETE_CHILD (0x40) stays out, as kLogNever checks.
constexpr ACCESS_MASK kLogUsers = 0x1301bf;  // read, run, write and delete; no other's entries, no list change
constexpr ACCESS_MASK kLogNever = WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL;
constexpr BYTE kOICI = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// The file parts have no object or container flag, since nothing lies below a file to pass entries
// on to. The parts below a folder carry INHERITED_ACE, as if their entries had come down from it.
INSTANTIATE_TEST_SUITE_P(
    Parts, InstallFolderDescriptor,
    ::testing::Values(PartCase{FolderPart::kTop, true, kOICI, kReadRun, kWriteRights},
                      PartCase{FolderPart::kBelowFolder, false, kOICI | INHERITED_ACE, kReadRun, kWriteRights},
                      PartCase{FolderPart::kBelowFile, false, INHERITED_ACE, kReadRun, kWriteRights},
                      PartCase{FolderPart::kLogFolder, true, kOICI, kLogUsers, kLogNever},
                      PartCase{FolderPart::kBelowLogFolder, false, kOICI | INHERITED_ACE, kLogUsers, kLogNever},
                      PartCase{FolderPart::kBelowLogFile, false, INHERITED_ACE, kLogUsers, kLogNever}));

// Compares the text itself, so even another order of the same entries fails. The two strings
// differ in the Users mask alone.
TEST(InstallFolderTest, TheTopEntriesAreWhatTheHelperLibraryGave) {
  // The folder list func_helper.dll's AllowAccountPrivilege sets, plus the owner.
  EXPECT_EQ(InstallFolderSddl(FolderPart::kTop), L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
  EXPECT_EQ(InstallFolderSddl(FolderPart::kLogFolder),
            L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)");
}

// The real folders of this system: refused, and nothing is made there.
TEST(InstallFolderTest, SystemFoldersOfThisMachineAreRefusedUntouched) {
  wchar_t windows[MAX_PATH];
  ASSERT_TRUE(GetWindowsDirectoryW(windows, MAX_PATH));
  // A folder that should not exist yet. PrepareInstallFolder makes missing folders, so its absence
  // at the end shows that the refusal left nothing behind there.
  std::wstring inside = std::wstring(windows) + L"\\KetraInstallTest";
  for (const std::wstring& path : {std::wstring(windows) + L"\\system32", inside, std::wstring(L"C:\\")}) {
    EXPECT_FALSE(PrepareInstallFolder(path)) << std::string(path.begin(), path.end());
  }
  EXPECT_FALSE(Exists(inside));
}

TEST(InstallFolderTest, NewFolderIsCreatedWithParents) {
  std::wstring root = MakeTempFolder(L"inst");
  std::wstring folder = root + L"\\Harwell\\Lumo";
  ASSERT_TRUE(PrepareInstallFolder(folder + L"\\"));
  DWORD attrs = GetFileAttributesW(folder.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory test below would pass for a
  // missing folder without this line.
  EXPECT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(InstallFolderTest, ExistingTreeIsWalkedWhole) {
  std::wstring root = MakeTempFolder(L"exist");
  CreateDirectoryW((root + L"\\log").c_str(), nullptr);
  CreateDirectoryW((root + L"\\ZipUpdater").c_str(), nullptr);
  CreateDirectoryW((root + L"\\ZipUpdater\\log").c_str(), nullptr);
  CreateDirectoryW((root + L"\\res").c_str(), nullptr);
  WriteFile(root + L"\\res\\calendar.ini", "x");
  WriteFile(root + L"\\log\\today.log", "y");
  WriteFile(root + L"\\app.exe", "z");
  EXPECT_TRUE(PrepareInstallFolder(root));
  // The walk changed no content.
  EXPECT_EQ(ketra_test::ReadFile(root + L"\\res\\calendar.ini"), "x");
  EXPECT_EQ(ketra_test::ReadFile(root + L"\\log\\today.log"), "y");
}

TEST(InstallFolderTest, AFileOfThatNameIsRefused) {
  std::wstring root = MakeTempFolder(L"file");
  WriteFile(root + L"\\Lumo", "not a folder");
  // The rules come from Fixed() but the path is a real one, so it must lie outside the fixed
  // system folders for the file on disk to decide the verdict.
  EXPECT_EQ(CheckInstallFolder(NormalizeFolder(root + L"\\Lumo"), Fixed()), FolderRefusal::kNotAFolder);
  EXPECT_FALSE(PrepareInstallFolder(root + L"\\Lumo"));
}

// --- the window's checks -------------------------------------------------------

TEST(InstallFolderTest, ValidFolderNeedsADriveLetterAndIsMadeWithItsParents) {
  EXPECT_FALSE(ketra::ValidateInstallDir(L"Harwell\\Lumo"));
  EXPECT_FALSE(ketra::ValidateInstallDir(L"\\\\server\\share\\Lumo"));
  std::wstring folder = MakeTempFolder(L"valid") + L"\\Harwell\\Lumo";
  EXPECT_TRUE(ketra::ValidateInstallDir(folder));
  EXPECT_TRUE(Exists(folder));
  EXPECT_TRUE(ketra::ValidateInstallDir(folder)) << "an existing folder passes";
}

TEST(InstallFolderTest, BrowsedFolderIsTakenAsItStandsOnlyWhenItEndsInTheBaseName) {
  struct Case {
    const wchar_t* chosen;
    bool taken;
  };
  // The last part of the path must equal the base name in exact case. Slash and backslash both end
  // the part before it, and a name without either is its own last part.
  const Case cases[] = {
      {L"D:\\Apps\\LumoCalendar", true},
      {L"D:\\Apps/LumoCalendar", true},
      {L"LumoCalendar", true},
      {L"D:\\Apps\\lumocalendar", false},
      {L"D:\\Apps\\LumoCalendar2", false},
      {L"D:\\LumoCalendar\\Apps", false},
      {L"D:\\", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ketra::CheckDir(c.chosen, L"LumoCalendar"), c.taken) << std::wstring(c.chosen).c_str();
}

TEST(InstallFolderTest, RequiredSpaceIsTheSettingsNumberOrNothing) {
  struct Case {
    const wchar_t* text;
    unsigned long long bytes;
  };
  // 8589934592 is 2 to the power 33, too large for 32 bits, so the number has to be read as
  // 64-bit.
  const Case cases[] = {
      {L"182958560", 182958560ull}, {L"8589934592", 8589934592ull}, {L"", 0}, {L"lots", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ketra::RequiredDiskBytes(c.text), c.bytes) << std::wstring(c.text).c_str();
}

TEST(InstallFolderTest, FreeSpaceIsReadForTheFoldersVolume) {
  // Free space changes while tests run, so the check asks for no exact figure.
  EXPECT_GT(ketra::VolumeFreeBytes(MakeTempFolder(L"space")), 0ull);
}

}  // namespace
