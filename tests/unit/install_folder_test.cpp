#include <gtest/gtest.h>

#include "installer/install_folder.h"

#include <sddl.h>

#include "test_util.h"
#include "base/file_paths.h"
#include "base/folder_security.h"
#include "base/scoped_handle.h"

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
  s.roots = {L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\ProgramData", L"C:\\Users\\bob"};
  s.profiles = {L"C:\\Users"};
  s.user_profiles = {L"D:\\Profiles\\carol"};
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
                      // Anything inside a profile is its user's to rename.
                      FolderCase{L"C:\\Users\\alice\\Apps\\Lumo", FolderRefusal::kProfileRoot},
                      FolderCase{L"C:\\Users\\Public\\Lumo", FolderRefusal::kProfileRoot},
                      FolderCase{L"D:\\Profiles\\carol", FolderRefusal::kProfileRoot},
                      FolderCase{L"d:\\profiles\\Carol\\Lumo", FolderRefusal::kProfileRoot},
                      FolderCase{L"Lumo", FolderRefusal::kNotAbsolute},
                      FolderCase{L"C:Lumo", FolderRefusal::kNotAbsolute},
                      FolderCase{L"\\\\server\\share\\Lumo", FolderRefusal::kNotAbsolute},
                      FolderCase{L"", FolderRefusal::kNotAbsolute},
                      // What an install folder normally is.
                      FolderCase{L"C:\\Program Files\\Harwell\\LumoDesktopCalendar", FolderRefusal::kAccepted},
                      FolderCase{L"C:\\WindowsApps\\Lumo", FolderRefusal::kAccepted},
                      FolderCase{L"C:\\ProgramData\\Lumo", FolderRefusal::kAccepted},
                      FolderCase{L"D:\\Profiles\\Lumo", FolderRefusal::kAccepted},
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

constexpr BYTE kOICI = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

struct PartCase {
  FolderPart part;
  bool is_protected;
  BYTE inherit_flags;        // OI/CI/ID expected on every entry that applies to the entry itself
  ACCESS_MASK users;         // what Users get on the entry itself
  ACCESS_MASK users_never;   // what Users must not get on the entry itself
  ACCESS_MASK users_below;   // what an inherit-only entry gives Users on what lies below; 0: none
};

class InstallFolderDescriptor : public ::testing::TestWithParam<PartCase> {};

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
  ASSERT_TRUE(present);
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, c.users_below ? 4 : 3);
  bool system = false, admins = false, users = false, below = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &ace->SidStart;
    if (ace->Header.AceFlags & INHERIT_ONLY_ACE) {
      EXPECT_TRUE(IsWellKnown(sid, WinBuiltinUsersSid));
      EXPECT_EQ(ace->Header.AceFlags, kOICI | INHERIT_ONLY_ACE);
      EXPECT_EQ(ace->Mask, c.users_below);
      below = true;
      continue;
    }
    // The log folder's own entry for Users is for the folder alone.
    bool users_self_only = c.users_below && IsWellKnown(sid, WinBuiltinUsersSid);
    EXPECT_EQ(ace->Header.AceFlags, users_self_only ? 0 : c.inherit_flags);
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
  EXPECT_EQ(below, c.users_below != 0);
  // What the chain check makes of a folder the installer secures (the two
  // protected parts): no account but administrators may replace it or delete
  // in it.
  if (c.is_protected) {
    ACCESS_MASK others = ketra::RightsOfOthers(d.sd, ketra::AdminAccounts{});
    EXPECT_EQ(others & (ketra::kFolderTakeoverRights | FILE_DELETE_CHILD), 0u);
  }
}

constexpr ACCESS_MASK kReadRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// The log folder itself: read, run, add and write files and folders; never
// delete or rename it, change its list or owner, or delete others' entries.
constexpr ACCESS_MASK kLogFolderUsers = 0x1201bf;
constexpr ACCESS_MASK kLogFolderNever = DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL;
// What lies in a log folder: also delete (the application rotates its logs).
constexpr ACCESS_MASK kLogContentUsers = 0x1301bf;
constexpr ACCESS_MASK kLogContentNever = WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL;

INSTANTIATE_TEST_SUITE_P(
    Parts, InstallFolderDescriptor,
    ::testing::Values(PartCase{FolderPart::kTop, true, kOICI, kReadRun, kWriteRights, 0},
                      PartCase{FolderPart::kBelowFolder, false, kOICI | INHERITED_ACE, kReadRun, kWriteRights, 0},
                      PartCase{FolderPart::kBelowFile, false, INHERITED_ACE, kReadRun, kWriteRights, 0},
                      PartCase{FolderPart::kLogFolder, true, kOICI, kLogFolderUsers, kLogFolderNever,
                               kLogContentUsers},
                      PartCase{FolderPart::kBelowLogFolder, false, kOICI | INHERITED_ACE, kLogContentUsers,
                               kLogContentNever, 0},
                      PartCase{FolderPart::kBelowLogFile, false, INHERITED_ACE, kLogContentUsers, kLogContentNever,
                               0}));

TEST(InstallFolderTest, LogRightsAreWriteAndCreateWithoutDelete) {
  EXPECT_EQ(ketra::kLogFolderUserRights, kLogFolderUsers);
  EXPECT_EQ(ketra::kLogFolderUserRights & (DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD), 0u);
  for (ACCESS_MASK needed : {ACCESS_MASK(FILE_ADD_FILE), ACCESS_MASK(FILE_ADD_SUBDIRECTORY), ACCESS_MASK(FILE_TRAVERSE)})
    EXPECT_EQ(ketra::kLogFolderUserRights & needed, needed);
  EXPECT_EQ(ketra::kLogContentUserRights, kLogContentUsers);
}

TEST(InstallFolderTest, TheTopEntriesAreWhatTheHelperLibraryGives) {
  // The lists func_helper.dll's AllowAccountPrivilege applies, with the owner.
  EXPECT_EQ(InstallFolderSddl(FolderPart::kTop), L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
  EXPECT_EQ(InstallFolderSddl(FolderPart::kLogFolder),
            L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1201bf;;;BU)(A;OICIIO;0x1301bf;;;BU)");
}

// --- the chain of folders above the install folder ------------------------------

// Descriptors as Windows has them (read with icacls /save or Get-Acl).
constexpr wchar_t kDataDriveRoot[] =
    L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1301bf;;;AU)(A;OICIIO;SDGXGWGR;;;AU)(A;OICI;0x1200a9;;;BU)";
constexpr wchar_t kSystemDriveRoot[] =
    L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;LC;;;BU)"
    L"(A;CIIO;DC;;;BU)(A;;0x1301bf;;;AU)(A;OICIIO;SDGXGWGR;;;AU)";
#define KETRA_TI L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
constexpr wchar_t kProgramFiles[] =
    L"O:" KETRA_TI L"D:P(A;;FA;;;" KETRA_TI L")(A;CIIO;GA;;;" KETRA_TI L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)"
    L"(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)"
    L"(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)";
#undef KETRA_TI
#define KETRA_BOB L"S-1-5-21-1-2-3-1001"
constexpr wchar_t kBobsProfile[] = L"O:" KETRA_BOB L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" KETRA_BOB L")";
// A folder a user made under a data drive's root: it inherits the root's Modify for Authenticated Users.
constexpr wchar_t kMadeUnderDataRoot[] =
    L"O:" KETRA_BOB L"D:(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1301bf;;;AU)(A;OICIID;0x1200a9;;;BU)";
constexpr wchar_t kOwnedByBob[] = L"O:" KETRA_BOB L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
#undef KETRA_BOB
constexpr wchar_t kUsersMayDelete[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1300a9;;;BU)";
constexpr wchar_t kUsersMayWriteDac[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)(A;;WD;;;BU)";
constexpr wchar_t kUsersMayWriteOwner[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;WO;;;BU)";
constexpr wchar_t kEveryoneGenericAll[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;GA;;;WD)";
constexpr wchar_t kDeleteOnlyBelow[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;SD;;;BU)";
constexpr wchar_t kUsersMayDeleteChildren[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200e9;;;BU)";
constexpr wchar_t kRootUsersMayDeleteChildren[] = L"O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;0x1200e9;;;AU)";
constexpr wchar_t kDenyDoesNotHelp[] = L"O:BAD:P(D;;SD;;;BU)(A;OICI;FA;;;BA)(A;;0x1300a9;;;BU)";
// What Wine reads back for every folder: its user (an administrator there) owns it.
constexpr wchar_t kWineReadBack[] =
    L"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)(A;OICI;0x1200a9;;;WD)";

struct ChainCase {
  const char* name;
  std::vector<std::pair<const wchar_t*, bool>> chain;  // SDDL (nullptr: unreadable), made by this run
  bool installing_account_is_wines;                    // that account counts as an administrator
  ketra::ChainVerdict verdict;
  size_t index;
};

class FolderChainDecision : public ::testing::TestWithParam<ChainCase> {};

TEST_P(FolderChainDecision, RefusesAChainOthersCanChange) {
  const ChainCase& c = GetParam();
  std::vector<ketra::UniqueSecurityDescriptor> owned;
  std::vector<ketra::ChainFolder> chain;
  for (const auto& [sddl, made] : c.chain) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (sddl) ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        << c.name;
    owned.emplace_back(sd);
    ketra::ChainFolder f;
    f.sd = sd;
    f.made_by_us = made;
    chain.push_back(f);
  }
  ketra::AdminAccounts admins;
  if (c.installing_account_is_wines) {
    PSID sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-0-0-0-1000", &sid));
    admins.extra.emplace_back(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
  }
  ketra::ChainResult r = ketra::CheckFolderChain(chain, admins);
  EXPECT_EQ(r.verdict, c.verdict) << c.name;
  if (c.verdict != ketra::ChainVerdict::kSafe) EXPECT_EQ(r.index, c.index) << c.name;
}

using V = ketra::ChainVerdict;
std::wstring Top() { return InstallFolderSddl(FolderPart::kTop); }
const std::wstring kTopSddl = Top();

INSTANTIATE_TEST_SUITE_P(
    Table, FolderChainDecision,
    ::testing::Values(
        ChainCase{"parent made by the installer under a data drive", {{kDataDriveRoot, false}, {kTopSddl.c_str(), true}},
                  false, V::kSafe, 0},
        ChainCase{"an earlier install's parent", {{kDataDriveRoot, false}, {kTopSddl.c_str(), false}}, false,
                  V::kSafe, 0},
        ChainCase{"Program Files", {{kSystemDriveRoot, false}, {kProgramFiles, false}}, false, V::kSafe, 0},
        ChainCase{"Program Files, then a parent of ours",
                  {{kSystemDriveRoot, false}, {kProgramFiles, false}, {kTopSddl.c_str(), false}}, false, V::kSafe, 0},
        ChainCase{"a user's folder under a data drive", {{kDataDriveRoot, false}, {kMadeUnderDataRoot, false}}, false,
                  V::kOthersCanReplace, 1},
        ChainCase{"the same folder, made by this run", {{kDataDriveRoot, false}, {kMadeUnderDataRoot, true}}, false,
                  V::kSafe, 0},
        ChainCase{"a user profile", {{kSystemDriveRoot, false}, {kProgramFiles, false}, {kBobsProfile, false}}, false,
                  V::kOthersCanReplace, 2},
        ChainCase{"Users may delete", {{kDataDriveRoot, false}, {kUsersMayDelete, false}}, false,
                  V::kOthersCanReplace, 1},
        ChainCase{"Users may change the list", {{kDataDriveRoot, false}, {kUsersMayWriteDac, false}}, false,
                  V::kOthersCanReplace, 1},
        ChainCase{"Users may take ownership", {{kDataDriveRoot, false}, {kUsersMayWriteOwner, false}}, false,
                  V::kOthersCanReplace, 1},
        ChainCase{"Everyone generic all", {{kDataDriveRoot, false}, {kEveryoneGenericAll, false}}, false,
                  V::kOthersCanReplace, 1},
        ChainCase{"owned by a user", {{kDataDriveRoot, false}, {kOwnedByBob, false}}, false, V::kOthersCanReplace,
                  1},
        ChainCase{"a deny entry is not subtracted", {{kDataDriveRoot, false}, {kDenyDoesNotHelp, false}}, false,
                  V::kOthersCanReplace, 1},
        ChainCase{"delete only for what is made below", {{kDataDriveRoot, false}, {kDeleteOnlyBelow, false}}, false,
                  V::kSafe, 0},
        ChainCase{"a parent lets Users delete its entries",
                  {{kDataDriveRoot, false}, {kUsersMayDeleteChildren, false}, {kTopSddl.c_str(), true}}, false,
                  V::kOthersCanDeleteChild, 1},
        ChainCase{"the root lets users delete its entries", {{kRootUsersMayDeleteChildren, false}, {kTopSddl.c_str(), true}},
                  false, V::kOthersCanDeleteChild, 0},
        ChainCase{"made by us is no excuse for delete-child",
                  {{kDataDriveRoot, false}, {kUsersMayDeleteChildren, true}}, false, V::kOthersCanDeleteChild, 1},
        ChainCase{"unreadable", {{kDataDriveRoot, false}, {nullptr, false}}, false, V::kUnreadable, 1},
        ChainCase{"Wine's read-back, its user installing", {{kWineReadBack, false}, {kWineReadBack, false}}, true,
                  V::kSafe, 0},
        ChainCase{"Wine's read-back, another account installing", {{kWineReadBack, false}, {kWineReadBack, false}},
                  false, V::kOthersCanDeleteChild, 0}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return "case" + std::to_string(info.index); });

TEST(InstallFolderTest, NoAccessListLetsEveryoneReplace) {
  // A descriptor without an access list (a null DACL) grants everything.
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, admins, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  EXPECT_EQ(ketra::RightsOfOthers(&sd, ketra::AdminAccounts{}) & ketra::kFolderTakeoverRights,
            ketra::kFolderTakeoverRights);
}

// --- one canonical install folder ---------------------------------------------

struct CanonicalCase {
  std::wstring path;
  FolderRefusal refusal;
  std::wstring canonical;  // when accepted
};

TEST(InstallFolderTest, CanonicalFormIsExpandedAbsoluteAndChecked) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"KETRA_TEST_BASE", L"C:\\Base"));
  SetEnvironmentVariableW(L"KETRA_TEST_UNSET", nullptr);
  const std::wstring longest = L"C:\\" + std::wstring(ketra::kMaxInstallFolderLength - 3, L'a');
  const CanonicalCase cases[] = {
      {L"%KETRA_TEST_BASE%\\App", FolderRefusal::kAccepted, L"C:\\Base\\App"},
      {L"C:\\%KETRA_TEST_UNSET%\\App", FolderRefusal::kUnexpanded, L""},
      {L"C:\\100%\\App", FolderRefusal::kUnexpanded, L""},
      {L"C:\\Apps\\..\\Tools\\.\\Lumo", FolderRefusal::kAccepted, L"C:\\Tools\\Lumo"},
      {L"C:/Apps/Lumo/", FolderRefusal::kAccepted, L"C:\\Apps\\Lumo"},
      {L"C:\\Apps\\Lumo\\\\", FolderRefusal::kAccepted, L"C:\\Apps\\Lumo"},
      {L"C:\\Apps\\Lumo.", FolderRefusal::kBadName, L""},
      {L"C:\\Apps\\Lumo ", FolderRefusal::kBadName, L""},
      {L"C:\\Apps. \\Lumo", FolderRefusal::kBadName, L""},
      {L"C:\\Apps\\...", FolderRefusal::kBadName, L""},
      {L"C:\\Apps\\Lu:mo", FolderRefusal::kBadName, L""},
      {L"C:\\Apps\\Lu*mo", FolderRefusal::kBadName, L""},
      {longest, FolderRefusal::kAccepted, longest},
      {longest + L"b", FolderRefusal::kTooLong, L""},
      {L"C:\\" + std::wstring(400, L'x'), FolderRefusal::kTooLong, L""},
      {L"\\\\?\\C:\\Apps\\Lumo", FolderRefusal::kNotAbsolute, L""},
      {L"\\\\.\\C:\\Apps\\Lumo", FolderRefusal::kNotAbsolute, L""},
      {L"\\\\server\\share\\Lumo", FolderRefusal::kNotAbsolute, L""},
      {L"//server/share/Lumo", FolderRefusal::kNotAbsolute, L""},
      {L"C:Lumo", FolderRefusal::kNotAbsolute, L""},
      {L"\"C:\\Quoted\"", FolderRefusal::kNotAbsolute, L""},
      {L"C:\\", FolderRefusal::kAccepted, L"C:"},
  };
  for (const CanonicalCase& c : cases) {
    std::wstring out = L"unchanged";
    EXPECT_EQ(ketra::CanonicalFolder(c.path, &out), c.refusal) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(out, c.refusal == FolderRefusal::kAccepted ? c.canonical : L"unchanged")
        << std::string(c.path.begin(), c.path.end());
  }
  SetEnvironmentVariableW(L"KETRA_TEST_BASE", nullptr);
}

// A fresh folder on the system drive outside every profile (the temporary
// folder lies in one, where nothing may be installed).
std::wstring MakeFolderOutsideProfile(const std::wstring& name) {
  std::wstring dir = L"C:\\ketra-" + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(GetTickCount());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

bool Prepare(const std::wstring& path, const std::vector<std::wstring>& recorded = {},
             std::wstring* canonical = nullptr) {
  std::wstring ignored;
  return PrepareInstallFolder(path, recorded, canonical ? canonical : &ignored);
}

// The real folders of this system: refused, and nothing is made there.
TEST(InstallFolderTest, SystemFoldersOfThisMachineAreRefusedUntouched) {
  wchar_t windows[MAX_PATH];
  ASSERT_TRUE(GetWindowsDirectoryW(windows, MAX_PATH));
  std::wstring inside = std::wstring(windows) + L"\\KetraInstallTest";
  for (const std::wstring& path : {std::wstring(windows) + L"\\system32", inside, std::wstring(L"C:\\")}) {
    EXPECT_FALSE(Prepare(path)) << std::string(path.begin(), path.end());
  }
  EXPECT_FALSE(Exists(inside));
}

TEST(InstallFolderTest, AFolderInTheUsersProfileIsRefusedUntouched) {
  // The temporary folder lies in the profile: nothing is made there.
  std::wstring folder = MakeTempFolder(L"profile") + L"\\Harwell\\Lumo";
  EXPECT_FALSE(Prepare(folder));
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(Exists(ketra::FolderOfPath(folder)));
}

TEST(InstallFolderTest, NewFolderIsCreatedWithParentsAndGivenInCanonicalForm) {
  std::wstring root = MakeFolderOutsideProfile(L"inst");
  std::wstring folder = root + L"\\Harwell\\Lumo";
  std::wstring canonical;
  ASSERT_TRUE(Prepare(root + L"/Harwell/./x/../Lumo\\", {}, &canonical));
  EXPECT_EQ(canonical, folder);
  DWORD attrs = GetFileAttributesW(folder.c_str());
  EXPECT_NE(attrs, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(Exists(root + L"\\Harwell\\x")) << "only the canonical folder is made";
  // Made by this run, so a second press of the button finds it acceptable.
  WriteFile(folder + L"\\partial.txt", "x");
  EXPECT_TRUE(Prepare(folder));
}

TEST(InstallFolderTest, ExistingTreeIsWalkedWholeWhenRecorded) {
  std::wstring root = MakeFolderOutsideProfile(L"exist");
  CreateDirectoryW((root + L"\\log").c_str(), nullptr);
  CreateDirectoryW((root + L"\\ZipUpdater").c_str(), nullptr);
  CreateDirectoryW((root + L"\\ZipUpdater\\log").c_str(), nullptr);
  CreateDirectoryW((root + L"\\res").c_str(), nullptr);
  WriteFile(root + L"\\res\\calendar.ini", "x");
  WriteFile(root + L"\\log\\today.log", "y");
  WriteFile(root + L"\\app.exe", "z");
  EXPECT_TRUE(Prepare(root, {root}));
  // The walk changed no content.
  EXPECT_EQ(ketra_test::ReadFile(root + L"\\res\\calendar.ini"), "x");
  EXPECT_EQ(ketra_test::ReadFile(root + L"\\log\\today.log"), "y");
}

TEST(InstallFolderTest, AnExistingFolderIsTakenOnlyEmptyOrRecorded) {
  std::wstring empty = MakeFolderOutsideProfile(L"empty");
  EXPECT_TRUE(Prepare(empty));
  std::wstring full = MakeFolderOutsideProfile(L"full");
  WriteFile(full + L"\\Uninstall.exe", "someone else's");
  EXPECT_FALSE(Prepare(full));
  EXPECT_FALSE(Prepare(full, {full + L"\\other"}));
  std::wstring upper = full;
  for (wchar_t& ch : upper) ch = wchar_t(towupper(ch));
  EXPECT_TRUE(Prepare(full, {upper})) << "recorded, whatever the case";
  EXPECT_EQ(ketra_test::ReadFile(full + L"\\Uninstall.exe"), "someone else's");
}

TEST(InstallFolderTest, AFileOfThatNameIsRefused) {
  std::wstring root = MakeFolderOutsideProfile(L"file");
  WriteFile(root + L"\\Lumo", "not a folder");
  EXPECT_EQ(CheckInstallFolder(NormalizeFolder(root + L"\\Lumo"), Fixed()), FolderRefusal::kNotAFolder);
  EXPECT_FALSE(Prepare(root + L"\\Lumo", {root + L"\\Lumo"}));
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
