// The single-instance object: only an object an installer made counts as
// another installer; one made first by any other program stops nothing.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "base/scoped_handle.h"
#include "installer/app_instance.h"

namespace {

struct OwnerCase {
  const wchar_t* sid;
  bool installer;
};

class InstanceOwnerTest : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(InstanceOwnerTest, OnlyAdministratorsOrSystem) {
  PSID raw = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(GetParam().sid, &raw));
  ketra::UniqueLocalMemory<PSID> sid(raw);
  EXPECT_EQ(ketra::IsInstallerInstanceOwner(sid.Get()), GetParam().installer);
}

INSTANTIATE_TEST_SUITE_P(Owners, InstanceOwnerTest,
                         ::testing::Values(OwnerCase{L"S-1-5-32-544", true},  // Administrators
                                           OwnerCase{L"S-1-5-18", true},      // SYSTEM
                                           OwnerCase{L"S-1-5-21-0-0-0-1000", false},
                                           OwnerCase{L"S-1-5-21-0-0-0-513", false},
                                           OwnerCase{L"S-1-1-0", false},      // Everyone
                                           OwnerCase{L"S-1-5-32-545", false}  // Users
                                           ));

TEST(InstanceOwnerTest, NoOwnerIsNoInstaller) { EXPECT_FALSE(ketra::IsInstallerInstanceOwner(nullptr)); }

std::wstring UniqueName(const wchar_t* tag) {
  return std::wstring(L"Global\\KetraInstanceTest-") + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
}

TEST(CreateAppInstanceTest, SecondCallFindsTheFirstInstaller) {
  std::wstring name = UniqueName(L"ours");
  EXPECT_EQ(ketra::CreateAppInstance(name, 111), nullptr);  // the first: ours now
  ketra::UniqueHandle other(ketra::CreateAppInstance(name, 111));
  EXPECT_NE(other.Get(), nullptr);
}

TEST(CreateAppInstanceTest, ObjectMadeFirstWithDefaultSecurityIsIgnored) {
  std::wstring name = UniqueName(L"squat");
  ketra::UniqueHandle squat(CreateMutexW(nullptr, FALSE, (name + L"111").c_str()));
  ASSERT_NE(squat.Get(), nullptr);
  ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ketra::CreateAppInstance(name, 111), nullptr);
}

TEST(CreateAppInstanceTest, ObjectClosedToInstallersIsIgnored) {
  std::wstring name = UniqueName(L"closed");
  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)", SDDL_REVISION_1, &raw, nullptr));
  ketra::UniqueSecurityDescriptor sd(raw);
  SECURITY_ATTRIBUTES sa = {sizeof(sa), sd.Get(), FALSE};
  ketra::UniqueHandle squat(CreateMutexW(&sa, FALSE, (name + L"7").c_str()));
  ASSERT_NE(squat.Get(), nullptr);
  EXPECT_EQ(ketra::CreateAppInstance(name, 7), nullptr);
}

TEST(CreateAppInstanceTest, HandleIsNotInherited) {
  std::wstring name = UniqueName(L"inherit");
  EXPECT_EQ(ketra::CreateAppInstance(name, 0), nullptr);
  ketra::UniqueHandle other(ketra::CreateAppInstance(name, 0));
  ASSERT_NE(other.Get(), nullptr);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(other.Get(), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

}  // namespace
